#include "app/DocumentController.h"

#include "app/StatusBar.h"
#include "core/ErrorChannel.h"
#include "core/Prompts.h"
#include "document/disk/DiskFile.h"
#include "document/model/DocumentFile.h"
#include "document/model/DocumentText.h"
#include "editing/RichEdit.h"
#include "resources/Texts.h"

#include "core/ErrorChannel.h"
#include "document/model/Document.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

// Text limits handed to the editor at creation and before each load.
constexpr quint32 CreateTextLimit = 0x4FFFFFF0;
constexpr quint32 OpenTextLimit = 0x8FFFFFF0;
constexpr quint32 CommandLineTextLimit = 0x9FFFFFF0;

// Keeps the editor's update bracket balanced when a load fails half-way.
class UpdateBracket {
public:
    explicit UpdateBracket(RichEdit *edit) : m_edit(edit) { m_edit->beginUpdate(); }
    ~UpdateBracket()
    {
        if (m_edit)
            m_edit->endUpdate();
    }
    void close()
    {
        RichEdit *edit = m_edit;
        m_edit = nullptr;
        edit->endUpdate();
    }

private:
    RichEdit *m_edit;
};

// The progress of a load in the status bar, with its Cancel button. While it
// lives, the window repaints and answers, but takes no input other than a
// click on the button and Esc (both cancel).
class LoadProgress : public QObject {
public:
    LoadProgress(StatusBar &bar, bool &cancel) : m_statusBar(bar), m_cancel(cancel)
    {
        m_clock.start();
        qApp->installEventFilter(this);
    }
    ~LoadProgress() override
    {
        qApp->removeEventFilter(this);
        delete m_bar;
        delete m_button;
    }

    // Called after each piece; false once the load is to stop.
    bool step(qint64 done, qint64 total)
    {
        if (!m_bar && m_clock.elapsed() >= ShowAfterMs)
            show();
        if (m_bar)
            m_bar->setValue(total > 0 ? int(1000 * done / total) : 0);
        QCoreApplication::processEvents();
        return !m_cancel;
    }

    // Hands the keys typed during the load to the widgets they were typed
    // into, in order, once the new text is all in.
    void replayHeldKeys()
    {
        qApp->removeEventFilter(this);
        for (HeldKey &held : m_heldKeys)
            if (held.target)
                QCoreApplication::postEvent(held.target, held.event.release());
        m_heldKeys.clear();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            if (!watched->isWidgetType())
                return false;
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape) {
                if (event->type() == QEvent::KeyPress)
                    m_cancel = true;
                return true;
            }
            // Keys typed while the text comes in are kept for it: the first
            // screen is up, and what the user types there is not lost.
            m_heldKeys.push_back({QPointer<QObject>(watched), std::unique_ptr<QKeyEvent>(key->clone())});
            return true;
        }
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            // The window system's events reach the widgets as events of
            // their own, which meet this filter again.
            return watched->isWidgetType() && watched != m_button.data();
        default:
            return false;
        }
    }

private:
    static constexpr int ShowAfterMs = 500;

    struct HeldKey {
        QPointer<QObject> target;
        std::unique_ptr<QKeyEvent> event;
    };
    std::vector<HeldKey> m_heldKeys;

    void show()
    {
        m_bar = new QProgressBar;
        m_bar->setRange(0, 1000);
        m_bar->setFixedWidth(160);
        m_bar->setObjectName(QStringLiteral("LoadProgress"));
        m_button = new QPushButton(Texts::CancelCaption);
        m_button->setObjectName(QStringLiteral("LoadCancel"));
        m_button->setFocusPolicy(Qt::NoFocus);
        QObject::connect(m_button, &QPushButton::clicked, m_button, [this] { m_cancel = true; });
        m_statusBar.addPermanentWidget(m_bar);
        m_statusBar.addPermanentWidget(m_button);
    }

    StatusBar &m_statusBar;
    bool &m_cancel;
    QElapsedTimer m_clock;
    QPointer<QProgressBar> m_bar;
    QPointer<QPushButton> m_button;
};

} // namespace

DocumentController::DocumentController(RichEdit &edit, StatusBar &statusBar, QWidget &window, Prompts &prompts,
                                       const QString &copyFolder)
    : m_edit(edit), m_statusBar(statusBar), m_window(window), m_prompts(prompts), m_copyFolder(copyFolder)
{
}

QString DocumentController::fileName() const
{
    return m_edit.model().fileName();
}

void DocumentController::setFileName(const QString &name)
{
    m_edit.model().setFileName(name);
    m_window.setWindowTitle(DocumentText::caption(name));
}

void DocumentController::setCurrentFile(const QString &name)
{
    setFileName(name);
    m_statusBar.setPanelText(StatusBar::NamePanel, name);
    m_edit.setModified(false);
    showModified(false);
    m_edit.model().markSettled();
}

void DocumentController::showModified(bool modified)
{
    m_statusBar.setPanelText(StatusBar::ModifiedPanel, modified ? Texts::loadString(Texts::ModifiedMark) : QString());
}

void DocumentController::startUntitled()
{
    m_edit.model().setFileName(Texts::UntitledName);
    m_window.setWindowTitle(DocumentText::startCaption(Texts::UntitledName));
    m_edit.setTextLimit(CreateTextLimit);
}

bool DocumentController::querySaveChanges()
{
    if (!m_edit.modified())
        return true;
    const QString question = Texts::loadString(Texts::SaveChangesQuestion).arg(fileName());
    switch (m_prompts.confirm(question)) {
    case Prompts::Answer::Cancel:
        return false;
    case Prompts::Answer::No:
        return true;
    case Prompts::Answer::Yes:
        save();
        // A cancelled Save dialog leaves the changes unsaved.
        return !m_edit.modified();
    }
    return false;
}

void DocumentController::cancelLoad(bool closeWindow)
{
    if (!m_loading)
        return;
    m_cancel = true;
    m_closeAfterLoad = m_closeAfterLoad || closeWindow;
}

void DocumentController::loadEnded()
{
    m_loading = false;
    if (m_closeAfterLoad) {
        m_closeAfterLoad = false;
        QTimer::singleShot(0, &m_window, [w = QPointer<QWidget>(&m_window)] {
            if (w)
                w->close();
        });
    }
}

void DocumentController::load(const QString &name, quint32 textLimit, bool focus)
{
    if (m_loading)
        return;
    Document &document = m_edit.model();
    // What a cancelled load gives back (the text, its undo history and how
    // it was read are held by the document).
    const bool wasModified = m_edit.modified();
    const QString modifiedMark = m_statusBar.panelText(StatusBar::ModifiedPanel);
    const TextPosition caret = m_edit.caretPosition();
    const TextPosition anchor = m_edit.anchorPosition();
    const quint32 limit = m_edit.textLimit();

    const QString previousName = document.fileName();
    const QString previousCaption = m_window.windowTitle();
    const QString previousPanel = m_statusBar.panelText(StatusBar::NamePanel);

    m_loading = true;
    m_cancel = false;
    LoadProgress progress(m_statusBar, m_cancel);
    document.holdPrevious();
    QString note;
    UpdateBracket bracket(&m_edit);
    m_edit.setTextLimit(textLimit);
    // The first screen of a long text shows under the new file's name.
    const QMetaObject::Connection firstPart = QObject::connect(&document, &Document::firstPartIn, &m_window, [&] {
        m_window.setWindowTitle(DocumentText::caption(name));
        m_statusBar.setPanelText(StatusBar::NamePanel, name);
    });
    struct Disconnect {
        QMetaObject::Connection connection;
        ~Disconnect() { QObject::disconnect(connection); }
    } disconnectFirstPart{firstPart};
    try {
        note = DocumentFile::load(document, name,
                                  [&progress](qint64 done, qint64 total) { return progress.step(done, total); });
    } catch (const Abort &) {
        document.restorePrevious();
        document.setFileName(previousName);
        m_window.setWindowTitle(previousCaption);
        m_statusBar.setPanelText(StatusBar::NamePanel, previousPanel);
        bracket.close();
        m_edit.setTextLimit(limit);
        m_edit.setCaret(caret, anchor);
        m_edit.setModified(wasModified);
        m_statusBar.setPanelText(StatusBar::ModifiedPanel, modifiedMark);
        loadEnded();
        throw;
    } catch (...) {
        document.keepNew();
        loadEnded();
        throw;
    }
    document.keepNew();
    loadEnded();
    setCurrentFile(name);
    if (focus)
        m_edit.setFocus();
    progress.replayHeldKeys();
    // Closing the bracket raises the change notification: the document
    // still counts as unmodified after it.
    bracket.close();
    m_edit.setModified(false);
    showModified(false);
    // What the load left out is told in the status bar for a while.
    if (!note.isEmpty())
        m_statusBar.showMessage(note, 15000);
}

void DocumentController::openFile(const QString &name)
{
    load(name, CommandLineTextLimit, true);
}

void DocumentController::newDocument()
{
    if (!querySaveChanges())
        return;
    m_edit.model().setFileName(Texts::UntitledName);
    m_edit.clear();
    // The caption and the panels follow the new, untitled document.
    setCurrentFile(Texts::UntitledName);
}

void DocumentController::open()
{
    if (!querySaveChanges())
        return;
    const std::optional<QString> chosen = m_prompts.openFileName();
    if (!chosen)
        return;
    load(*chosen, OpenTextLimit, false);
}

void DocumentController::saveAs()
{
    const std::optional<QString> chosen = m_prompts.saveFileName();
    if (!chosen)
        return;
    DocumentFile::save(m_edit.model(), *chosen, m_prompts, m_copyFolder);
    setCurrentFile(*chosen);
}

void DocumentController::save()
{
    if (DocumentText::isUntitled(fileName())) {
        saveAs();
        if (DocumentText::isUntitled(fileName()))
            return;
        // Save As has just written the document under its new name.
    } else {
        // Another program changed the file since it was read or written here:
        // ask before its changes are lost. No keeps the document modified.
        if (DiskFile::changedSince(fileName(), m_edit.model().diskStamp())) {
            const QString question = Texts::loadString(Texts::ChangedOnDiskQuestion).arg(fileName());
            if (m_prompts.confirm(question) != Prompts::Answer::Yes)
                throw Abort{};
        }
        DocumentFile::save(m_edit.model(), fileName(), m_prompts, m_copyFolder);
    }
    setCurrentFile(fileName());
    m_edit.setFocus();
}
