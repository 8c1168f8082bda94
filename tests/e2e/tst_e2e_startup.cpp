// Start-up and closing of the real program: the file named on the command
// line, the caption, typing, and the close box with the save question.

#include "E2eHarness.h"

#include <QtTest/QtTest>

#include <fcntl.h>
#include <unistd.h>

using e2e::caption;
using e2e::E2eSession;
using e2e::Untitled;
using e2e::WindowId;

namespace {

const QString AnyMainWindow = QStringLiteral(" - Quendal$");

} // namespace

class TestE2eStartup : public QObject {
    Q_OBJECT

private slots:
    void closeBoxAsksAboutUnsavedChanges();
    void commandLine_data();
    void commandLine();
    void nameNotInTheSystemsEncoding();
    void startsWithoutASessionBus();
    void windowManagerSlowToFinishItsStart();
};

// Typing into a document loaded from the command line leaves the caption
// alone; the close box then asks whether to save. Cancel keeps the window and
// the unsaved changes (a second close asks again); No ends the program with
// exit code 0 and leaves the file as it was.
void TestE2eStartup::closeBoxAsksAboutUnsavedChanges()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QByteArray text = "First line\nSecond line\n";
    const QString notes = s.writeFile(QStringLiteral("notes.txt"), text);
    E2E_VERIFY(s, !notes.isEmpty());
    E2E_VERIFY(s, s.start({notes}));

    const QString caption = QStringLiteral("notes.txt - Quendal");
    const WindowId main = s.waitForWindow(QRegularExpression(AnyMainWindow));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.waitForTitle(main, caption));
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("abc")));

    E2E_VERIFY(s, s.clickCloseBox(main));
    WindowId confirm = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Confirm")));
    E2E_VERIFY(s, confirm);
    // The question proves the typing reached the document; the caption is unchanged.
    QCOMPARE(s.windowTitle(main), caption);
    E2E_VERIFY(s, s.activate(confirm));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(confirm));
    QVERIFY2(s.isRunning(), "Cancel must keep the program running");
    QVERIFY(s.isWindowVisible(main));

    E2E_VERIFY(s, s.clickCloseBox(main));
    confirm = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Confirm")));
    E2E_VERIFY(s, confirm);
    E2E_VERIFY(s, s.activate(confirm));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("n")));

    E2E_VERIFY(s, s.waitForCleanExit());
    E2E_VERIFY(s, s.waitForFileContent(notes, text, 0));
}

// The command line as a shell splits it. The program runs in the folder that
// holds the files, so relative names work; %W stands for that folder's path.
// A name ending in "/" in `files` is made as a folder.
void TestE2eStartup::commandLine_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("caption");

    const QString notes = QStringLiteral("notes.txt");
    const QString blanks = QStringLiteral("my notes.txt");

    QTest::addRow("no arguments") << QStringList{notes} << QString() << Untitled;
    QTest::addRow("existing file, relative name")
        << QStringList{notes} << notes << QStringLiteral("notes.txt - Quendal");
    QTest::addRow("quoted path with blanks") << QStringList{blanks, notes} << QStringLiteral("\"%W/my notes.txt\"")
                                             << QStringLiteral("my notes.txt - Quendal");
    // Unquoted, the shell passes "%W/my" and "notes.txt": the first names no
    // file, and the second, though it exists, is never looked at.
    QTest::addRow("same path unquoted is cut at the blank")
        << QStringList{blanks, notes} << QStringLiteral("%W/my notes.txt") << Untitled;
    QTest::addRow("unquoted path whose first word is a file")
        << QStringList{blanks, QStringLiteral("my")} << QStringLiteral("%W/my notes.txt")
        << QStringLiteral("my - Quendal");
    QTest::addRow("missing file") << QStringList{notes} << QStringLiteral("%W/missing.txt") << Untitled;
    QTest::addRow("folder") << QStringList{QStringLiteral("folder.txt/")} << QStringLiteral("%W/folder.txt")
                            << Untitled;
    QTest::addRow("extra arguments are ignored")
        << QStringList{notes, QStringLiteral("other.txt")} << QStringLiteral("notes.txt other.txt")
        << QStringLiteral("notes.txt - Quendal");
    QTest::addRow("only the first argument is tried")
        << QStringList{notes} << QStringLiteral("missing.txt notes.txt") << Untitled;
    // Qt reads options of these names; a file of that name is the program's.
    QTest::addRow("file named like Qt's -reverse")
        << QStringList{QStringLiteral("-reverse")} << QStringLiteral("-reverse")
        << QStringLiteral("-reverse - Quendal");
    QTest::addRow("file named like Qt's -style")
        << QStringList{QStringLiteral("-style")} << QStringLiteral("-style") << QStringLiteral("-style - Quendal");
    QTest::addRow("Qt's -reverse, no such file") << QStringList{notes} << QStringLiteral("-reverse") << Untitled;
}

// Each case shows its caption and keeps it (a late load would change it),
// and, with nothing typed, the close box ends the program at once with 0.
void TestE2eStartup::commandLine()
{
    QFETCH(QStringList, files);
    QFETCH(QString, arguments);
    QFETCH(QString, caption);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    for (const QString &name : files) {
        if (name.endsWith(QLatin1Char('/')))
            E2E_VERIFY(s, !s.makeFolder(name).isEmpty());
        else
            E2E_VERIFY(s, !s.writeFile(name, "text of " + name.toUtf8() + "\n").isEmpty());
    }
    E2E_VERIFY(s, s.startShell(arguments.replace(QStringLiteral("%W"), s.workDir())));

    const WindowId main = s.waitForWindow(QRegularExpression(AnyMainWindow));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.waitForTitle(main, caption, 5000));
    E2E_VERIFY(s, s.titleStays(main, caption, 500));

    E2E_VERIFY(s, s.clickCloseBox(main));
    E2E_VERIFY(s, s.waitForCleanExit());
}

// A name whose bytes are not valid UTF-8 cannot be held as the document's
// name: the program says so in the error box, and starts untitled.
void TestE2eStartup::nameNotInTheSystemsEncoding()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QByteArray name = QFile::encodeName(s.workDir()) + "/caf\xE9.txt";
    const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, "text\n", 5) == 5);
    ::close(fd);
    E2E_VERIFY(s, s.startShell(QStringLiteral("\"$(printf 'caf\\351.txt')\"")));

    const WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    E2E_VERIFY(s, s.activate(box));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForWindowGone(box));
    const WindowId main = s.waitForWindow(QRegularExpression(AnyMainWindow));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.titleStays(main, Untitled, 500));

    E2E_VERIFY(s, s.clickCloseBox(main));
    E2E_VERIFY(s, s.waitForCleanExit());
}

// Without a session bus, nothing before the window waits for one to be
// started: the D-Bus library's way of starting one for the display (running
// dbus-launch, here one that never answers) is never taken.
void TestE2eStartup::startsWithoutASessionBus()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString bin = s.makeFolder(QStringLiteral("bin"));
    E2E_VERIFY(s, !bin.isEmpty());
    const QString ran = s.path(QStringLiteral("dbus-launch-ran"));
    const QString launcher = s.writeFile(QStringLiteral("bin/dbus-launch"),
                                         "#!/bin/sh\ntouch '" + ran.toUtf8() + "'\nexec sleep 120\n");
    QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    s.setProgramVariable(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    const QString file = s.writeFile(QStringLiteral("note.txt"), "a note\n");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(QStringLiteral("note.txt - Quendal")));
    E2E_VERIFY(s, main);
    QVERIFY2(!QFileInfo::exists(ran), "the program ran dbus-launch");
    E2E_VERIFY(s, s.clickCloseBox(main));
    E2E_VERIFY(s, s.waitForCleanExit());
}

// openbox announces itself on the screen before it can handle a window, and
// a window asked for in between stayed unmapped with nothing wrong in the
// program: the session is ready only once openbox's start has finished.
// Here openbox is slow in between. Just after its announcement it runs
// `dcop` (to tell a KDE splash screen); this one stops it for 3 s. The
// program's window still shows.
void TestE2eStartup::windowManagerSlowToFinishItsStart()
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString held = bin.filePath(QStringLiteral("held"));
    const QString dcop = bin.filePath(QStringLiteral("dcop"));
    QVERIFY(e2e::writeBytes(dcop, "#!/bin/sh\nkill -STOP $PPID\ntouch '" + QFile::encodeName(held)
                                      + "'\nsleep 3\nkill -CONT $PPID\n"));
    QVERIFY(QFile::setPermissions(dcop, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The window manager inherits the test's PATH; the program does not get it.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    E2eSession s;
    qputenv("PATH", path);
    E2E_VERIFY(s, s.isReady());
    QVERIFY2(e2e::waitUntil([&] { return QFileInfo::exists(held); }, 5000),
             "openbox ran no dcop when it announced itself");

    const QString file = s.writeFile(QStringLiteral("note.txt"), "a note\n");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(QStringLiteral("note.txt - Quendal")));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.clickCloseBox(main));
    E2E_VERIFY(s, s.waitForCleanExit());
}

QTEST_GUILESS_MAIN(TestE2eStartup)
#include "tst_e2e_startup.moc"
