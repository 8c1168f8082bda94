#include "app/DocumentController.h"

#include "app/StatusBar.h"
#include "core/Prompts.h"
#include "document/DocumentFile.h"
#include "document/DocumentText.h"
#include "editing/RichEdit.h"
#include "resources/Texts.h"

#include <QWidget>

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

} // namespace

DocumentController::DocumentController(RichEdit &edit, StatusBar &statusBar, QWidget &window, Prompts &prompts)
    : m_edit(edit), m_statusBar(statusBar), m_window(window), m_prompts(prompts)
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
    const QString question = Texts::format(Texts::loadString(Texts::SaveChangesQuestion), {fileName()});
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

void DocumentController::load(const QString &name, quint32 textLimit, bool focus)
{
    UpdateBracket bracket(&m_edit);
    m_edit.setTextLimit(textLimit);
    DocumentFile::load(m_edit.model(), name);
    setCurrentFile(name);
    if (focus)
        m_edit.setFocus();
    // Closing the bracket raises the change notification: the document
    // still counts as unmodified after it.
    bracket.close();
    m_edit.setModified(false);
    showModified(false);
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
    DocumentFile::save(m_edit.model(), *chosen, m_prompts);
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
        DocumentFile::save(m_edit.model(), fileName(), m_prompts);
    }
    setCurrentFile(fileName());
    m_edit.setFocus();
}
