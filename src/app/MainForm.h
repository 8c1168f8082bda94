#pragma once
// The main window: its layout, its lifecycle handlers, the document state
// handlers and the commands. Each handler is a few lines over the classes
// that do the work.

#include "app/Environment.h"
#include "core/DialogChoices.h"
#include "dialogs/FontDialogState.h"

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class DocumentController;
class DocumentJournal;
class MainMenus;
class QAction;
class MailHandOff;
class Printing;
class QPrinter;
class RichEdit;
class SettingsFile;
class TAboutF;
class StatusBar;
class StickyWindow;
namespace ViewOptions {
struct Option;
}

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(const Environment &env, QWidget *parent = nullptr);
    ~TForm1() override;

    // --- document state --------------------------------------------------
    void SetFileName(const QString &name);
    void ShowModifiedPanel(bool modified);
    void UpdateCaretPanel();
    void Memo1Change();
    void Memo1SelectionChange();

    // --- lifecycle -------------------------------------------------------
    void FormCreate();
    void FormShow();
    // Runs the close confirmation; false stops the close.
    bool FormCloseQuery();
    void FormDestroy();
    void exit1Click();

    // --- file commands ---------------------------------------------------
    void PerformFileOpen(const QString &name);
    // Whether the file named on the command line is still to be loaded.
    bool commandLineLoadPending() const { return m_commandLineFile.has_value(); }
    void new1Click();
    void open1Click();
    void save1Click();
    void saveas1Click();

    // --- print -------------------------------------------------------------
    void print1Click();
    void PrintSetup1Click();
    void PageSetup1Click();

    // --- edit commands ---------------------------------------------------
    void undo1Click();
    void redo1Click();
    void cut1Click();
    void copy1Click();
    void paste1Click();
    void delete1Click();
    void Find1Click();
    void findnext1Click();
    void replace1Click();
    void Date1Click();
    void pi1Click();
    void selectall1Click();
    void clear1Click();
    void Memo1TextNotFound(const QString &findText);

    // --- format and view -------------------------------------------------
    void wordwrap1Click();
    void Readonly1Click();
    void N16Click();
    void N17Click();
    void N18Click();
    void stbar1Click();
    void Alwaysontop1Click();
    void Magnet1Click();
    void Refresh1Click();
    void newWindow1Click();

    // --- help --------------------------------------------------------------
    void SendError1Click();
    void about1Click();

    // The one printer of the program, on the default printer at first use.
    QPrinter &currentPrinter();

    // A menu item by its name (main menu, context menu or window menu).
    QAction *action(const QString &name) const;
    // Offers a key press to the main menu's shortcuts; true when an item took it.
    bool dispatchShortcut(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode = 0);

    // Runs a handler inside the error channel; true when it ran to its end.
    bool run(const std::function<void()> &handler);

    Prompts &prompts() const { return *m_env.prompts; }

    // Tests reach the window's parts through this (app/MainFormTestAccess.h).
    struct TestAccess;
    friend struct TestAccess;

Q_SIGNALS:
    // The close went on: the program should end its message loop.
    void closeAccepted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The document's file name (kept by the document itself).
    QString FileName() const;
    // The About box made at start-up (made here when there is none yet).
    TAboutF &aboutBox();

    // Names the copies left by saves that did not finish.
    void reportLeftCopies();

    void readSettings();
    void writeSettings();
    // Applies a view option's check mark, as its command does (without
    // moving the focus).
    void applyOption(const ViewOptions::Option &option);
    // The bounds the settings file keeps: the restored bounds of a minimised
    // window, the current ones otherwise.
    QRect storedBounds() const;

    void loadCommandLineFile();
    // Brings back a document from the journal a program that is gone left.
    void restoreJournal(const QString &journal);

    Environment m_env;
    RichEdit *Memo1 = nullptr;
    StatusBar *StatusBar1 = nullptr;
    StickyWindow *FormMagnet1 = nullptr;
    std::unique_ptr<SettingsFile> m_settings;
    std::unique_ptr<DocumentController> m_documents;
    // The menus, the context menu and the shortcut dispatch.
    std::unique_ptr<MainMenus> m_menus;
    // The font and colour dialogs' own state, kept from one opening to the next.
    FontDialogState FontDialog1;
    ColorChoice ColorDialog1;
    ColorChoice ColorDialog2;
    bool m_shown = false;
    std::optional<QString> m_commandLineFile;
    std::unique_ptr<Printing> m_printing;
    std::unique_ptr<MailHandOff> m_ownMail;
    MailHandOff *m_mail = nullptr;
    std::optional<QRect> m_boundsAtClose;
    // The journal of the document's unsaved edits (none in tests that give
    // no folder for it).
    std::unique_ptr<DocumentJournal> m_journal;
};
