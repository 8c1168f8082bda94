/*
 * Backs the scripted prompts, the text and file helpers, the pipe guard and the test window. A
 * prompt records what it was asked, then takes the front entry of its queue; an exhausted queue
 * gives the refusing answer, so an unscripted question never waits for a user. The window is built
 * on prompts, mail, clock and folder owned by the same fixture, so a test fills the queues,
 * triggers a command and then reads the records.
 */
#include "TestSupport.h"

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QTest>
#include <QTextLayout>

#include <fcntl.h>
#include <unistd.h>

Prompts::Answer ScriptedPrompts::confirm(const QString &question)
{
    questions << question;
    if (confirmAnswers.empty())
        return Answer::Cancel;
    const Answer a = confirmAnswers.front();
    confirmAnswers.pop_front();
    return a;
}

bool ScriptedPrompts::askYesNo(const QString &question)
{
    questions << question;
    if (yesNoAnswers.empty())
        return false;
    const bool a = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return a;
}

namespace {

// The next scripted file name; cancelled when the script is used up.
std::optional<QString> takeName(std::deque<std::optional<QString>> &names)
{
    // An empty entry is a scripted cancel and is used up like a name: a queue of nullopt, "a"
    // cancels once, gives "a", then cancels from there on.
    if (names.empty())
        return std::nullopt;
    const bool given = names.front().has_value();
    const QString name = given ? *names.front() : QString();
    names.pop_front();
    if (!given)
        return std::nullopt;
    return name;
}

} // namespace

std::optional<QString> ScriptedPrompts::openFileName()
{
    ++openAsked;
    return takeName(openNames);
}

std::optional<QString> ScriptedPrompts::saveFileName()
{
    ++saveAsked;
    return takeName(saveNames);
}

QList<int> referenceRows(const QString &text, const QFont &font, qreal width)
{
    QTextLayout lay(text, font);
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lay.setTextOption(o);
    lay.beginLayout();
    for (;;) {
        QTextLine l = lay.createLine();
        if (!l.isValid())
            break;
        // The width decides how much text this line takes, so it must be set before the next
        // createLine, which starts where this line ends.
        l.setLineWidth(width);
    }
    lay.endLayout();
    QList<int> starts;
    for (int i = 0; i < lay.lineCount(); ++i)
        starts << lay.lineAt(i).textStart();
    return starts;
}

void typeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString unit(text.at(i));
        // A character outside the basic plane, such as an emoji, is two UTF-16 units; both go into
        // one key press, since half a pair is not a character.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size())
            unit += text.at(++i);
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, unit, Qt::NoModifier);
    }
}

namespace TestFiles {

QByteArray read(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

} // namespace TestFiles

Unblocker::Unblocker(const QString &fifo) : m_path(QFile::encodeName(fifo))
{
    m_thread = std::thread([this] {
        // Waits up to 30 x 100 ms, about 3 seconds, in short naps so that the destructor is not
        // kept waiting for the whole time.
        for (int i = 0; i < 30 && !m_done; ++i)
            ::usleep(100000);
        if (!m_done) {
            // Opened for both reading and writing, the pipe gives a partner to a blocked reader or
            // writer alike; it is held for half a second before closing.
            const int fd = ::open(m_path.constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                ::usleep(500000);
                ::close(fd);
            }
        }
    });
}

Unblocker::~Unblocker()
{
    // Set before the join, or the join would last until the thread's full wait had run out.
    m_done = true;
    m_thread.join();
}

#include "app/MainFormTestAccess.h"
#include "app/StatusBar.h"

TestWindow::TestWindow(const QStringList &args, bool show)
{
    Environment env;
    env.settingsFolder = dir.path();
    env.arguments = QStringList{QStringLiteral("quendal")} + args;
    env.prompts = &prompts;
    env.mail = &mail;
    // Reads the member at each call, so a test can move the time after the window is made.
    env.clock = [this] { return clockTime; };
    env.copyFolder = copyFolder();
    form = std::make_unique<TForm1>(env);
    if (show) {
        form->show();
        (void)QTest::qWaitForWindowExposed(form.get());
        // The file named on the command line follows the window's first paint.
        (void)QTest::qWaitFor([this] { return !form->commandLineLoadPending(); });
    }
}

// Defined here, where TForm1 is a complete type, as the unique_ptr needs to delete it. The form is
// the last member, so it goes first, while the prompts and mail it points to still exist.
TestWindow::~TestWindow() = default;

QString TestWindow::open(const QString &fileName, const QByteArray &content)
{
    const QString name = path(fileName);
    TestFiles::write(name, content);
    // Replaces the queue, so names left over from earlier steps cannot be taken instead.
    prompts.openNames = {name};
    form->open1Click();
    return name;
}

QString TestWindow::panel(int i) const
{
    return StatusBar1()->panelText(i);
}

Printing &TestWindow::printing() const
{
    return TForm1::TestAccess::printing(*form);
}

TAboutF &TestWindow::aboutBox() const
{
    return TForm1::TestAccess::aboutBox(*form);
}

RichEdit *TestWindow::Memo1() const
{
    return TForm1::TestAccess::Memo1(*form);
}

StatusBar *TestWindow::StatusBar1() const
{
    return TForm1::TestAccess::StatusBar1(*form);
}

QMenu *TestWindow::JvPopupMenu1() const
{
    return TForm1::TestAccess::JvPopupMenu1(*form);
}

QString TestWindow::FileName() const
{
    return TForm1::TestAccess::FileName(*form);
}

QString TestWindow::settingsPath() const
{
    return TForm1::TestAccess::settingsPath(*form);
}

std::optional<FontChoice> ScriptedPrompts::chooseFont(const FontChoice &start,
                                                      const std::function<void(const FontChoice &)> &apply)
{
    fontOpenings << start;
    if (fontScripts.empty())
        return std::nullopt;
    const FontScript script = fontScripts.front();
    // Removed before it runs, so a font dialog opened from within the script would get the next
    // entry.
    fontScripts.pop_front();
    return script(start, apply);
}

bool ScriptedPrompts::chooseColor(ColorChoice &choice)
{
    colorOpenings << choice;
    if (colorAnswers.empty())
        return false;
    const std::optional<ColorChoice> answer = colorAnswers.front();
    colorAnswers.pop_front();
    // On cancel the caller's choice stays untouched.
    if (!answer)
        return false;
    choice = *answer;
    return true;
}

QStringList buttonTexts(const QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *b : box->buttons())
        texts << b->text();
    texts.sort();
    return texts;
}
