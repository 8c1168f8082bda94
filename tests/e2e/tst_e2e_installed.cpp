// The installed program, seen from outside. Installed into a throw-away
// prefix whose bin/ the user may not write (as /usr/bin), it is run as an
// ordinary user with a home of its own: it keeps Settings.ini in that user's
// configuration folder, reads it back at the next start, and ends without an
// error box. Launched through its desktop entry, as a file manager's "Open
// with" does, it opens a file whose name holds blanks and Cyrillic letters.

#include "E2eHarness.h"
#include "InstallPrefix.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtTest/QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

using e2e::caption;
using e2e::E2eSession;
using e2e::readBytes;
using e2e::Untitled;
using e2e::waitUntil;
using e2e::WindowId;
using e2e::writeBytes;

namespace {

constexpr uint Nobody = 65534;

bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class TestE2eInstalled : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<InstallPrefix> m_prefix;

    QString installedExecutable() const { return m_prefix->path(QStringLiteral("bin/quendal")); }

    // Under root the session's folder (the program's HOME) goes to the
    // unprivileged user that runs the program.
    bool prepareHome(E2eSession &s)
    {
        return ::geteuid() != 0
            || QProcess::execute(QStringLiteral("chown"),
                                 {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(Nobody), s.root()})
            == 0;
    }

    // Starts `command` in the session with XDG_CONFIG_HOME unset (so the
    // configuration folder is ~/.config), the prefix's bin/ first on PATH, and
    // under root as the unprivileged user. Every step execs the next, so the
    // session's process is the last program of the command.
    bool startAsUser(E2eSession &s, const QStringList &command)
    {
        QStringList arguments = {
            QStringLiteral("-u"), QStringLiteral("XDG_CONFIG_HOME"),
            QStringLiteral("PATH=%1:%2").arg(m_prefix->path(QStringLiteral("bin")), qEnvironmentVariable("PATH"))};
        if (::geteuid() == 0)
            arguments << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(Nobody)
                      << QStringLiteral("--regid=%1").arg(Nobody) << QStringLiteral("--clear-groups");
        return s.startCommand(QStringLiteral("env"), arguments + command);
    }

    // Closes the main window with its close box and waits for the program to
    // end; what went wrong instead (an error box "Quendal" came up), or empty.
    QString closeWithoutErrorBox(E2eSession &s, WindowId main, int *exitCode)
    {
        if (!s.clickCloseBox(main))
            return s.lastError();
        bool errorBox = false;
        waitUntil([&] {
            for (const e2e::WindowInfo &w : s.windows()) {
                if (w.title == QLatin1String("Quendal"))
                    errorBox = true;
            }
            return errorBox || !s.isRunning();
        });
        if (errorBox)
            return QStringLiteral("an error box came up at exit (see the picture \"error-box\": %1)")
                .arg(s.screenshot(QStringLiteral("error-box")));
        return s.waitForExit(exitCode) ? QString() : s.lastError();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_prefix = std::make_unique<InstallPrefix>();
        QVERIFY2(m_prefix->isValid(), qPrintable(m_prefix->error()));
        // Not run as root, the user owns the prefix: bin/ is made read-only
        // the ordinary way instead.
        if (::geteuid() != 0)
            QVERIFY(QFile::setPermissions(m_prefix->path(QStringLiteral("bin")),
                                          QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther));
    }

    void cleanupTestCase()
    {
        if (m_prefix && ::geteuid() != 0)
            QFile::setPermissions(m_prefix->path(QStringLiteral("bin")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // First run: nothing beside the executable, ~/.config/Quendal/Settings.ini
    // made at exit. Second run: the hand-changed size is read back, the
    // user's own line kept, and the file written again without a box.
    void settingsInTheConfigurationFolder()
    {
        E2eSession s(installedExecutable());
        E2E_VERIFY(s, s.isReady());
        QVERIFY(prepareHome(s));
        const QString ini = QDir(s.root()).filePath(QStringLiteral(".config/Quendal/Settings.ini"));
        const QString besideExecutable = m_prefix->path(QStringLiteral("bin/Settings.ini"));

        E2E_VERIFY(s, startAsUser(s, {installedExecutable()}));
        WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
        E2E_VERIFY(s, main);
        int exitCode = -1;
        QString problem = closeWithoutErrorBox(s, main, &exitCode);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(exitCode, 0);
        QVERIFY2(QFile::exists(ini), qPrintable(s.programOutput()));
        QVERIFY(!QFile::exists(besideExecutable));
        if (::geteuid() == 0)
            QCOMPARE(QFileInfo(ini).ownerId(), Nobody);
        const QByteArray first = readBytes(ini);
        QVERIFY2(first.startsWith("[Position]\nLeft=") && first.contains("\nWidth=756\n")
                     && first.contains("\n[Options]\nStatusBar=1\nFormMagnet=0\nStayOnTop=0\nWordWrap=1\nReadOnly=0\n"),
                 first.constData());

        QByteArray edited = "; mine\n" + first;
        edited.replace("\nWidth=756\n", "\nWidth=800\n");
        edited.replace("\nHeight=555\n", "\nHeight=400\n");
        QVERIFY(writeBytes(ini, edited));

        E2E_VERIFY(s, startAsUser(s, {installedExecutable()}));
        main = s.waitForWindow(E2eSession::titleIs(Untitled));
        E2E_VERIFY(s, main);
        QCOMPARE(s.windowGeometry(main).size(), QSize(800, 400));
        problem = closeWithoutErrorBox(s, main, &exitCode);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(exitCode, 0);
        const QByteArray second = readBytes(ini);
        QVERIFY2(second.startsWith("; mine\n[Position]\n") && second.contains("\nWidth=800\n")
                     && second.contains("\nHeight=400\n"),
                 second.constData());
        QVERIFY(!QFile::exists(besideExecutable));
    }

    // `gio launch` reads the installed entry and runs its Exec line with the
    // file for %f, as a file manager does.
    void desktopLaunchOpensTheFile()
    {
        E2eSession s(installedExecutable());
        E2E_VERIFY(s, s.isReady());
        const QString name = QStringLiteral("Мои заметки от 1 мая.txt");
        const QString file = s.writeFile(name, "Привет\n");
        E2E_VERIFY(s, !file.isEmpty());
        QVERIFY(prepareHome(s));

        E2E_VERIFY(
            s,
            startAsUser(s,
                        {QStringLiteral("gio"), QStringLiteral("launch"),
                         m_prefix->path(QStringLiteral("share/applications/org.quendal.Quendal.desktop")), file}));
        // gio starts the editor as a process of its own and ends.
        WindowId main = 0;
        qint64 editor = 0;
        const bool shown = waitUntil([&] {
            for (const e2e::WindowInfo &w : s.allWindows()) {
                if (w.title == caption(name)) {
                    main = w.id;
                    editor = w.pid;
                    return true;
                }
            }
            return false;
        });
        int gioExit = -1;
        E2E_VERIFY(s, s.waitForExit(&gioExit));
        QVERIFY2(shown,
                 qPrintable(QStringLiteral("no window titled \"%1\"; gio said: %2")
                                .arg(caption(name), QString::fromUtf8(s.programOutput()))));
        QCOMPARE(gioExit, 0);

        // The editor is not the session's process: close it by hand.
        E2E_VERIFY(s, s.clickCloseBox(main));
        E2E_VERIFY(s, s.waitForWindowGone(main));
        const bool ended = waitUntil([&] { return !processAlive(editor); });
        if (!ended)
            ::kill(pid_t(editor), SIGKILL);
        QVERIFY2(ended, "the launched editor did not end after its window was closed");
        QCOMPARE(readBytes(file), QByteArray("Привет\n"));
    }
};

QTEST_GUILESS_MAIN(TestE2eInstalled)
#include "tst_e2e_installed.moc"
