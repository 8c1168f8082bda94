#include "app/MainForm.h"

#include "app/ErrorChannel.h"
#include "app/Prompts.h"
#include "document/DocumentFile.h"
#include "document/DocumentText.h"
#include "document/StatusBar.h"
#include "editing/RichEdit.h"
#include "resources/Texts.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>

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

TForm1::TForm1(const Environment &env, QWidget *parent) : QMainWindow(parent), m_env(env)
{
    setObjectName(QStringLiteral("Form1"));
    setGeometry(297, 284, 870, 643);

    Memo1 = new RichEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    setCentralWidget(Memo1);

    StatusBar1 = new StatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);

    connect(Memo1, &RichEdit::changed, this, [this] { run([this] { Memo1Change(); }); });
    connect(Memo1, &RichEdit::selectionChanged, this, [this] { run([this] { Memo1SelectionChange(); }); });

    run([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

bool TForm1::run(const std::function<void()> &handler)
{
    return ErrorChannel::guard(prompts(), handler);
}

// --- document state -----------------------------------------------------------

void TForm1::SetFileName(const QString &name)
{
    FileName = name;
    setWindowTitle(DocumentText::caption(FileName));
}

void TForm1::ShowModifiedPanel(bool modified)
{
    StatusBar1->setPanelText(StatusBar::ModifiedPanel,
                             modified ? Texts::loadString(Texts::ModifiedMark) : QString());
}

void TForm1::UpdateCaretPanel()
{
    const RichEdit::CaretPlace place = Memo1->caretPlace();
    StatusBar1->setPanelText(StatusBar::CaretPanel, DocumentText::caretPanel(place.line + 1, place.column + 1));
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
    SettingsPath = QDir(m_env.settingsFolder).filePath(QStringLiteral("Settings.ini"));
    FileName = Texts::UntitledName;
    setWindowTitle(DocumentText::startCaption(FileName));
    Memo1->setTextLimit(CreateTextLimit);
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    run([this] { FormShow(); });
}

void TForm1::FormShow()
{
    UpdateCaretPanel();
    if (m_env.arguments.size() < 2)
        return;
    const QString name = m_env.arguments.at(1);
    const QFileInfo info(name);
    if (!name.isEmpty() && info.exists() && !info.isDir())
        PerformFileOpen(name);
}

bool TForm1::QuerySaveChanges()
{
    if (!Memo1->modified())
        return true;
    const QString question = Texts::loadString(Texts::SaveChangesQuestion).arg(FileName);
    switch (prompts().confirm(question)) {
    case Prompts::Answer::Cancel:
        return false;
    case Prompts::Answer::No:
        return true;
    case Prompts::Answer::Yes:
        save1Click();
        // A cancelled Save dialog leaves the changes unsaved.
        return !Memo1->modified();
    }
    return false;
}

bool TForm1::FormCloseQuery()
{
    return QuerySaveChanges();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    bool canClose = false;
    run([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT closeAccepted();
}

void TForm1::FormDestroy()
{
}

void TForm1::exit1Click()
{
    close();
}

// --- file commands --------------------------------------------------------------

void TForm1::PerformFileOpen(const QString &name)
{
    UpdateBracket bracket(Memo1);
    Memo1->setTextLimit(CommandLineTextLimit);
    DocumentFile::load(*Memo1, name);
    SetFileName(name);
    Memo1->setFocus();
    Memo1->setModified(false);
    StatusBar1->setPanelText(StatusBar::NamePanel, FileName);
    ShowModifiedPanel(false);
    bracket.close();
    Memo1->setModified(false);
}

void TForm1::new1Click()
{
    if (!QuerySaveChanges())
        return;
    FileName = Texts::UntitledName;
    Memo1->clear();
    // The caption and the panels follow the new, untitled document.
    SetFileName(FileName);
    StatusBar1->setPanelText(StatusBar::NamePanel, FileName);
    ShowModifiedPanel(false);
}

void TForm1::open1Click()
{
    if (!QuerySaveChanges())
        return;
    const std::optional<QString> chosen = prompts().openFileName();
    if (!chosen)
        return;
    UpdateBracket bracket(Memo1);
    Memo1->setTextLimit(OpenTextLimit);
    DocumentFile::load(*Memo1, *chosen);
    FileName = *chosen;
    StatusBar1->setPanelText(StatusBar::NamePanel, FileName);
    Memo1->setModified(false);
    setWindowTitle(DocumentText::caption(FileName));
    bracket.close();
    Memo1->setModified(false);
    ShowModifiedPanel(false);
}

void TForm1::saveas1Click()
{
    const std::optional<QString> chosen = prompts().saveFileName();
    if (!chosen)
        return;
    DocumentFile::save(*Memo1, *chosen, prompts());
    FileName = *chosen;
    StatusBar1->setPanelText(StatusBar::NamePanel, FileName);
    Memo1->setModified(false);
    ShowModifiedPanel(false);
    setWindowTitle(DocumentText::caption(FileName));
}

void TForm1::save1Click()
{
    if (DocumentText::isUntitled(FileName)) {
        saveas1Click();
        if (DocumentText::isUntitled(FileName))
            return;
        // Save As has just written the document under its new name.
    } else {
        DocumentFile::save(*Memo1, FileName, prompts());
    }
    StatusBar1->setPanelText(StatusBar::NamePanel, FileName);
    Memo1->setFocus();
    Memo1->setModified(false);
    ShowModifiedPanel(false);
}
