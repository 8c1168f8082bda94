/*
 * Runs the main window: it builds the editor, status bar, menus and helpers, then turns menu
 * items, keys and window events into calls on them. Signals and most lifecycle steps go through
 * run(), which hands the work to the error guard. Startup goes from the constructor through
 * FormCreate() to the first show, where a restored journal or a command-line file is queued for
 * the event loop. The checked state of the menu items is what the view options are applied from
 * and what is saved. At close the bounds are taken while the window is still on screen, and
 * FormDestroy() writes them later.
 */
#include "app/MainForm.h"

#include "about/AboutForm.h"
#include "about/MailHandOff.h"
#include "about/ProblemReport.h"
#include "app/CommandTable.h"
#include "app/DocumentController.h"
#include "app/JournalRestore.h"
#include "app/MainMenus.h"
#include "app/SettingsFile.h"
#include "app/StatusBar.h"
#include "app/ViewOptions.h"
#include "app/WindowBounds.h"
#include "core/ErrorChannel.h"
#include "core/Prompts.h"
#include "core/StartTrace.h"
#include "document/disk/DiskFile.h"
#include "document/model/DocumentJournal.h"
#include "document/model/DocumentText.h"
#include "document/disk/SafeSave.h"
#include "editing/FindReplace.h"
#include "editing/Insertions.h"
#include "editing/RichEdit.h"
#include "resources/Texts.h"
#include "window/StickyWindow.h"
#include "printing/Printing.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QPrinter>
#include <QTimer>
#include <QProcess>
#include <QWindow>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

// Order matters here: the document controller is built on the editor and status bar, and
// FormCreate() comes last because reading the settings looks up menu items and acts on the editor,
// the status bar and the magnet.
TForm1::TForm1(const Environment &env, QWidget *parent)
    : QMainWindow(parent), m_env(env), m_printing(std::make_unique<Printing>())
{
    if (!m_env.mail)
        m_ownMail = std::make_unique<XdgMailHandOff>();
    // m_mail is a plain pointer either way. Only the fallback hand-off is owned by the window, so
    // one supplied through the environment must outlive it.
    m_mail = m_env.mail ? m_env.mail : m_ownMail.get();
    setObjectName(QStringLiteral("Form1"));
    setGeometry(297, 284, 870, 643);

    Memo1 = new RichEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    setCentralWidget(Memo1);

    StatusBar1 = new StatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);

    m_documents = std::make_unique<DocumentController>(*Memo1, *StatusBar1, *this, prompts(), m_env.copyFolder);
    m_settings = std::make_unique<SettingsFile>(m_env.settingsFolder);

    m_menus = std::make_unique<MainMenus>(*this, *Memo1);
    FormMagnet1 = new StickyWindow(this);
    // The background colour dialog starts from the colour the editor has now.
    ColorDialog2.color = Memo1->color();

    connect(Memo1, &RichEdit::changed, this, [this] { run([this] { Memo1Change(); }); });
    connect(Memo1, &RichEdit::selectionChanged, this, [this] { run([this] { Memo1SelectionChange(); }); });
    connect(&Memo1->findReplace(), &FindReplace::textNotFound, this,
            [this](const QString &text) { run([this, &text] { Memo1TextNotFound(text); }); });
    connect(Memo1, &RichEdit::linesCounted, this, [this] { run([this] { UpdateCaretPanel(); }); });
    connect(Memo1, &RichEdit::note, this, [this](const QString &text) { StatusBar1->showMessage(text, 15000); });
    // Edit keys no menu shortcut names (Ctrl+Y, Ctrl+V, Shift+Insert, ...)
    // run the handlers of the menu's items too.
    connect(Memo1, &RichEdit::editCommandWanted, this, [this](EditCommand command) {
        if (const Commands::Handler handler = Commands::handlerOf(command))
            run([this, handler] { (this->*handler)(); });
    });
    // With no journal folder m_journal stays null. JournalRestore::restore() accepts that: it then
    // removes the old journal itself after a restore instead of passing it on.
    if (!m_env.journalFolder.isEmpty()) {
        m_journal = std::make_unique<DocumentJournal>(Memo1->model(), m_env.journalFolder);
        connect(m_journal.get(), &DocumentJournal::failed, this, [this](const QString &reason) {
            StatusBar1->showMessage(Texts::JournalUnavailable.arg(reason), 15000);
        });
    }

    run([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The key filter goes before the rest of the window.
    m_menus.reset();
    // Needed when the window goes while a command-line file is still waiting for the first paint.
    // Qt ignores the call when the filter is not installed.
    qApp->removeEventFilter(this);
}

// Handlers may throw, for instance Failure or Abort, and an exception must not travel through Qt's
// event loop. Code called from a signal, timer or event should therefore enter through here.
bool TForm1::run(const std::function<void()> &handler)
{
    return ErrorChannel::guard(prompts(), handler);
}

// --- document state -----------------------------------------------------------

QString TForm1::FileName() const
{
    return m_documents->fileName();
}

void TForm1::SetFileName(const QString &name)
{
    m_documents->setFileName(name);
}

void TForm1::ShowModifiedPanel(bool modified)
{
    m_documents->showModified(modified);
}

void TForm1::UpdateCaretPanel()
{
    // In a very long wrapped document the place may still be counted in
    // idle time: the panel stays empty until linesCounted() brings it.
    const std::optional<RichEdit::CaretPlace> place = Memo1->caretPlace();
    StatusBar1->setPanelText(StatusBar::CaretPanel,
                             place ? DocumentText::caretPanel(place->line + 1, place->column + 1) : QString());
}

void TForm1::Memo1Change()
{
    ShowModifiedPanel(Memo1->modified());
    Memo1->setModified(true);
}

void TForm1::Memo1SelectionChange()
{
    UpdateCaretPanel();
}

// --- lifecycle ------------------------------------------------------------------

void TForm1::FormCreate()
{
    m_documents->startUntitled();
    readSettings();
}

void TForm1::showEvent(QShowEvent *event)
{
    // Qt sends a show event at every show, also the one Alwaysontop1Click() causes, while the
    // startup work must happen once.
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    // Set before FormShow() runs, because a message box in there can let further events in, and
    // another show must not start it again.
    m_shown = true;
    run([this] { FormShow(); });
}

void TForm1::FormShow()
{
    UpdateCaretPanel();
    reportLeftCopies();
    // Queued before the command line is looked at, so the early returns below do not cancel it.
    // The member is emptied before the restore starts, which works on its own copy of the path.
    if (!m_env.restoreJournal.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            const QString journal = m_env.restoreJournal;
            m_env.restoreJournal.clear();
            run([this, &journal] { restoreJournal(journal); });
        });
    }
    if (!m_env.commandLineProblem.isEmpty())
        fail(m_env.commandLineProblem);
    // The file name is the entry at index 1, so at least two entries are needed. Entries after it
    // are ignored.
    if (m_env.arguments.size() < 2)
        return;
    // Only an existing regular file is loaded: anything else (a folder, a
    // FIFO, a device) starts untitled, as a missing file does.
    const QString name = m_env.arguments.at(1);
    if (name.isEmpty() || !QFileInfo::exists(name) || !DiskFile::notRegularReason(name).isEmpty())
        return;
    // The window shows first, and the file follows right after its first
    // paint: its first screen then comes as early as for Open. A window that
    // is not painted (minimised) loads the file all the same.
    m_commandLineFile = name;
    // Two triggers now compete: the first paint, seen by eventFilter(), and this half-second
    // timer. Whichever comes first loads the file, and the other finds m_commandLineFile empty.
    qApp->installEventFilter(this);
    QTimer::singleShot(500, this, [this] { loadCommandLineFile(); });
}

void TForm1::loadCommandLineFile()
{
    if (!m_commandLineFile)
        return;
    // The name is copied, then the member is emptied and the filter removed before the file is
    // opened. Opening can let paints and timers through, and a second call must find nothing left
    // to load.
    const QString name = *m_commandLineFile;
    m_commandLineFile.reset();
    qApp->removeEventFilter(this);
    run([this, &name] { PerformFileOpen(name); });
    StartTrace::mark("command-line file read");
}

void TForm1::restoreJournal(const QString &journal)
{
    JournalRestore::restore(journal, *m_documents, *Memo1, *StatusBar1, m_journal.get(), prompts());
}

void TForm1::reportLeftCopies()
{
    const QString folder = m_env.copyFolder.isEmpty() ? SafeSave::defaultCopyFolder() : m_env.copyFolder;
    for (const SafeSave::LeftCopy &copy : SafeSave::leftCopies(folder)) {
        // The message comes before forget(), so a copy is not dropped from the record until the
        // user has been told where it is.
        prompts().showError(Texts::SaveInterrupted.arg(copy.originalPath, copy.copyPath));
        SafeSave::forget(copy);
    }
}

bool TForm1::FormCloseQuery()
{
    return m_documents->querySaveChanges();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // A load under way stops first; the window then closes as usual.
    if (m_documents->loading()) {
        m_documents->cancelLoad(true);
        event->ignore();
        return;
    }
    // Starts as false and is set only when the query returns. If the query ends in an exception,
    // for example from a failed save, the window stays open and the text is kept.
    bool canClose = false;
    run([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    // The frame is known for sure only while the window is on screen: keep
    // the bounds the settings file will get.
    m_boundsAtClose = storedBounds();
    event->accept();
    // Sent only on this path, after the bounds are stored. A refused close or one that stops a
    // load does not reach it.
    Q_EMIT closeAccepted();
}

void TForm1::FormDestroy()
{
    writeSettings();
}

// --- settings file -------------------------------------------------------------

void TForm1::readSettings()
{
    const SettingsFile::Values values = m_settings->read();
    // Bounds that would put the window out of reach are fitted to a screen.
    QList<QRect> workAreas;
    for (const QScreen *screen : QGuiApplication::screens())
        workAreas << screen->availableGeometry();
    const QRect bounds = WindowBounds::fit(values.left, values.top, values.width, values.height, workAreas);
    move(bounds.topLeft());
    resize(bounds.size());
    // The item is checked first because applyOption() takes the state from the menu item, not from
    // the settings value.
    for (const auto &[option, on] : values.options) {
        action(QLatin1String(option->item))->setChecked(on);
        applyOption(*option);
    }
}

// Shared by startup and the menu clicks. It does not toggle anything: it carries the item's
// present state over to the window, so applying it twice gives the same result.
void TForm1::applyOption(const ViewOptions::Option &option)
{
    const bool on = action(QLatin1String(option.item))->isChecked();
    switch (option.effect) {
    case ViewOptions::Effect::WrapWords:
        Memo1->setWordWrap(on);
        break;
    case ViewOptions::Effect::ReadOnly:
        Memo1->setReadOnly(on);
        break;
    case ViewOptions::Effect::ShowStatusBar:
        StatusBar1->setVisible(on);
        break;
    case ViewOptions::Effect::StayOnTop:
        Alwaysontop1Click();
        break;
    case ViewOptions::Effect::StickToEdges:
        FormMagnet1->setActive(on);
        break;
    }
}

// Gives the position of the outer frame but the size without the frame, the same pair that move()
// and resize() take in readSettings(). Mixing in a frame size or an inner position would make the
// window grow or drift at each start.
QRect TForm1::storedBounds() const
{
    // The frame as the window system has it now (pos() may still hold the
    // frame of before a maximise); only a mapped window knows it.
    const QWindow *handle = isVisible() ? windowHandle() : nullptr;
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    if (isMinimized()) {
        // The restored bounds, moved out by the frame.
        const QRect normal = normalGeometry();
        // normalGeometry() leaves out the frame. With an inner corner at 300, 300 and a frame 4
        // wide at the left and 30 high at the top, the stored corner is 296, 270.
        return QRect(normal.topLeft() - QPoint(frame.left(), frame.top()), normal.size());
    }
    return QRect(handle ? handle->framePosition() : pos(), size());
}

void TForm1::writeSettings()
{
    // The bounds kept by closeEvent() win, since a window already hidden no longer knows its
    // frame. The present bounds serve when no close was accepted.
    const QRect bounds = m_boundsAtClose.value_or(storedBounds());
    SettingsFile::Values values;
    values.left = bounds.x();
    values.width = bounds.width();
    values.top = bounds.y();
    values.height = bounds.height();
    for (const ViewOptions::Option *option : ViewOptions::All)
        values.options.emplace_back(option, action(QLatin1String(option->item))->isChecked());
    m_settings->write(values);
}

void TForm1::exit1Click()
{
    close();
}

// --- file commands --------------------------------------------------------------

void TForm1::PerformFileOpen(const QString &name)
{
    m_documents->openFile(name);
}

void TForm1::new1Click()
{
    m_documents->newDocument();
}

void TForm1::open1Click()
{
    m_documents->open();
}

void TForm1::saveas1Click()
{
    m_documents->saveAs();
}

void TForm1::save1Click()
{
    m_documents->save();
}

// --- menus and shortcut dispatch ------------------------------------------------

QAction *TForm1::action(const QString &name) const
{
    return m_menus->action(name);
}

bool TForm1::dispatchShortcut(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode)
{
    return m_menus->dispatchShortcut(qtKey, modifiers, nativeScanCode);
}

// The filter sees a paint before the widget does, so the load is put off with a zero timer to let
// that paint finish. Several paints may queue several timers, of which only the first finds a
// file. Events are passed on to the base class, not swallowed.
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Watching the whole program only while a command-line file waits for
    // the window's first paint.
    if (m_commandLineFile && event->type() == QEvent::Paint && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this)
        QTimer::singleShot(0, this, [this] { loadCommandLineFile(); });
    return QMainWindow::eventFilter(watched, event);
}

// --- print ------------------------------------------------------------------------

QPrinter &TForm1::currentPrinter()
{
    return m_printing->currentPrinter();
}

void TForm1::print1Click()
{
    QPrinter &printer = m_printing->printerForDialog();
    // The dialog works on a printer that m_printing holds, so printDocument() needs no printer
    // passed to it. A cancelled dialog prints nothing.
    if (prompts().runPrintDialog(printer))
        m_printing->printDocument(Memo1->model(), FileName());
}

void TForm1::PrintSetup1Click()
{
    prompts().runPrinterSetupDialog(m_printing->printerForDialog());
}

void TForm1::PageSetup1Click()
{
    prompts().runPageSetupDialog(m_printing->printerForPageSetup());
}

// --- edit commands ------------------------------------------------------------------

void TForm1::undo1Click()
{
    Memo1->undo();
}

void TForm1::redo1Click()
{
    Memo1->redo();
}

void TForm1::cut1Click()
{
    Memo1->cut();
}

void TForm1::copy1Click()
{
    Memo1->copy();
}

void TForm1::paste1Click()
{
    Memo1->paste();
}

void TForm1::delete1Click()
{
    Memo1->deleteSelection();
}

void TForm1::Find1Click()
{
    Memo1->findReplace().openFind(Memo1->selText());
}

void TForm1::findnext1Click()
{
    if (!Memo1->findReplace().findNext())
        QApplication::beep();
    // Also when F3 was typed in a search dialog.
    activateWindow();
    Memo1->setFocus();
}

void TForm1::replace1Click()
{
    Memo1->findReplace().openReplace(Memo1->selText(), QString());
}

void TForm1::Memo1TextNotFound(const QString &findText)
{
    prompts().showWarning(Texts::TextNotFound.arg(findText));
}

void TForm1::Date1Click()
{
    // A clock given in the environment takes the place of the local one, which allows a fixed
    // time.
    Memo1->setSelText(Insertions::dateTimeText(m_env.clock ? m_env.clock() : Insertions::localClock()));
}

void TForm1::pi1Click()
{
    Memo1->setSelText(Insertions::PiText);
}

void TForm1::selectall1Click()
{
    Memo1->selectAll();
}

void TForm1::clear1Click()
{
    Memo1->clearText();
}

// --- format and view --------------------------------------------------------------

void TForm1::wordwrap1Click()
{
    applyOption(ViewOptions::WordWrap);
    Memo1->setFocus();
}

void TForm1::Readonly1Click()
{
    applyOption(ViewOptions::ReadOnly);
}

void TForm1::N16Click()
{
    // While the dialog is open, its choices go to FontDialog1 through the callback, not straight
    // to the editor. A cancelled dialog returns nothing and leaves this method before the editor's
    // font or colour is set.
    const std::optional<FontChoice> chosen =
        prompts().chooseFont(FontDialog1.opening(), [this](const FontChoice &choice) { FontDialog1.apply(choice); });
    if (!chosen)
        return;
    FontDialog1.accept(*chosen);
    Memo1->setEditorFont(FontDialog1.editorFont());
    Memo1->setTextColor(FontDialog1.textColor());
    Memo1->setFocus();
}

void TForm1::N17Click()
{
    if (prompts().chooseColor(ColorDialog1))
        Memo1->setTextColor(ColorDialog1.color);
}

void TForm1::N18Click()
{
    if (prompts().chooseColor(ColorDialog2))
        Memo1->setColor(ColorDialog2.color);
}

void TForm1::stbar1Click()
{
    applyOption(ViewOptions::StatusBar);
}

void TForm1::Alwaysontop1Click()
{
    const bool onTop = action(QLatin1String(ViewOptions::StayOnTop.item))->isChecked();
    // Changing the flag makes Qt hide the window, so nothing is done when it already matches the
    // menu item.
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Must be read before the flag changes, because the change hides a visible window. During
    // readSettings() in the constructor the window is not shown yet and must stay that way.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        show();
}

void TForm1::Magnet1Click()
{
    applyOption(ViewOptions::FormMagnet);
}

void TForm1::Refresh1Click()
{
    Memo1->repaint();
    Memo1->repaint();
    Memo1->beginUpdate();
    Memo1->endUpdate();
}

void TForm1::newWindow1Click()
{
    // A failed start is not reported.
    if (m_env.startInstance)
        m_env.startInstance();
    else
        QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

// --- help --------------------------------------------------------------------------

TAboutF &TForm1::aboutBox()
{
    // Made at first use and then kept, with the window as its parent. SendError1Click() also comes
    // through here, since it needs the box's text even when the box was never shown.
    if (!AboutF) {
        AboutF = new TAboutF(this);
        AboutF->setMailHandOff(m_mail);
    }
    return *AboutF;
}

void TForm1::SendError1Click()
{
    const QString address =
        ProblemReport::reportAddress(SupportMailAddress, Texts::AppTitle, aboutBox().AboutText->text());
    // The answer may come after the window is gone, so the callback holds a QPointer, which turns
    // null then. It also runs outside the guard of the click that started it, hence its own run().
    m_mail->open(address, [form = QPointer<TForm1>(this)](bool handedOver) {
        if (!handedOver && form)
            form->run([&] { form->prompts().showMessage(Texts::ReportHandOffFailed); });
    });
}

void TForm1::about1Click()
{
    aboutBox().showModalOver(this);
}
