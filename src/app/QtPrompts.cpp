#include "app/QtPrompts.h"

#include "app/ProgramBox.h"
#include "resources/Texts.h"
#include "dialogs/ColorDialog.h"
#include "dialogs/DialogPlacement.h"
#include "dialogs/FontDialog.h"
#include "printing/PrintDialogChoices.h"

#include <QFileDialog>
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileSystemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QMessageBox>
#include <QPointer>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QScreen>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>

namespace {

using Texts::OpenFilters;
using Texts::SaveFilters;

// The file types are written the way the program has always shown them
// ("*.ini;*.cfg", "*.*"). Qt's dialog reads a blank-separated list and takes
// "*.*" literally, so the dialog's file list is given the patterns as meant:
// ';' separates patterns and "*.*" means every file.
QStringList patternsOf(const QString &filter)
{
    const int open = filter.lastIndexOf(QLatin1Char('('));
    const int close = filter.lastIndexOf(QLatin1Char(')'));
    QStringList patterns;
    if (open < 0 || close < open)
        return patterns;
    const QStringList parts = filter.mid(open + 1, close - open - 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString part : parts) {
        part = part.trimmed();
        patterns << (part == QLatin1String("*.*") ? QStringLiteral("*") : part);
    }
    return patterns;
}

void applyPatterns(QFileDialog *dialog, const QString &filter)
{
    if (auto *model = dialog->findChild<QFileSystemModel *>())
        model->setNameFilters(patternsOf(filter));
}

void usePatterns(QFileDialog *dialog)
{
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                     [dialog](const QString &filter) { applyPatterns(dialog, filter); });
}

// Every message box shows its text as written, never as markup: file names,
// paths and the system's messages may hold '<' or '&', which Qt would take
// for rich text. This watches all boxes, Qt's own (the file dialogs') too,
// and switches each to plain text just before it is first shown.
class PlainTextBoxes : public QObject {
public:
    static void install()
    {
        static QPointer<PlainTextBoxes> filter;
        if (!filter && qApp) {
            filter = new PlainTextBoxes;
            filter->setParent(qApp);
            qApp->installEventFilter(filter);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish || event->type() == QEvent::Show)
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                makePlain(box);
        return false;
    }

private:
    static void makePlain(QMessageBox *box)
    {
        box->setTextFormat(Qt::PlainText);
        // The informative and detailed texts have labels of their own.
        for (QLabel *label : box->findChildren<QLabel *>())
            label->setTextFormat(Qt::PlainText);
    }
};

} // namespace

QtPrompts::QtPrompts()
{
    PlainTextBoxes::install();
}

QtPrompts::~QtPrompts()
{
    delete m_open.data();
    delete m_save.data();
}

void QtPrompts::setWindow(QWidget *window)
{
    m_window = window;
}

void QtPrompts::showError(const QString &text)
{
    ProgramBox box(QMessageBox::Critical, Texts::AppTitle, text, QMessageBox::Ok, m_window);
    // The program's own boxes keep their English button texts in every language.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void QtPrompts::showWarning(const QString &text)
{
    ProgramBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::Ok, m_window);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

Prompts::Answer QtPrompts::confirm(const QString &question)
{
    ProgramBox box(QMessageBox::Question, Texts::ConfirmCaption, question, QMessageBox::NoButton, m_window);
    QPushButton *yes = box.addButton(Texts::YesButton, QMessageBox::YesRole);
    QPushButton *no = box.addButton(Texts::NoButton, QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(Texts::CancelButton, QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    if (box.clickedButton() == yes)
        return Answer::Yes;
    if (box.clickedButton() == no)
        return Answer::No;
    return Answer::Cancel;
}

bool QtPrompts::askYesNo(const QString &question)
{
    ProgramBox box(QMessageBox::Question, Texts::AppTitle, question, QMessageBox::Yes | QMessageBox::No, m_window);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&Yes"));
    box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
}

QFileDialog *QtPrompts::openDialog()
{
    if (!m_open) {
        m_open = new QFileDialog(m_window, Texts::OpenDialogTitle);
        m_open->setOption(QFileDialog::DontUseNativeDialog);
        m_open->setAcceptMode(QFileDialog::AcceptOpen);
        m_open->setFileMode(QFileDialog::ExistingFile);
        m_open->setNameFilters(OpenFilters);
        m_open->setWindowModality(Qt::ApplicationModal);
        usePatterns(m_open);
        m_lastOpen.filter = OpenFilters.first();
    }
    return m_open;
}

QFileDialog *QtPrompts::saveDialog()
{
    if (!m_save) {
        m_save = new QFileDialog(m_window, Texts::SaveDialogTitle);
        m_save->setOption(QFileDialog::DontUseNativeDialog);
        m_save->setAcceptMode(QFileDialog::AcceptSave);
        m_save->setFileMode(QFileDialog::AnyFile);
        m_save->setNameFilters(SaveFilters);
        m_save->setDefaultSuffix(QStringLiteral("txt"));
        m_save->setViewMode(QFileDialog::Detail);
        m_save->setLabelText(QFileDialog::Accept, Texts::SaveDialogAccept);
        m_save->setLabelText(QFileDialog::FileType, Texts::SaveDialogFileType);
        m_save->setWindowModality(Qt::ApplicationModal);
        usePatterns(m_save);
        m_lastSave.filter = SaveFilters.first();
    }
    return m_save;
}

std::optional<QString> QtPrompts::runFileDialog(QFileDialog *dialog, Remembered &last)
{
    dialog->selectNameFilter(last.filter);
    applyPatterns(dialog, last.filter);
    dialog->selectFile(last.name);
    // The offered name is selected, so typing replaces it.
    QLineEdit *nameBox = dialog->findChild<QLineEdit *>();
    if (nameBox)
        QTimer::singleShot(0, nameBox, [nameBox] {
            nameBox->setFocus();
            nameBox->selectAll();
        });
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The name box's completion list must not outlive the dialog that
    // stays alive for its next use.
    if (nameBox && nameBox->completer() && nameBox->completer()->popup())
        nameBox->completer()->popup()->hide();
    if (!accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    const QString path = dialog->selectedFiles().first();
    last.name = QFileInfo(path).fileName();
    last.filter = dialog->selectedNameFilter();
    return path;
}

bool QtPrompts::runPrintDialog(QPrinter &printer)
{
    // The whole document, always: no page range, no selection, no page set,
    // no file; the copies are the printer's to make. "Properties" offers paper, source,
    // orientation and the driver's own settings.
    printer.setCollateCopies(false);
    QPrintDialog dialog(&printer, m_window);
    dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize);
    dialog.setPrintRange(QAbstractPrintDialog::AllPages);
    PrintDialogChoices::wholeTextOnly(dialog);
    DialogPlacement::place(&dialog, m_window);
    return dialog.exec() == QDialog::Accepted;
}

bool QtPrompts::runPrinterSetupDialog(QPrinter &printer)
{
    // Qt has no dialog of its own for choosing the printer without printing:
    // its Print dialog offers the same choices (printer, and through
    // "Properties" paper, source and orientation), and here it only sets up.
    QPrintDialog dialog(&printer, m_window);
    dialog.setWindowTitle(QStringLiteral("Print Setup"));
    dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize);
    dialog.setPrintRange(QAbstractPrintDialog::AllPages);
    PrintDialogChoices::wholeTextOnly(dialog);
    if (auto *buttons = dialog.findChild<QDialogButtonBox *>())
        if (QPushButton *ok = buttons->button(QDialogButtonBox::Ok))
            ok->setText(QStringLiteral("OK"));
    DialogPlacement::place(&dialog, m_window);
    return dialog.exec() == QDialog::Accepted;
}

bool QtPrompts::runPageSetupDialog(QPrinter &printer)
{
    QPageSetupDialog dialog(&printer, m_window);
    DialogPlacement::place(&dialog, m_window);
    return dialog.exec() == QDialog::Accepted;
}

void QtPrompts::showMessage(const QString &text)
{
    // Centred on the screen, like the platform's plain message box.
    ProgramBox box(QMessageBox::NoIcon, Texts::AppTitle, text, QMessageBox::Ok, m_window);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

std::optional<FontChoice> QtPrompts::chooseFont(const FontChoice &start,
                                                const std::function<void(const FontChoice &)> &apply)
{
    return FontDialog::run(m_window, start, apply);
}

bool QtPrompts::chooseColor(ColorChoice &choice)
{
    return ColorDialog::run(m_window, choice);
}

std::optional<QString> QtPrompts::openFileName()
{
    return runFileDialog(openDialog(), m_lastOpen);
}

std::optional<QString> QtPrompts::saveFileName()
{
    QFileDialog *dialog = saveDialog();
    dialog->setViewMode(QFileDialog::Detail);
    return runFileDialog(dialog, m_lastSave);
}
