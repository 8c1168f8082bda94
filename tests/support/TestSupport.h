#pragma once
// Shared test helpers: scripted prompts and small file utilities.

#include "core/Prompts.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

class QMessageBox;

// Runs `step` on the modal dialog of type T once it is open and shown.
template<class T>
void whenOpen(const std::function<void(T *)> &step)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        step(dialog);
    });
    timer->start();
}

// The same for whatever modal window opens first.
inline void whenModalOpens(const std::function<void(QWidget *)> &inspect)
{
    whenOpen<QWidget>(inspect);
}

// The texts of a message box's buttons, sorted.
QStringList buttonTexts(const QMessageBox *box);

// Prompts that answer from a script and record what they were asked.
class ScriptedPrompts : public Prompts {
public:
    std::deque<Answer> confirmAnswers;            // Cancel when empty
    std::deque<bool> yesNoAnswers;                // false when empty
    std::deque<std::optional<QString>> openNames; // cancelled when empty
    std::deque<std::optional<QString>> saveNames; // cancelled when empty

    QStringList errors;    // texts of the error boxes shown
    QStringList questions; // texts of confirm and yes/no questions
    int openAsked = 0;
    int saveAsked = 0;

    void showError(const QString &text) override { errors << text; }
    void showWarning(const QString &text) override { warnings << text; }
    QStringList warnings; // texts of the warning boxes shown
    Answer confirm(const QString &question) override;
    bool askYesNo(const QString &question) override;
    std::optional<QString> openFileName() override;
    std::optional<QString> saveFileName() override;
    // The print dialogs: each answers with its flag, after `onPrintDialog`
    // (when set) has had the printer, as a user changing settings would.
    bool runPrintDialog(QPrinter &printer) override { return printDialog(printer, ++printAsked, printAnswer); }
    bool runPrinterSetupDialog(QPrinter &printer) override
    {
        return printDialog(printer, ++printerSetupAsked, printerSetupAnswer);
    }
    bool runPageSetupDialog(QPrinter &printer) override
    {
        return printDialog(printer, ++pageSetupAsked, pageSetupAnswer);
    }
    void showMessage(const QString &text) override { messages << text; }

    int printAsked = 0;

    // The font dialog: each script entry is run against the choice the dialog
    // opened at; it may call apply (as the Apply button does) and returns the
    // final choice, or nullopt for Cancel. Cancel when empty.
    using FontScript = std::function<std::optional<FontChoice>(const FontChoice &start,
                                                               const std::function<void(const FontChoice &)> &apply)>;
    std::deque<FontScript> fontScripts;
    QList<FontChoice> fontOpenings; // what each opening started at
    std::optional<FontChoice> chooseFont(const FontChoice &start,
                                         const std::function<void(const FontChoice &)> &apply) override;

    // The colour dialogs: each entry is the colour (and custom colours, when
    // given) chosen with OK, or nullopt for Cancel. Cancel when empty.
    std::deque<std::optional<ColorChoice>> colorAnswers;
    QList<ColorChoice> colorOpenings;
    bool chooseColor(ColorChoice &choice) override;

    int printerSetupAsked = 0;
    int pageSetupAsked = 0;
    bool printAnswer = false;
    bool printerSetupAnswer = false;
    bool pageSetupAnswer = false;
    std::function<void(QPrinter &)> onPrintDialog;
    QStringList messages; // texts of the plain message boxes shown

private:
    bool printDialog(QPrinter &printer, int, bool answer)
    {
        if (onPrintDialog)
            onPrintDialog(printer);
        return answer;
    }
};

class QWidget;

// Types any text (Cyrillic, CJK, emoji) as key presses with that text.
void typeText(QWidget *widget, const QString &text);

class QFont;

// The starts of the screen lines of `text` laid out alone by Qt at `width`
// with word wrap (at word boundaries, anywhere where a word is wider): what
// a wrapped view of one line must show.
QList<int> referenceRows(const QString &text, const QFont &font, qreal width);

namespace TestFiles {
QByteArray read(const QString &path);
void write(const QString &path, const QByteArray &bytes);
} // namespace TestFiles

// Should anything open the FIFO and wait for a partner, this lets it go
// after a while (opening both ends never blocks), so a fault shows as a
// failed deadline instead of a hung test.
class Unblocker {
public:
    explicit Unblocker(const QString &fifo);
    ~Unblocker();
    Unblocker(const Unblocker &) = delete;
    Unblocker &operator=(const Unblocker &) = delete;

private:
    QByteArray m_path;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

#include "about/MailHandOff.h"
#include "app/Environment.h"

#include <QDateTime>
// A mail hand-off that records the addresses and answers from its flag.
class ScriptedMailHandOff : public MailHandOff {
public:
    QStringList addresses;
    bool handsOver = true;
    void open(const QString &address, std::function<void(bool)> done) override
    {
        addresses << address;
        if (done)
            done(handsOver);
    }
};

#include <QTemporaryDir>
#include <memory>

class Printing;
class QMenu;
class RichEdit;
class StatusBar;
class TAboutF;
class TForm1;

// A main window made the way the program makes it, against a temporary
// settings folder and scripted prompts. Its parts are reached through the
// accessors below (the window's test seam), named after its fields.
struct TestWindow {
    explicit TestWindow(const QStringList &args = {}, bool show = true);
    ~TestWindow();

    QString path(const QString &name) const { return dir.filePath(name); }
    // Where in-place saves keep their copies (inside the temporary folder).
    QString copyFolder() const { return dir.filePath(QStringLiteral("cache/Quendal")); }
    // Writes a file into the temporary folder and opens it with the Open
    // command, as if chosen in the dialog; returns its full path.
    QString open(const QString &fileName, const QByteArray &content);
    // Panel texts of the status bar.
    QString panel(int i) const;

    RichEdit *Memo1() const;
    StatusBar *StatusBar1() const;
    QMenu *JvPopupMenu1() const;
    QString FileName() const;
    QString settingsPath() const;
    Printing &printing() const;
    TAboutF &aboutBox() const;

    QTemporaryDir dir;
    ScriptedPrompts prompts;
    // What the window's clock reads.
    QDateTime clockTime = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3));
    ScriptedMailHandOff mail;
    std::unique_ptr<TForm1> form;
};
