// Settings.ini beside the executable, seen from outside: what a first run
// writes, what a hand-edited file keeps over runs and menu changes, the bounds
// of a maximised or minimised window, the configuration folder when the
// executable's folder refuses writes, and the error box when the file cannot
// be written.
//
// The window manager honours the position the program asks for, so the
// frame's top left corner (the window's Left and Top) and the client area's
// size (Width and Height) are compared exactly with what X reports.

#include "E2eHarness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <unistd.h>

using e2e::caption;
using e2e::E2eSession;
using e2e::readBytes;
using e2e::Untitled;
using e2e::waitUntil;
using e2e::WindowId;
using e2e::writeBytes;

namespace {

const QString MaximizedVert = QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT");
const QString MaximizedHorz = QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ");
const QString Above = QStringLiteral("_NET_WM_STATE_ABOVE");
const QString Hidden = QStringLiteral("_NET_WM_STATE_HIDDEN");
const QSize Screen(1280, 1024); // the harness's Xvfb screen
const QRect DefaultBounds(262, 234, 756, 555);

// A hand-edited file: a comment, non-default bounds and options, a section of
// someone else's between the program's two, and a comment among the options.
const QByteArray HandEdited = "; Quendal, edited by hand\n"
                              "[Position]\n"
                              "Left=300\n"
                              "Width=700\n"
                              "Top=200\n"
                              "Height=500\n"
                              "\n"
                              "[Recent files]\n"
                              "File1=C:\\Docs\\notes.txt\n"
                              "Zoom = 120 \n"
                              "\n"
                              "[Options]\n"
                              "# the status bar takes room\n"
                              "StatusBar=0\n"
                              "FormMagnet=0\n"
                              "StayOnTop=0\n"
                              "WordWrap=0\n"
                              "ReadOnly=1\n";
const QRect HandEditedBounds(300, 200, 700, 500); // frame's top left, client size

// Runs an X client on the session's display; its output, or a null array
// when it failed.
QByteArray runOnDisplay(const E2eSession &s, const QString &program, const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XAUTHORITY"));
    env.insert(QStringLiteral("DISPLAY"), s.display());
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    if (!tool.waitForFinished(5000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished(1000);
        return QByteArray();
    }
    const QByteArray out = tool.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

// The window manager's state atoms of the window (_NET_WM_STATE_ABOVE, ...).
QStringList windowStates(const E2eSession &s, WindowId id)
{
    const QString out = QString::fromLatin1(runOnDisplay(
        s, QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_WM_STATE")}));
    const int equals = out.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {};
    QStringList atoms = out.mid(equals + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString &atom : atoms)
        atom = atom.trimmed();
    atoms.removeAll(QString());
    return atoms;
}

// The window's frame on the screen: its client area grown by the frame
// extents the window manager announces. Null when either is unknown.
QRect frameGeometry(E2eSession &s, WindowId id)
{
    const QRect client = s.windowGeometry(id);
    const QString out = QString::fromLatin1(
        runOnDisplay(s, QStringLiteral("xprop"),
                     {QStringLiteral("-id"), QString::number(id), QStringLiteral("_NET_FRAME_EXTENTS")}));
    static const QRegularExpression extents(QStringLiteral(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))"));
    const QRegularExpressionMatch m = extents.match(out);
    if (client.isNull() || !m.hasMatch())
        return QRect();
    return client.adjusted(-m.captured(1).toInt(), -m.captured(3).toInt(), m.captured(2).toInt(),
                           m.captured(4).toInt());
}

// Left/Top as the program stores them (the frame's corner), Width/Height
// (the client area's size).
QRect storedBoundsOf(E2eSession &s, WindowId id)
{
    const QRect frame = frameGeometry(s, id);
    const QRect client = s.windowGeometry(id);
    if (frame.isNull() || client.isNull())
        return QRect();
    return QRect(frame.topLeft(), client.size());
}

QString describe(const QRect &r)
{
    return QStringLiteral("left %1 top %2 width %3 height %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString settingsPath(const E2eSession &s)
{
    return QDir(s.appDir()).filePath(QStringLiteral("Settings.ini"));
}

// The file's entries in file order as "Section/Key=value", comments and blank
// lines left out.
QStringList entries(const QByteArray &content)
{
    QStringList result;
    QString section;
    for (const QString &raw : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        result << section + QLatin1Char('/') + line.left(equals).trimmed() + QLatin1Char('=')
                + line.mid(equals + 1).trimmed();
    }
    return result;
}

// The nine keys in the order the program writes them.
QStringList programEntries(const QRect &bounds, const QList<int> &options)
{
    QStringList result = {
        QStringLiteral("Position/Left=%1").arg(bounds.x()),
        QStringLiteral("Position/Width=%1").arg(bounds.width()),
        QStringLiteral("Position/Top=%1").arg(bounds.y()),
        QStringLiteral("Position/Height=%1").arg(bounds.height()),
    };
    const char *keys[] = {"StatusBar", "FormMagnet", "StayOnTop", "WordWrap", "ReadOnly"};
    for (int i = 0; i < 5; ++i)
        result << QStringLiteral("Options/%1=%2").arg(QLatin1String(keys[i])).arg(options.value(i));
    return result;
}

// `content` with the values of the given keys replaced; every other byte stays.
QByteArray withValues(const QByteArray &content, const QList<QPair<QByteArray, QByteArray>> &values)
{
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray &line : lines) {
        for (const auto &value : values) {
            if (line.startsWith(value.first + '='))
                line = value.first + '=' + value.second;
        }
    }
    return lines.join('\n');
}

// Makes a file or folder refuse every change (root ignores permissions) and
// lets go of it when the test function ends, whether it passed or not.
class Immutable {
public:
    bool lock(const QString &path)
    {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
            return false;
        m_path = path;
        return true;
    }
    ~Immutable()
    {
        if (!m_path.isEmpty())
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
    }

private:
    QString m_path;
};

// The program's main window once it shows `title` and, if given, holds the
// window-manager state `state`; 0 on timeout.
WindowId waitForMainWindow(E2eSession &s, const QString &state = QString())
{
    WindowId found = 0;
    const bool ok = waitUntil([&] {
        for (const e2e::WindowInfo &w : s.windows()) {
            if (w.title == Untitled && (state.isEmpty() || windowStates(s, w.id).contains(state))) {
                found = w.id;
                return true;
            }
        }
        return false;
    });
    return ok ? found : 0;
}

} // namespace

class TestE2eSettings : public QObject {
    Q_OBJECT

private slots:
    void firstRunWritesDefaults();
    void handEditedFileKeepsItsLines_data();
    void handEditedFileKeepsItsLines();
    void windowStateAtExit_data();
    void windowStateAtExit();
    void unwritableSettings_data();
    void unwritableSettings();
    void settingsThatAreNoFile_data();
    void settingsThatAreNoFile();
};

// No file: the window opens at the default place and size, and nothing is
// written before the exit, which creates the file with both sections and the
// nine keys in their order.
void TestE2eSettings::firstRunWritesDefaults()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString ini = settingsPath(s);
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);

    const QRect bounds = storedBoundsOf(s, main);
    E2E_VERIFY(s, !bounds.isNull());
    QCOMPARE(describe(bounds), describe(DefaultBounds));
    QVERIFY2(!QFile::exists(ini), "the settings file is written only at exit");

    E2E_VERIFY(s, s.exitWithEscape(main));
    QCOMPARE(entries(readBytes(ini)), programEntries(DefaultBounds, {1, 0, 0, 1, 0}));
}

// A hand-edited file is read (the window opens at its bounds), and at exit
// only the values of the nine keys are rewritten: the comments and the other
// section stay byte for byte. An option switched through its menu item is
// written at exit, and the next run reads it back (it writes the same file
// again, and a visible state such as stay on top is there from the start).
void TestE2eSettings::handEditedFileKeepsItsLines_data()
{
    QTest::addColumn<int>("rights"); // menu titles to the right of "Файл"; -1: no menu
    QTest::addColumn<int>("downs");  // item below the first one
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value"); // written after the switch
    QTest::addColumn<QString>("state");    // window-manager state the option shows

    QTest::addRow("no change") << -1 << 0 << QByteArray() << QByteArray() << QString();
    QTest::addRow("Формат, Перенос по словам") << 2 << 0 << QByteArray("WordWrap") << QByteArray("1") << QString();
    QTest::addRow("Формат, Только чтение") << 2 << 1 << QByteArray("ReadOnly") << QByteArray("0") << QString();
    // "Вид" starts with " Новое окно"; the check items follow the separator.
    QTest::addRow("Вид, Строка состояния") << 3 << 1 << QByteArray("StatusBar") << QByteArray("1") << QString();
    QTest::addRow("Вид, Поверх всех окон") << 3 << 2 << QByteArray("StayOnTop") << QByteArray("1") << Above;
    QTest::addRow("Вид, Липкие окошки") << 3 << 3 << QByteArray("FormMagnet") << QByteArray("1") << QString();
}

void TestE2eSettings::handEditedFileKeepsItsLines()
{
    QFETCH(int, rights);
    QFETCH(int, downs);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QString, state);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString ini = settingsPath(s);
    QVERIFY(writeBytes(ini, HandEdited));

    E2E_VERIFY(s, s.start());
    WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    QCOMPARE(describe(storedBoundsOf(s, main)), describe(HandEditedBounds));
    if (!state.isEmpty())
        QVERIFY2(!windowStates(s, main).contains(state), qPrintable(state + QStringLiteral(" before the switch")));
    E2E_VERIFY(s, s.activate(main));
    if (rights >= 0) {
        E2E_VERIFY(s, s.chooseMenuItem(main, rights, downs));
        // Stay on top rebuilds the window; wait for the one that shows it.
        main = waitForMainWindow(s, state);
        QVERIFY2(main,
                 qPrintable(
                     QStringLiteral("no main window with state '%1' after the switch; %2").arg(state, s.lastError())));
    }
    E2E_VERIFY(s, s.exitWithEscape(main));

    const QByteArray expected = key.isEmpty() ? HandEdited : withValues(HandEdited, {{key, value}});
    const QByteArray written = readBytes(ini);
    QCOMPARE(written, expected);

    // The next run reads what was written and writes it back unchanged.
    E2E_VERIFY(s, s.start());
    main = waitForMainWindow(s, state);
    QVERIFY2(
        main,
        qPrintable(QStringLiteral("no main window with state '%1' at the next start; %2").arg(state, s.lastError())));
    QCOMPARE(describe(storedBoundsOf(s, main)), describe(HandEditedBounds));
    E2E_VERIFY(s, s.exitWithEscape(main));
    QCOMPARE(readBytes(ini), expected);
}

// The window's state at exit, set through the window manager. Maximised, it
// stores the bounds it occupies (the whole screen, less the title bar);
// minimised, the bounds it had before (it cannot take Esc then, so the
// window manager closes it). Either way the next run opens a normal window
// with the stored bounds.
void TestE2eSettings::windowStateAtExit_data()
{
    QTest::addColumn<bool>("maximise");      // else minimise
    QTest::addColumn<QStringList>("states"); // _NET_WM_STATE atoms that show it

    QTest::addRow("maximised") << true << QStringList{MaximizedVert, MaximizedHorz};
    QTest::addRow("minimised") << false << QStringList{Hidden};
}

void TestE2eSettings::windowStateAtExit()
{
    QFETCH(bool, maximise);
    QFETCH(QStringList, states);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString ini = settingsPath(s);
    E2E_VERIFY(s, s.start());
    WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    const QRect normal = storedBoundsOf(s, main);
    QCOMPARE(describe(normal), describe(DefaultBounds));

    const QString id = QString::number(main);
    const QByteArray changed = maximise
        ? runOnDisplay(s, QStringLiteral("wmctrl"),
                       {QStringLiteral("-i"), QStringLiteral("-r"), id, QStringLiteral("-b"),
                        QStringLiteral("add,maximized_vert,maximized_horz")})
        : runOnDisplay(s, QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), id});
    QVERIFY2(!changed.isNull(), "the window manager was not asked");
    const bool reached = waitUntil([&] {
        const QStringList now = windowStates(s, main);
        for (const QString &state : states) {
            if (!now.contains(state))
                return false;
        }
        return maximise ? frameGeometry(s, main) == QRect(QPoint(0, 0), Screen) : !s.isWindowVisible(main);
    });
    QVERIFY2(reached,
             qPrintable(QStringLiteral("window state not reached: frame %1, states %2")
                            .arg(describe(frameGeometry(s, main)), windowStates(s, main).join(QLatin1Char(' ')))));

    QRect expected = normal;
    if (maximise) {
        expected = storedBoundsOf(s, main);
        QCOMPARE(expected.width(), Screen.width());
        QVERIFY2(expected.height() > Screen.height() - 60, qPrintable(describe(expected)));
        E2E_VERIFY(s, s.exitWithEscape(main));
    } else {
        QVERIFY(!runOnDisplay(s, QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), id}).isNull());
        E2E_VERIFY(s, s.waitForCleanExit());
    }
    QCOMPARE(entries(readBytes(ini)), programEntries(expected, {1, 0, 0, 1, 0}));

    E2E_VERIFY(s, s.start());
    main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    QCOMPARE(describe(storedBoundsOf(s, main)), describe(expected));
    const QStringList now = windowStates(s, main);
    for (const QString &state : states)
        QVERIFY2(!now.contains(state), qPrintable(now.join(QLatin1Char(' '))));
    E2E_VERIFY(s, s.exitWithEscape(main));
}

// A folder beside the executable that refuses writes sends the settings to
// the user's configuration folder ($XDG_CONFIG_HOME/Quendal, made at exit):
// no box, and a file beside the executable is neither read nor touched.
// When Settings.ini cannot be written where it lives (the file refuses
// writes, or the configuration folder cannot be made), Esc still ends the
// program: the main window goes, then an error box titled "Quendal" comes up
// (its text names the file; see the picture "error-box"), Return closes it
// and the program ends with 0. No file is changed and no stray file stays.
void TestE2eSettings::unwritableSettings_data()
{
    QTest::addColumn<bool>("withFile");   // a hand-edited file is beside the executable before the start
    QTest::addColumn<bool>("lockFolder"); // the executable's folder refuses writes, else the file itself does
    QTest::addColumn<bool>("lockConfig"); // the configuration folder cannot be made either

    QTest::addRow("file refuses writes") << true << false << false;
    QTest::addRow("folder refuses writes, no file") << false << true << false;
    QTest::addRow("folder refuses writes, file kept") << true << true << false;
    QTest::addRow("folder and configuration folder refuse writes") << false << true << true;
}

void TestE2eSettings::unwritableSettings()
{
    QFETCH(bool, withFile);
    QFETCH(bool, lockFolder);
    QFETCH(bool, lockConfig);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString ini = settingsPath(s);
    const QString configFolder = QDir(s.root()).filePath(QStringLiteral(".config"));
    const QString configIni = QDir(configFolder).filePath(QStringLiteral("Quendal/Settings.ini"));
    if (withFile)
        QVERIFY(writeBytes(ini, HandEdited));
    if (lockConfig)
        QVERIFY(QDir().mkpath(configFolder));
    const QStringList filesBefore = QDir(s.appDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    Immutable locked, lockedConfig; // let go before the session removes its folder
    QVERIFY2(locked.lock(lockFolder ? s.appDir() : ini), "chattr +i failed");
    if (lockConfig)
        QVERIFY2(lockedConfig.lock(configFolder), "chattr +i failed");
    const bool errorBox = !lockFolder || lockConfig;

    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    QCOMPARE(describe(storedBoundsOf(s, main)), describe(withFile && !lockFolder ? HandEditedBounds : DefaultBounds));
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));

    // The box may come only after the main window has gone.
    WindowId box = 0;
    bool boxWithMain = false;
    const bool settled = waitUntil([&] {
        for (const e2e::WindowInfo &w : s.windows()) {
            if (w.title == QLatin1String("Quendal")) {
                box = w.id;
                boxWithMain = s.isWindowVisible(main);
                return true;
            }
        }
        return !s.isRunning();
    });
    QVERIFY2(settled, "the program neither ended nor showed an error box");
    if (errorBox) {
        QVERIFY2(box, "no error box; the program ended");
        QVERIFY2(!boxWithMain, "the error box came up while the main window was still shown");
        E2E_VERIFY(s, s.waitForWindowGone(main, 0));
        qInfo("picture of the error box: %s", qPrintable(s.screenshot(QStringLiteral("error-box"))));
        E2E_VERIFY(s, s.activate(box));
        E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    } else if (box) {
        QFAIL(
            qPrintable(QStringLiteral("an error box came up (see %1)").arg(s.screenshot(QStringLiteral("error-box")))));
    }
    E2E_VERIFY(s, s.waitForCleanExit());

    QCOMPARE(QFile::exists(ini), withFile);
    if (withFile)
        QCOMPARE(readBytes(ini), HandEdited);
    QCOMPARE(QDir(s.appDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), filesBefore);
    if (lockFolder && !lockConfig)
        QCOMPARE(entries(readBytes(configIni)), programEntries(DefaultBounds, {1, 0, 0, 1, 0}));
    else
        QVERIFY(!QFile::exists(configIni));
}

// A Settings.ini that is no file to read (a FIFO, a link to /dev/zero)
// holds up nothing: the window comes with the default bounds, Esc brings the
// error box naming the file, and the program ends with 0, the node as it was.
void TestE2eSettings::settingsThatAreNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("FIFO") << "fifo";
    QTest::addRow("link to /dev/zero") << "link to zero";
}

void TestE2eSettings::settingsThatAreNoFile()
{
    QFETCH(QString, kind);
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QByteArray ini = QFile::encodeName(settingsPath(s));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(ini.constData(), 0600), 0);
    else
        QCOMPARE(::symlink("/dev/zero", ini.constData()), 0);

    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    QCOMPARE(describe(storedBoundsOf(s, main)), describe(DefaultBounds));
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    WindowId box = 0;
    QVERIFY2(waitUntil([&] {
                 for (const e2e::WindowInfo &w : s.windows())
                     if (w.title == QLatin1String("Quendal"))
                         box = w.id;
                 return box != 0 || !s.isRunning();
             }),
             "the program neither ended nor showed an error box");
    QVERIFY2(box, "no error box; the program ended");
    E2E_VERIFY(s, s.activate(box));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForCleanExit());
    struct stat st;
    QCOMPARE(::lstat(ini.constData(), &st), 0);
    QVERIFY(kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
}

QTEST_GUILESS_MAIN(TestE2eSettings)
#include "tst_e2e_settings.moc"
