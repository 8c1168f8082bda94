/*
 * Runs a copy of a desktop program on an X server of its own and drives it from a test the way a
 * user would, with real keys, clicks and windows. Building an E2eSession makes a temporary folder,
 * copies the executable into it, then starts Xvfb and openbox in that order; the start methods
 * refuse until this has succeeded. Window state is read by running xdotool, xwininfo and xprop and
 * parsing what they print, and the waits repeat such looks until a deadline passes. A failing step
 * leaves its reason in m_lastError and returns false, zero or an empty value. On destruction a
 * failed test first has its diagnostics printed and the program's log copied, and then the
 * program, the window manager and the server are stopped.
 */
#include "E2eHarness.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace e2e {

namespace {

// The pause between two looks in the polling loops. They look first and check the deadline
// afterwards, so even a timeout of 0 gives one look.
constexpr int PollMs = 50;
// Granted to each stage of a start on its own, not to the whole: startDisplay() may spend 30 s on
// launching Xvfb and another 30 s on waiting for its display number.
constexpr int StartTimeoutMs = 30000;
// A start that shows no window for this long has its trace written out.
constexpr int SlowStartMs = 5000;

// The window manager's configuration: a fixed theme (so the title bar and its
// buttons look the same on every machine), new windows focused, and Alt+F4
// bound to Close as on any desktop.
const char WindowManagerConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus>
    <focusNew>yes</focusNew>
    <followMouse>no</followMouse>
  </focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <animateIconify>no</animateIconify>
  </theme>
  <desktops><number>1</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <context name="Close">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
</openbox_config>
)";

// Children die with the test process, so a test killed by its timeout leaves
// no X server or program behind.
void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
QString shellQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Turns a test or picture name into a single path component: a slash becomes an underscore, so a
// data tag cannot add a folder level. Letters of any script stay. Different names can meet in one
// result, as "a b" and "a/b" both give "a_b".
QString sanitized(QString name)
{
    for (QChar &c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    }
    return name;
}

// The last maxBytes bytes of a log, ready to be put into a message. A file that cannot be opened
// gives a short note instead of an empty text, so the message shows which log was absent.
QString tail(const QString &file, int maxBytes = 4000)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("(no %1)").arg(file);
    // The cut is made in bytes and may fall inside a UTF-8 character; fromUtf8() then puts a
    // replacement character there.
    if (f.size() > maxBytes)
        f.seek(f.size() - maxBytes);
    return QString::fromUtf8(f.readAll());
}

// Where each thread of a running process is: its name, its state (R
// running, S sleeping, D waiting on the disk, T stopped) and the kernel
// function it waits in. A program stuck at start shows what it waits for.
QString threadStates(qint64 pid)
{
    QString text = QStringLiteral("program threads (name, state, waiting in):\n");
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread may end between the listing and this read; its file then cannot be opened, the
        // text stays empty and the state below becomes "?".
        const auto read = [&](const char *name) {
            QFile f(tasks.filePath(tid + QLatin1Char('/') + QLatin1String(name)));
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
        };
        const QString stat = read("stat");
        // The thread name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last one. In "12 (my app) S 1" it is at index 10, and the
        // state is the character at 12.
        const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
        const QString state = close > 0 ? stat.mid(close + 2, 1) : QStringLiteral("?");
        // The four values go in through one arg() call, which fills the places in a single pass; a
        // thread name holding "%3" is therefore not replaced in turn.
        text += QStringLiteral("  %1 %2 %3 %4\n").arg(tid, read("comm"), state, read("wchan"));
    }
    return text;
}

// Whether the process has ended. Without an event loop QProcess learns of
// an end only inside a wait; a wait of no time takes in one that happened.
bool hasEnded(QProcess *process)
{
    // The state must be looked at first: waitForFinished() returns false for a process that is no
    // longer running, which would read as still alive.
    return process->state() == QProcess::NotRunning || process->waitForFinished(0);
}

// Takes both spellings the tools use, so "0x1f" and "31" give the same id. Anything that is not a
// number, such as the empty piece after the last line break, gives 0, which stands for "no window"
// throughout.
WindowId parseWindowId(const QByteArray &text)
{
    bool ok = false;
    const QByteArray t = text.trimmed();
    const WindowId id = t.startsWith("0x") ? t.mid(2).toULongLong(&ok, 16) : t.toULongLong(&ok, 10);
    return ok ? id : 0;
}

// Writes an id in hexadecimal, the way xwininfo prints it, so that a message can be compared with
// the tool's output: 31 becomes 0x1f.
QString windowName(WindowId id)
{
    return QStringLiteral("0x%1").arg(id, 0, 16);
}

// One line of `xwininfo -tree`: id, size, position in the parent, position on the screen.
struct XwinEntry {
    WindowId id = 0;
    // x and y are the position on the screen; the position in the parent is matched by parseTree()
    // but not kept.
    int width = 0, height = 0, x = 0, y = 0;
};

// Reads the window lines out of xwininfo's tree and passes over headings and blank lines. The
// entries keep the order of the output and are not nested, so a caller has to find a window by its
// id or its place.
QList<XwinEntry> parseTree(const QByteArray &text)
{
    // Anchored at the end of the line, so a title that itself looks like a size is not taken for
    // one. A line ending in "20x18+5+3  +105+203" gives width 20, height 18, x 105 and y 203; a
    // window left of the screen edge shows as "+-5", hence the optional minus after the plus.
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*(0x[0-9a-fA-F]+)\s.*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)"));
    QList<XwinEntry> entries;
    for (const QByteArray &raw : text.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        XwinEntry e;
        e.id = parseWindowId(m.captured(1).toLatin1());
        e.width = m.captured(2).toInt();
        e.height = m.captured(3).toInt();
        e.x = m.captured(4).toInt();
        e.y = m.captured(5).toInt();
        entries << e;
    }
    return entries;
}

} // namespace

// A file that cannot be opened gives the same empty result as an empty file; a test that must tell
// them apart has to check for the file itself.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces earlier content, since opening with WriteOnly alone truncates. The folder must already
// exist, unlike with E2eSession::writeFile(), which makes it.
bool writeBytes(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Each step needs the one before it, so the first failure records its reason and returns before
// m_ready is set. A test learns of it when it starts the program, where startProgram() repeats the
// reason.
E2eSession::E2eSession(const QString &programFile) : m_dir(QDir::tempPath() + QStringLiteral("/quendal-e2e-XXXXXX"))
{
    // The data tag is part of the name so that the rows of one test function keep their pictures
    // and logs in separate folders: function "open" with row "empty" gives "open-empty". Outside a
    // test function the name is "session".
    m_testName = QString::fromUtf8(QTest::currentTestFunction() ? QTest::currentTestFunction() : "session");
    if (QTest::currentDataTag() && *QTest::currentDataTag())
        m_testName += QLatin1Char('-') + QString::fromUtf8(QTest::currentDataTag());

    // The first source that is not empty wins: the argument, then the environment variable, then
    // the path built in at compile time.
    m_sourceExecutable = programFile;
    if (m_sourceExecutable.isEmpty())
        m_sourceExecutable = qEnvironmentVariable("QUENDAL_E2E_EXECUTABLE");
#ifdef QUENDAL_EXECUTABLE
    if (m_sourceExecutable.isEmpty())
        m_sourceExecutable = QStringLiteral(QUENDAL_EXECUTABLE);
#endif

    if (!m_dir.isValid()) {
        fail(QStringLiteral("cannot make a temporary folder: %1").arg(m_dir.errorString()));
        return;
    }
    const QDir root(m_dir.path());
    // "app" receives the executable, "work" is where path() points and where the program starts
    // unless told otherwise, and "runtime" becomes XDG_RUNTIME_DIR.
    for (const char *sub : {"app", "work", "runtime"}) {
        if (!root.mkpath(QString::fromLatin1(sub))) {
            fail(QStringLiteral("cannot make %1 in %2").arg(QString::fromLatin1(sub), root.path()));
            return;
        }
    }
    // A runtime directory has to be accessible to its owner alone; Qt warns about one with wider
    // permissions, and that would end up in the program's log.
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The program keeps Settings.ini beside its executable, so every session
    // runs a copy of its own.
    if (!QFileInfo(m_sourceExecutable).isExecutable()) {
        fail(QStringLiteral("no executable at '%1'").arg(m_sourceExecutable));
        return;
    }
    // QFile::copy() carries the permissions over, so the copy can be executed without a further
    // step. It refuses to replace a file, which cannot matter in a folder made a moment ago.
    if (!QFile::copy(m_sourceExecutable, executable())) {
        fail(QStringLiteral("cannot copy '%1' to '%2'").arg(m_sourceExecutable, executable()));
        return;
    }
    QFile config(root.filePath(QStringLiteral("openbox-rc.xml")));
    if (!config.open(QIODevice::WriteOnly) || config.write(WindowManagerConfig) < 0) {
        fail(QStringLiteral("cannot write %1").arg(config.fileName()));
        return;
    }
    // Closing writes out what QFile still buffers; openbox reads this file as soon as it is
    // started below.
    config.close();

    // The window manager connects to the display whose number startDisplay() stores, so the order
    // is fixed, and a failed display skips the second step.
    m_ready = startDisplay() && startWindowManager();
}

// The diagnostics come first because they question the live program, the window manager and the X
// server, and the log is copied before the temporary folder goes.
E2eSession::~E2eSession()
{
    if (QTest::currentTestFailed() && m_dir.isValid()) {
        printDiagnostics();
        const QString dir = artefactDir();
        if (QDir().mkpath(dir)) {
            // QFile::copy() fails when the target exists, so the log of an earlier run has to go
            // first or it would be kept in place of the new one.
            QFile::remove(dir + QStringLiteral("/program.log"));
            QFile::copy(QDir(root()).filePath(QStringLiteral("program.log")), dir + QStringLiteral("/program.log"));
        }
    }
    // Clients before the server: with the X server gone first, the program and openbox would lose
    // their connection instead of ending on their own signal.
    stopProcess(m_program.get(), "program");
    stopProcess(m_wm.get(), "window manager");
    stopProcess(m_xvfb.get(), "X server");
}

// --- folders ---------------------------------------------------------------

QString E2eSession::root() const
{
    return m_dir.path();
}

QString E2eSession::appDir() const
{
    return QDir(root()).filePath(QStringLiteral("app"));
}

QString E2eSession::workDir() const
{
    return QDir(root()).filePath(QStringLiteral("work"));
}

QString E2eSession::executable() const
{
    return QDir(appDir()).filePath(QStringLiteral("quendal"));
}

// QDir::filePath() returns an absolute argument unchanged, so only relative names land in the work
// folder.
QString E2eSession::path(const QString &relative) const
{
    return QDir(workDir()).filePath(relative);
}

// Makes the parent folders as well, so "a/b.txt" works at once. Returns the full path to hand to
// the program, or an empty string with the reason in m_lastError.
QString E2eSession::writeFile(const QString &relative, const QByteArray &content)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) {
        fail(QStringLiteral("cannot write %1").arg(file));
        return QString();
    }
    return file;
}

// A folder that exists already counts as success, so calling this twice with one name is fine.
QString E2eSession::makeFolder(const QString &relative)
{
    const QString folder = path(relative);
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("cannot make folder %1").arg(folder));
        return QString();
    }
    return folder;
}

// --- X server and window manager ---------------------------------------------

QProcessEnvironment E2eSession::displayEnvironment() const
{
    // The common base for openbox, the X tools and the program. It reads m_display, so it is of
    // use only after startDisplay() has succeeded.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing of the caller's desktop may leak in: the program runs on this
    // session's display through xcb, with a home of its own.
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_IM_MODULE", "XMODIFIERS",
                             "DBUS_SESSION_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_SCALE_FACTOR",
                             "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "SESSION_MANAGER"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The home and the XDG folders lie inside the session's folder, so settings and caches neither
    // come from the user running the test nor outlast it.
    env.insert(QStringLiteral("HOME"), root());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(root()).filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(root()).filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(root()).filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(root()).filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QDir(root()).filePath(QStringLiteral(".local/state")));
    // LC_ALL outranks LANG and the other LC_ variables, so non-ASCII titles and typed text are
    // handled as UTF-8 whatever the caller's locale is.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

QProcessEnvironment E2eSession::programEnvironment() const
{
    QProcessEnvironment env = displayEnvironment();
    // The program writes each step of its start to its log: a start that
    // shows no window names the step it is stuck in.
    env.insert(QStringLiteral("QUENDAL_START_TRACE"), QStringLiteral("1"));
    // Applied last and in the order they were set, so a test can override anything above, the
    // trace included, and the later of two entries for one name wins. A null value removes the
    // variable, while an empty but non-null one sets it to nothing.
    for (const auto &variable : m_programVariables) {
        if (variable.second.isNull())
            env.remove(variable.first);
        else
            env.insert(variable.first, variable.second);
    }
    return env;
}

bool E2eSession::startDisplay()
{
    // Xvfb picks a free display number itself and writes it to the given
    // descriptor (here its stdout) once it accepts connections.
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setChildProcessModifier(dieWithParent);
    m_xvfb->setStandardErrorFile(QDir(root()).filePath(QStringLiteral("xvfb.log")));
    // With -noreset the server keeps its state when its last client disconnects; otherwise a
    // short-lived tool leaving an otherwise empty display would make it start afresh.
    m_xvfb->start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                   QStringLiteral("-noreset")});
    // This only says that the process exists. Whether it accepts connections is known when the
    // number arrives in the loop below.
    if (!m_xvfb->waitForStarted(StartTimeoutMs))
        return fail(QStringLiteral("cannot start Xvfb: %1").arg(m_xvfb->errorString()));

    // Output may arrive in pieces, so the number counts as complete only with its line break: "9"
    // followed by "9\n" is display 99, not 9.
    QByteArray out;
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!out.contains('\n')) {
        if (m_xvfb->state() != QProcess::Running)
            return fail(QStringLiteral("Xvfb ended at start:\n%1")
                            .arg(tail(QDir(root()).filePath(QStringLiteral("xvfb.log")))));
        if (deadline.hasExpired())
            return fail(QStringLiteral("Xvfb named no display within %1 ms").arg(StartTimeoutMs));
        // Waits in slices of at most 200 ms so that the checks above get their turn. With 5000 ms
        // left it waits 200, with 50 left 50, and at the very end 1; the lower bound also keeps
        // out a negative value, which QProcess takes as "wait forever".
        if (m_xvfb->waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 200)))))
            out += m_xvfb->readAllStandardOutput();
    }
    bool ok = false;
    const int number = out.trimmed().toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("Xvfb wrote '%1' instead of a display number").arg(QString::fromUtf8(out)));
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

bool E2eSession::startWindowManager()
{
    // openbox (3.6) announces itself on the root window (_NET_SUPPORTING_WM_CHECK)
    // before it loads its theme and menus and before its event loop runs.
    // What the X server sends it in that time is read into openbox's own
    // queue (while it waits for a time stamp, and while it looks at the
    // windows already there), and its event loop wakes only for events the
    // X library holds or the connection brings: a program that asks for its
    // window then waits, unmapped, until some later event happens to reach
    // openbox, which on a private display may be never. The command given
    // with --startup runs once all that is done, just before the event loop,
    // so the session is ready when that command has left its mark.
    const QString running = QDir(root()).filePath(QStringLiteral("openbox-running"));
    // The file is the sign that the start is over, so it must not exist before openbox runs, or
    // the loop below would end at once.
    QFile::remove(running);
    m_wm = std::make_unique<QProcess>();
    m_wm->setChildProcessModifier(dieWithParent);
    m_wm->setProcessEnvironment(displayEnvironment());
    m_wm->setWorkingDirectory(root());
    m_wm->setProcessChannelMode(QProcess::MergedChannels);
    m_wm->setStandardOutputFile(QDir(root()).filePath(QStringLiteral("openbox.log")));
    // The whole --startup command is one argument that is split up again later, hence the quoting:
    // a space in the temporary folder's path would otherwise make two words of it.
    m_wm->start(QStringLiteral("openbox"),
                {QStringLiteral("--config-file"), QDir(root()).filePath(QStringLiteral("openbox-rc.xml")),
                 QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                 QStringLiteral("touch %1").arg(shellQuote(running))});
    if (!m_wm->waitForStarted(StartTimeoutMs))
        return fail(QStringLiteral("cannot start openbox: %1").arg(m_wm->errorString()));

    QDeadlineTimer deadline(StartTimeoutMs);
    for (;;) {
        if (QFileInfo::exists(running))
            break;
        if (hasEnded(m_wm.get()))
            return fail(QStringLiteral("openbox ended at start:\n%1")
                            .arg(tail(QDir(root()).filePath(QStringLiteral("openbox.log")))));
        if (deadline.hasExpired())
            return fail(QStringLiteral("openbox did not finish its start on display %1 within %2 ms:\n%3")
                            .arg(m_display)
                            .arg(StartTimeoutMs)
                            .arg(tail(QDir(root()).filePath(QStringLiteral("openbox.log")))));
        QThread::msleep(PollMs);
    }
    // From here on every new window is managed.
    QByteArray out;
    // The mark shows that the start ran to its end; this shows that the display has a window
    // manager. The text is checked beside the exit code because an unset property is reported in
    // words rather than with a window id.
    if (runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &out)
            != 0
        || !out.contains("window id #"))
        return fail(QStringLiteral("openbox started but has not taken over display %1").arg(m_display));
    return true;
}

// Asks with SIGTERM and falls back to SIGKILL after 3 s, so one process can hold up the destructor
// for about 6 s at worst. A null pointer or an ended process is passed over, which lets a session
// that failed half way be torn down by the same calls.
void E2eSession::stopProcess(QProcess *process, const char *name)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(3000)) {
        qWarning("e2e: %s did not end on SIGTERM; killing it", name);
        process->kill();
        process->waitForFinished(3000);
    }
}

// Runs a helper to its end and returns its exit code, -2 when it could not be started, and -1 when
// it took too long or crashed. Only the failed start and the timeout set m_lastError; for a plain
// non-zero exit the caller words the error. The output is standard output alone and is filled in
// after a non-zero exit too, but left untouched when the tool did not start or finish.
int E2eSession::runTool(const QString &program, const QStringList &arguments, QByteArray *output, int timeoutMs)
{
    QProcess tool;
    tool.setChildProcessModifier(dieWithParent);
    tool.setProcessEnvironment(displayEnvironment());
    tool.start(program, arguments);
    if (!tool.waitForStarted(timeoutMs)) {
        m_lastError = QStringLiteral("cannot run %1: %2").arg(program, tool.errorString());
        return -2;
    }
    if (!tool.waitForFinished(timeoutMs)) {
        // Killed and then waited for, so that the QProcess is not destroyed while its process
        // still runs.
        tool.kill();
        tool.waitForFinished(1000);
        m_lastError = QStringLiteral("%1 %2 took longer than %3 ms")
                          .arg(program, arguments.join(QLatin1Char(' ')))
                          .arg(timeoutMs);
        return -1;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// Returns false so that a bool method can report and leave in one statement; methods with another
// result call it and return their own empty value. A new message replaces the old one, and a
// message that quotes m_lastError is put together before that happens.
bool E2eSession::fail(const QString &message)
{
    m_lastError = message;
    return false;
}

// --- the program ---------------------------------------------------------------

bool E2eSession::startProgram(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    // The message quotes the reason the constructor stored, so a test that checks only its start
    // still shows what went wrong in the setup.
    if (!m_ready)
        return fail(QStringLiteral("session not ready: %1").arg(m_lastError));
    // One program at a time, because pid(), windows() and the waits refer to m_program. Once it
    // has ended, the same session may start another, and that replaces the old process object.
    if (isRunning())
        return fail(QStringLiteral("the program is already running"));
    m_program = std::make_unique<QProcess>();
    m_program->setChildProcessModifier(dieWithParent);
    m_program->setProcessEnvironment(programEnvironment());
    m_program->setWorkingDirectory(workingDirectory.isEmpty() ? workDir() : workingDirectory);
    // Output goes to a file, so a chatty program can never block on a full pipe.
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    // Append keeps the output of several starts in one session together; programOutput() therefore
    // returns the earlier runs as well.
    m_program->setStandardOutputFile(QDir(root()).filePath(QStringLiteral("program.log")), QIODevice::Append);
    m_program->start(program, arguments);
    // The clock and the two fields after it belong to one start. They are reset here so that a
    // second start is timed and reported anew.
    m_startClock.start();
    m_startReported = false;
    m_slowStartThreads.clear();
    if (!m_program->waitForStarted(StartTimeoutMs))
        return fail(QStringLiteral("cannot start %1: %2").arg(program, m_program->errorString()));
    return true;
}

// Only collected here and read when the environment is built, so it has to be called before the
// start it is meant for and stays in force for later ones.
void E2eSession::setProgramVariable(const QString &name, const QString &value)
{
    m_programVariables.append({name, value});
}

bool E2eSession::start(const QStringList &arguments, const QString &workingDirectory)
{
    return startProgram(executable(), arguments, workingDirectory);
}

// The arguments go to the shell as they are, so wildcards, variables and redirections in them
// work; a file name with a space has to be quoted by the caller. Only the executable's path is
// quoted here.
bool E2eSession::startShell(const QString &shellArguments, const QString &workingDirectory)
{
    // exec keeps the process id, so the program's windows are found by it.
    return startProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec %1 %2").arg(shellQuote(executable()), shellArguments)},
        workingDirectory);
}

// Runs the given command instead of the session's copy. The window methods search by the id of
// this process, so they find the windows of a wrapper's target only if the wrapper replaces itself
// with it.
bool E2eSession::startCommand(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    return startProgram(program, arguments, workingDirectory);
}

// 0 before the first start and after the end, which windows() takes as "no windows".
qint64 E2eSession::pid() const
{
    return m_program ? m_program->processId() : 0;
}

bool E2eSession::isRunning() const
{
    if (!m_program || m_program->state() == QProcess::NotRunning)
        return false;
    // Without an event loop QProcess learns of the end of its process only
    // inside a wait; a wait of no time takes in an end that has happened.
    return !m_program->waitForFinished(0);
}

// Ending with a non-zero code is still success here; a crash or a timeout is not, and then
// *exitCode is left as it was.
bool E2eSession::waitForExit(int *exitCode, int timeoutMs)
{
    if (!m_program)
        return fail(QStringLiteral("the program was never started"));
    // The state is tested first because waitForFinished() also returns false for a process that
    // has already ended, which would be reported as a timeout.
    if (m_program->state() != QProcess::NotRunning && !m_program->waitForFinished(timeoutMs))
        return fail(QStringLiteral("the program did not end within %1 ms").arg(timeoutMs));
    if (m_program->exitStatus() == QProcess::CrashExit)
        return fail(QStringLiteral("the program crashed (%1)").arg(m_program->errorString()));
    if (exitCode)
        *exitCode = m_program->exitCode();
    return true;
}

bool E2eSession::waitForCleanExit(int timeoutMs)
{
    int exitCode = -1;
    if (!waitForExit(&exitCode, timeoutMs))
        return false;
    if (exitCode != 0)
        return fail(QStringLiteral("the program ended with exit code %1").arg(exitCode));
    return true;
}

// The key goes to whichever window has the focus, so the activation has to succeed before anything
// is pressed.
bool E2eSession::exitWithEscape(WindowId main)
{
    return activate(main) && pressKeys(QStringLiteral("Escape")) && waitForCleanExit();
}

QByteArray E2eSession::programOutput() const
{
    QFile f(QDir(root()).filePath(QStringLiteral("program.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// --- windows -----------------------------------------------------------------------

QString E2eSession::windowTitle(WindowId id)
{
    QByteArray out;
    if (runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(id)}, &out) != 0)
        return QString();
    // xdotool ends its output with one line break. Only that one is removed, so blanks at the end
    // of a title stay and can be compared.
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

// A negative id means the session's own program. The title comes from a separate tool run for each
// window, so a window that closes in between is listed with an empty title.
QList<WindowInfo> E2eSession::windows(qint64 processId)
{
    if (processId < 0)
        processId = pid();
    QList<WindowInfo> result;
    if (processId <= 0)
        return result;
    QByteArray out;
    // xdotool exits with 1 when nothing matches.
    if (runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(processId)},
                &out)
        != 0)
        return result;
    for (const QByteArray &line : out.split('\n')) {
        const WindowId id = parseWindowId(line);
        if (id)
            result << WindowInfo{id, processId, windowTitle(id)};
    }
    return result;
}

// Waits for a visible window with exactly this title that belongs to another process. A pid of 0
// means the owner is unknown and does not count. If none turns up, the returned value is the
// default one, so the caller checks its id.
WindowInfo E2eSession::waitForOtherInstance(const QString &title)
{
    WindowInfo found;
    waitUntil([&] {
        for (const WindowInfo &w : allWindows())
            if (w.title == title && w.pid > 0 && w.pid != pid()) {
                found = w;
                return true;
            }
        return false;
    });
    return found;
}

// The name pattern "." needs at least one character, so windows without a title are not listed.
// Unlike windows(), this covers every process on the display.
QList<WindowInfo> E2eSession::allWindows()
{
    QList<WindowInfo> result;
    QByteArray out;
    if (runTool(
            QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral(".")},
            &out)
        != 0)
        return result;
    for (const QByteArray &line : out.split('\n')) {
        const WindowId id = parseWindowId(line);
        if (!id)
            continue;
        // Stays empty when the window names no process; the conversion below then gives pid 0.
        QByteArray pidText;
        runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), QString::number(id)}, &pidText);
        result << WindowInfo{id, pidText.trimmed().toLongLong(), windowTitle(id)};
    }
    return result;
}

// Escaped and anchored, because waitForWindow() accepts a match anywhere in a title: for "a.txt"
// neither "axtxt" nor "a.txt - more" passes.
QRegularExpression E2eSession::titleIs(const QString &exactTitle)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QRegularExpression::escape(exactTitle)));
}

// Returns the first window of the program whose title matches, or 0 with the reason in
// m_lastError. The end of the program is checked before the deadline, so a crash is named as such
// at once instead of showing up as a timeout.
WindowId E2eSession::waitForWindow(const QRegularExpression &title, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QStringList seen;
    for (;;) {
        seen.clear();
        const QList<WindowInfo> shown = windows();
        // Any window ends the slow-start watch, whatever its title, since the program has then got
        // past its start.
        if (!shown.isEmpty())
            reportSlowStart();
        for (const WindowInfo &w : shown) {
            if (title.match(w.title).hasMatch())
                return w.id;
            seen << QStringLiteral("'%1'").arg(w.title);
        }
        // Taken once, while the start is late and nothing is shown yet; by the time a window
        // appears the threads have moved on and would no longer tell what held them up.
        if (shown.isEmpty() && !m_startReported && m_slowStartThreads.isEmpty() && m_startClock.isValid()
            && m_startClock.elapsed() > SlowStartMs && isRunning())
            m_slowStartThreads = threadStates(pid());
        if (!isRunning()) {
            fail(QStringLiteral("the program ended (exit code %1) before a window titled /%2/ appeared")
                     .arg(m_program ? m_program->exitCode() : -1)
                     .arg(title.pattern()));
            return 0;
        }
        if (deadline.hasExpired()) {
            fail(QStringLiteral("no window titled /%1/ within %2 ms; the program's windows: %3")
                     .arg(title.pattern())
                     .arg(timeoutMs)
                     .arg(seen.isEmpty() ? QStringLiteral("none") : seen.join(QStringLiteral(", "))));
            return 0;
        }
        QThread::msleep(PollMs);
    }
}

bool E2eSession::waitForTitle(WindowId id, const QString &title, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QString current;
    for (;;) {
        current = windowTitle(id);
        if (current == title)
            return true;
        if (deadline.hasExpired())
            return fail(QStringLiteral("window %1 is titled '%2', not '%3' (waited %4 ms)")
                            .arg(windowName(id), current, title)
                            .arg(timeoutMs));
        QThread::msleep(PollMs);
    }
}

// The reverse of waitForTitle(): running out of time is the success. The first look comes at once,
// so a title that is already wrong fails without a wait. A window that has gone reads as an empty
// title and so counts as a change.
bool E2eSession::titleStays(WindowId id, const QString &title, int durationMs)
{
    QDeadlineTimer deadline(durationMs);
    for (;;) {
        const QString current = windowTitle(id);
        if (current != title)
            return fail(
                QStringLiteral("window %1 changed its title from '%2' to '%3'").arg(windowName(id), title, current));
        if (deadline.hasExpired())
            return true;
        QThread::msleep(PollMs);
    }
}

// "IsViewable" means that the window and its ancestors are mapped. For a destroyed window xwininfo
// fails, so hidden and closed both give false, and waitForWindowGone() accepts either.
bool E2eSession::isWindowVisible(WindowId id)
{
    QByteArray out;
    return runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)}, &out) == 0
        && out.contains("IsViewable");
}

// Every window the running program made, shown or not, with its map state
// and title: a window the window manager never mapped shows here.
QString E2eSession::windowsOfProgram()
{
    QString text = QStringLiteral("program windows, shown or not:\n");
    QByteArray out;
    // Without --onlyvisible, in contrast to windows(); the unmapped ones are the point here.
    runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid())}, &out);
    for (const QByteArray &line : out.split('\n')) {
        const WindowId id = parseWindowId(line);
        if (!id)
            continue;
        QByteArray info;
        runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)}, &info);
        // Stays "?" when the window goes away between the search and this query.
        QString state = QStringLiteral("?");
        for (const QByteArray &l : info.split('\n'))
            if (l.contains("Map State:"))
                state = QString::fromUtf8(l.mid(l.indexOf(':') + 1).trimmed());
        text += QStringLiteral("  %1 %2 '%3'\n").arg(windowName(id), state, windowTitle(id));
    }
    return text;
}

// A start whose first window came late (on a busy machine, or stuck for a
// while) is written to the test's output: the program's trace of its start
// and where its threads were when it was late.
void E2eSession::reportSlowStart()
{
    if (m_startReported || !m_startClock.isValid())
        return;
    // Set before the time is judged, so a prompt start is settled with its first window: one at
    // 1200 ms prints nothing, and a dialog opened much later is not taken for a slow start.
    m_startReported = true;
    const qint64 ms = m_startClock.elapsed();
    if (ms <= SlowStartMs)
        return;
    qWarning().noquote() << QStringLiteral("e2e: the program's first window came %1 ms after its start\n%2%3")
                                .arg(ms)
                                .arg(QString::fromUtf8(programOutput().right(4000)), m_slowStartThreads);
}

bool E2eSession::waitForWindowGone(WindowId id, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (isWindowVisible(id)) {
        if (deadline.hasExpired())
            return fail(QStringLiteral("window %1 ('%2') is still shown after %3 ms")
                            .arg(windowName(id), windowTitle(id))
                            .arg(timeoutMs));
        QThread::msleep(PollMs);
    }
    return true;
}

// The client area on the screen, without the window manager's frame; frameGeometry() adds that. A
// null rectangle means failure.
QRect E2eSession::windowGeometry(WindowId id)
{
    QByteArray out;
    if (runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)}, &out) != 0) {
        fail(QStringLiteral("window %1 is gone").arg(windowName(id)));
        return QRect();
    }
    const QString text = QString::fromUtf8(out);
    // Gives -1 for a field that is absent. That is also a valid position for a window partly off
    // the screen, so the check below judges by width and height alone.
    const auto field = [&text](const char *name) {
        const QRegularExpression line(QStringLiteral(R"(%1:\s*(-?\d+))").arg(QLatin1String(name)));
        const QRegularExpressionMatch m = line.match(text);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const QRect geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                         field("Height"));
    if (geometry.width() <= 0 || geometry.height() <= 0) {
        fail(QStringLiteral("cannot read the geometry of window %1:\n%2").arg(windowName(id), text));
        return QRect();
    }
    return geometry;
}

// Override-redirect windows bypass the window manager, as Qt's menus and tooltips do. This sets
// them apart from dialogs, which are managed; a tooltip thus counts as a popup too.
bool E2eSession::isPopup(WindowId id)
{
    QByteArray out;
    return runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(id)}, &out) == 0
        && out.contains("IsViewable") && out.contains("Override Redirect State: yes");
}

QList<WindowInfo> E2eSession::popups()
{
    QList<WindowInfo> result;
    for (const WindowInfo &w : windows()) {
        if (isPopup(w.id))
            result << w;
    }
    return result;
}

// `other` is a popup to pass over, which lets a caller wait for the next menu while the last is
// still on the screen. With 0 nothing is passed over, since windows() lists no such id.
WindowId E2eSession::waitForPopup(WindowId other, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (const WindowInfo &w : popups()) {
            if (w.id != other)
                return w.id;
        }
        if (!isRunning()) {
            fail(QStringLiteral("the program ended before a popup appeared"));
            return 0;
        }
        if (deadline.hasExpired()) {
            fail(QStringLiteral("no popup%1 appeared within %2 ms")
                     .arg(other ? QStringLiteral(" other than %1").arg(windowName(other)) : QString())
                     .arg(timeoutMs));
            return 0;
        }
        QThread::msleep(PollMs);
    }
}

bool E2eSession::waitForNoPopup(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QList<WindowInfo> open = popups();
        if (open.isEmpty())
            return true;
        // The list describes what is still open at the time limit. windowGeometry() may set
        // m_lastError for a popup that closes meanwhile, so the final message is stored after the
        // loop.
        if (deadline.hasExpired()) {
            QStringList shown;
            for (const WindowInfo &w : open) {
                const QRect g = windowGeometry(w.id);
                shown << QStringLiteral("%1 '%2' %3x%4+%5+%6")
                             .arg(windowName(w.id), w.title)
                             .arg(g.width())
                             .arg(g.height())
                             .arg(g.x())
                             .arg(g.y());
            }
            return fail(QStringLiteral("popups still shown after %1 ms: %2")
                            .arg(timeoutMs)
                            .arg(shown.join(QStringLiteral(", "))));
        }
        QThread::msleep(PollMs);
    }
}

WindowId E2eSession::activeWindow()
{
    QByteArray out;
    if (runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}, &out) != 0)
        return 0;
    return parseWindowId(out);
}

bool E2eSession::activate(WindowId id, int timeoutMs)
{
    // The request goes through the window manager (_NET_ACTIVE_WINDOW), as a
    // click on a taskbar would; success is the X keyboard focus on the window,
    // which is where the key presses below are delivered.
    QDeadlineTimer deadline(timeoutMs);
    // Starts out expired, so the first request goes out at once; after that it is repeated every
    // second until the focus arrives, in case an earlier request had no effect.
    QDeadlineTimer resend(0);
    for (;;) {
        if (resend.hasExpired()) {
            runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QString::number(id)});
            resend.setRemainingTime(1000);
        }
        if (activeWindow() == id)
            return true;
        if (deadline.hasExpired())
            return fail(QStringLiteral("window %1 ('%2') did not get the focus within %3 ms; focus is on %4")
                            .arg(windowName(id), windowTitle(id))
                            .arg(timeoutMs)
                            .arg(windowName(activeWindow())));
        QThread::msleep(PollMs);
    }
}

// --- input ---------------------------------------------------------------------------

bool E2eSession::pressKeys(const QString &keys)
{
    // Key names are separated by blanks and pressed in that order: "ctrl+a Delete" is two presses.
    // A blank as a key has to be written by its name, "space". The keys go to the focused window,
    // so activate() comes first.
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")};
    arguments += keys.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (runTool(QStringLiteral("xdotool"), arguments) != 0)
        return fail(QStringLiteral("xdotool could not press '%1': %2").arg(keys, m_lastError));
    return true;
}

bool E2eSession::typeText(const QString &text)
{
    // The "--" ends the options, so a text that begins with a dash is typed rather than read as a
    // switch.
    if (runTool(QStringLiteral("xdotool"),
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("--"), text})
        != 0)
        return fail(QStringLiteral("xdotool could not type '%1': %2").arg(text, m_lastError));
    return true;
}

// Opens the menu under a fixed point near the window's top left corner, moves sideways by `rights`
// menus (to the left when negative), presses Down `downs` times and then Return. With rights 2 and
// downs 3 that is Right, Right, Down, Down, Down, Return. It succeeds only when no popup is left,
// so an item that opens a submenu ends in a timeout.
bool E2eSession::chooseMenuItem(WindowId main, int rights, int downs)
{
    const QRect window = windowGeometry(main);
    if (window.isNull())
        return fail(QStringLiteral("window %1 is gone").arg(windowName(main)));
    if (!clickAt(window.topLeft() + QPoint(16, 10)))
        return false;
    WindowId menu = waitForPopup();
    if (!menu)
        return fail(QStringLiteral("a click on the menu bar opened no menu"));
    const QString sideways = rights < 0 ? QStringLiteral("Left") : QStringLiteral("Right");
    // One step at a time: the new menu has to be there and the old one gone before the next key,
    // or that key could reach the menu that is closing.
    for (int i = 0; i < qAbs(rights); ++i) {
        if (!pressKeys(sideways))
            return false;
        const WindowId next = waitForPopup(menu);
        if (!next || !waitForWindowGone(menu))
            return fail(QStringLiteral("%1 opened no other menu").arg(sideways));
        menu = next;
    }
    // Sent in a single xdotool run: 2 downs give "Down Down Return".
    QString keys;
    for (int i = 0; i < downs; ++i)
        keys += QStringLiteral("Down ");
    return pressKeys(keys + QStringLiteral("Return")) && waitForNoPopup();
}

// Finds the button by its geometry in the window tree, since the frame's parts are plain windows
// without a usable name, and clicks its centre. The window has to be managed and its title bar on
// the screen.
bool E2eSession::clickCloseBox(WindowId id)
{
    // The window manager reparents the window into a frame; the title bar is
    // the strip of the frame above the window, and with the title layout of
    // our configuration its rightmost square button is the close button.
    QByteArray own;
    if (runTool(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), QString::number(id)}, &own)
        != 0)
        return fail(QStringLiteral("window %1 is gone").arg(windowName(id)));
    static const QRegularExpression parentLine(QStringLiteral(R"(Parent window id:\s*(0x[0-9a-fA-F]+))"));
    const QRegularExpressionMatch parent = parentLine.match(QString::fromUtf8(own));
    static const QRegularExpression rootLine(QStringLiteral(R"(Root window id:\s*(0x[0-9a-fA-F]+))"));
    const QRegularExpressionMatch rootMatch = rootLine.match(QString::fromUtf8(own));
    // A parent equal to the root window means that no frame was put around it, so there is no
    // title bar to search.
    if (!parent.hasMatch() || (rootMatch.hasMatch() && parent.captured(1) == rootMatch.captured(1)))
        return fail(QStringLiteral("window %1 has no window-manager frame").arg(windowName(id)));

    QByteArray frameTree;
    // The tree option lists descendants at every depth, so buttons nested inside the title bar's
    // own window are included, as is the client window.
    if (runTool(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), parent.captured(1)},
                &frameTree)
        != 0)
        return fail(QStringLiteral("the frame of window %1 is gone").arg(windowName(id)));
    const QList<XwinEntry> entries = parseTree(frameTree);
    // The client's top edge on the screen is the lower limit of the title bar; -1 means that it
    // was not found in the tree.
    int clientTop = -1;
    for (const XwinEntry &e : entries) {
        if (e.id == id)
            clientTop = e.y;
    }
    QByteArray frameInfo;
    // The tree lists what is inside the frame but not the frame's own position, so that takes a
    // second query.
    runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), parent.captured(1)}, &frameInfo);
    static const QRegularExpression frameTopLine(QStringLiteral(R"(Absolute upper-left Y:\s*(-?\d+))"));
    const QRegularExpressionMatch frameTop = frameTopLine.match(QString::fromUtf8(frameInfo));
    if (clientTop < 0 || !frameTop.hasMatch())
        return fail(QStringLiteral("cannot read the frame of window %1:\n%2")
                        .arg(windowName(id), QString::fromUtf8(frameTree)));

    // Keeps the rightmost square of at least 8 pixels that lies wholly in the strip. With the
    // frame at y 100 and the client at 122, a 16x16 window at y 103 ends at 119 and fits; of two
    // such windows at x 300 and x 320 the second is taken.
    const XwinEntry *button = nullptr;
    for (const XwinEntry &e : entries) {
        const bool inTitleBar = e.y >= frameTop.captured(1).toInt() && e.y + e.height <= clientTop;
        if (inTitleBar && e.width == e.height && e.width >= 8 && (!button || e.x > button->x))
            button = &e;
    }
    if (!button)
        return fail(QStringLiteral("no close button in the title bar of window %1:\n%2")
                        .arg(windowName(id), QString::fromUtf8(frameTree)));

    const int x = button->x + button->width / 2;
    const int y = button->y + button->height / 2;
    // No --sync: it waits forever when the pointer is already there. The
    // server handles the fake motion before the fake click either way.
    if (runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(x), QString::number(y), QStringLiteral("click"),
                 QStringLiteral("1")})
        != 0)
        return fail(QStringLiteral("could not click the close button at %1,%2: %3").arg(x).arg(y).arg(m_lastError));
    return true;
}

// Takes screen coordinates and X button numbers, 1 for left and 3 for right. Moving and clicking
// in one xdotool run keeps the pointer in place for the click.
bool E2eSession::clickAt(const QPoint &screenPoint, int button)
{
    if (runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(screenPoint.x()), QString::number(screenPoint.y()),
                 QStringLiteral("click"), QString::number(button)})
        != 0)
        return fail(
            QStringLiteral("could not click at %1,%2: %3").arg(screenPoint.x()).arg(screenPoint.y()).arg(m_lastError));
    return true;
}

// Presses the left button at the first point, jumps to the others in turn and lets go at the last.
// Each point is a move of its own, so a test that needs intermediate motion has to list
// intermediate points; a single point is a plain click.
bool E2eSession::dragAlong(const QList<QPoint> &path)
{
    if (path.isEmpty())
        return fail(QStringLiteral("no path to drag along"));
    const auto moveTo = [this](const QPoint &p) {
        return runTool(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())})
            == 0;
    };
    if (!moveTo(path.first())
        || runTool(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QStringLiteral("1")}) != 0)
        return fail(QStringLiteral("could not press the button at %1,%2").arg(path.first().x()).arg(path.first().y()));
    bool ok = true;
    for (qsizetype i = 1; i < path.size() && ok; ++i)
        ok = moveTo(path[i]);
    // Released even after a failed move; a button left down would turn the moves of later steps
    // into a drag.
    const bool released = runTool(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")}) == 0;
    if (!ok || !released)
        return fail(QStringLiteral("could not drag: %1").arg(m_lastError));
    return true;
}

// --- window manager ------------------------------------------------------------------

QStringList E2eSession::windowStates(WindowId id)
{
    return atomList(id, QStringLiteral("_NET_WM_STATE"));
}

QStringList E2eSession::allowedActions(WindowId id)
{
    return atomList(id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
}

// Reads the numbers after the equals sign: "= 3, 0x10" gives 3 and 16, because base 0 lets the
// prefix decide. One part that is not a number empties the whole list, so a caller does not get
// half a property. An unset property has no equals sign and also gives an empty list.
QList<quint32> E2eSession::cardinals(WindowId id, const QString &property)
{
    QByteArray out;
    if (runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), property}, &out) != 0)
        return {};
    const QString text = QString::fromLatin1(out);
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {};
    QList<quint32> values;
    for (const QString &part : text.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const quint32 value = part.trimmed().toUInt(&ok, 0);
        if (!ok)
            return {};
        values << value;
    }
    return values;
}

// Like cardinals(), but keeps the names as text: "= A, B" gives "A" and "B". A property that is
// set but holds nothing leaves a blank part, which is dropped after trimming, so it gives an empty
// list as well.
QStringList E2eSession::atomList(WindowId id, const QString &property)
{
    QByteArray out;
    if (runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), property}, &out) != 0)
        return {};
    const QString text = QString::fromLatin1(out);
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {};
    QStringList atoms = text.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &atom : atoms)
        atom = atom.trimmed();
    atoms.removeAll(QString());
    return atoms;
}

// The property lists managed windows from bottom to top, so the last entry is the topmost. Popups
// are not managed and do not appear.
QList<WindowId> E2eSession::stackingOrder()
{
    QByteArray out;
    if (runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}, &out)
        != 0)
        return {};
    QList<WindowId> order;
    static const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    for (const QRegularExpressionMatch &m : id.globalMatch(QString::fromLatin1(out)))
        order << m.captured(0).toULongLong(nullptr, 16);
    return order;
}

QRect E2eSession::frameGeometry(WindowId id)
{
    const QRect client = windowGeometry(id);
    QByteArray out;
    if (client.isNull()
        || runTool(QStringLiteral("xprop"),
                   {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_FRAME_EXTENTS")}, &out)
            != 0)
        return QRect();
    static const QRegularExpression extents(QStringLiteral(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))"));
    const QRegularExpressionMatch m = extents.match(QString::fromLatin1(out));
    if (!m.hasMatch())
        return QRect();
    // The extents come as left, right, top, bottom, while adjusted() wants left, top, right,
    // bottom, hence the order 1, 3, 2, 4. A 400x300 client at 101,123 with extents 1, 1, 22, 5
    // gives a 402x327 frame at 100,101.
    return client.adjusted(-m.captured(1).toInt(), -m.captured(3).toInt(), m.captured(2).toInt(),
                           m.captured(4).toInt());
}

// --- files ---------------------------------------------------------------------------

bool E2eSession::waitForFileContent(const QString &path, const QByteArray &expected, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray content;
    bool exists = false;
    for (;;) {
        // Opened anew for each look, because a save may put a new file in place of the old one,
        // and an open handle would go on showing the old content. A half-written file is simply
        // not equal yet.
        QFile f(path);
        exists = f.open(QIODevice::ReadOnly);
        content = exists ? f.readAll() : QByteArray();
        // Without the check for existence a missing file would pass for one that is expected to be
        // empty.
        if (exists && content == expected)
            return true;
        if (deadline.hasExpired()) {
            if (!exists)
                return fail(QStringLiteral("%1 does not exist (waited %2 ms)").arg(path).arg(timeoutMs));
            // Shown as hexadecimal and limited to the first 400 bytes, so differences in line ends
            // or byte order marks can be seen.
            return fail(QStringLiteral("%1 holds\n  %2\ninstead of\n  %3")
                            .arg(path, QString::fromLatin1(content.left(400).toHex(' ')),
                                 QString::fromLatin1(expected.left(400).toHex(' '))));
        }
        QThread::msleep(PollMs);
    }
}

// --- diagnostics ---------------------------------------------------------------------

QString E2eSession::artefactDir() const
{
    // The environment variable comes before the built-in folder, and that before the temporary
    // one. Below it lies a folder per test program and one per test name, which keeps pictures of
    // the same name from different tests apart.
    QString base = qEnvironmentVariable("QUENDAL_E2E_ARTEFACTS");
#ifdef QUENDAL_E2E_ARTEFACTS
    if (base.isEmpty())
        base = QStringLiteral(QUENDAL_E2E_ARTEFACTS);
#endif
    if (base.isEmpty())
        base = QDir::tempPath() + QStringLiteral("/quendal-e2e-artefacts");
    return QDir(base).filePath(sanitized(QCoreApplication::applicationName()) + QLatin1Char('/')
                               + sanitized(m_testName));
}

QString E2eSession::screenshot(const QString &name)
{
    // Before a display number is known there is nothing to photograph. The caller sees an empty
    // path for any failure, and the reason, if a tool gave one, is in m_lastError.
    if (m_display.isEmpty())
        return QString();
    const QString dir = artefactDir();
    if (!QDir().mkpath(dir))
        return QString();
    const QString file = QDir(dir).filePath(sanitized(name) + QStringLiteral(".png"));
    QByteArray ignored;
    // Overwriting keeps the file name predictable when an earlier run left a picture of the same
    // name.
    if (runTool(QStringLiteral("scrot"), {QStringLiteral("--overwrite"), file}, &ignored, 10000) != 0)
        return QString();
    return file;
}

bool E2eSession::keepPicture(const QString &name, const char *what)
{
    const QString picture = screenshot(name);
    if (picture.isEmpty())
        return fail(QStringLiteral("could not take the picture"));
    qInfo("picture of %s: %s", what, qPrintable(picture));
    return true;
}

void E2eSession::printDiagnostics()
{
    // The destructor calls this for a failed test, so a call made earlier in the same session
    // would otherwise print the report twice.
    if (m_diagnosticsPrinted)
        return;
    m_diagnosticsPrinted = true;
    // The tools run for the report may store errors of their own, so the error that matters is put
    // aside here and restored at the end.
    const QString saveError = m_lastError;
    QString report;
    report +=
        QStringLiteral("---- e2e diagnostics for %1 (display %2, folder %3)\n").arg(m_testName, m_display, root());
    report += QStringLiteral("last error: %1\n").arg(saveError);
    if (m_program) {
        report += isRunning()
            ? QStringLiteral("program: running, pid %1\n").arg(pid())
            : QStringLiteral("program: ended, exit code %1%2\n")
                  .arg(m_program->exitCode())
                  .arg(m_program->exitStatus() == QProcess::CrashExit ? QStringLiteral(" (crashed)") : QString());
        report += QStringLiteral("program output:\n%1\n").arg(QString::fromUtf8(programOutput().right(4000)));
        // Both queries need a live process: the threads are read from /proc by its id, and the
        // windows are searched by the same id.
        if (isRunning()) {
            report += threadStates(pid());
            report += windowsOfProgram();
        }
    } else {
        report += QStringLiteral("program: not started\n");
    }
    // With the server gone every X tool would fail, so the windows, the focus and the picture are
    // left out, while the logs below are still printed.
    if (!m_display.isEmpty() && m_xvfb && m_xvfb->state() == QProcess::Running) {
        report += QStringLiteral("visible windows:\n");
        const QList<WindowInfo> list = allWindows();
        for (const WindowInfo &w : list)
            report += QStringLiteral("  %1 pid %2 '%3'\n").arg(windowName(w.id)).arg(w.pid).arg(w.title);
        if (list.isEmpty())
            report += QStringLiteral("  none\n");
        report += QStringLiteral("focus: %1\n").arg(windowName(activeWindow()));
        const QString shot = screenshot(QStringLiteral("failure"));
        report +=
            QStringLiteral("screenshot: %1\n").arg(shot.isEmpty() ? QStringLiteral("(could not be taken)") : shot);
    }
    if (m_wm)
        report += !hasEnded(m_wm.get())
            ? QStringLiteral("window manager: running, pid %1\n").arg(m_wm->processId())
            : QStringLiteral("window manager: ended, exit code %1\n").arg(m_wm->exitCode());
    report += QStringLiteral("window manager log:\n%1\n")
                  .arg(tail(QDir(root()).filePath(QStringLiteral("openbox.log")), 1500));
    report += QStringLiteral("X server log:\n%1\n").arg(tail(QDir(root()).filePath(QStringLiteral("xvfb.log")), 1500));
    // Printed line by line, so that each line is a message of its own in the test's output.
    for (const QString &line : report.split(QLatin1Char('\n')))
        qWarning().noquote() << line;
    m_lastError = saveError;
}

} // namespace e2e
