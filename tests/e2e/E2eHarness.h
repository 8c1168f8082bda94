#pragma once
// Drives the real quendal executable from outside, as a person at the
// keyboard would: each session owns a private X server (Xvfb) with a real
// window manager (openbox) on it, a temporary folder with its own copy of the
// executable, and the program's process. Windows are found, focused, typed
// into and closed through xdotool and the window manager, and every wait is
// bounded by a deadline.
//
// Typical use in a test function:
//
//     E2eSession s;
//     E2E_VERIFY(s, s.isReady());
//     E2E_VERIFY(s, s.start({s.path("notes.txt")}));
//     const WindowId w = s.waitForWindow(s.titleIs("notes.txt - Quendal"));
//     E2E_VERIFY(s, w);
//
// When the test function fails while a session is alive, the session prints
// the program's output and the list of windows and saves a screenshot into
// the artefact folder (see README.md) before it shuts everything down.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <memory>

class QProcess;

namespace e2e {

// The main window's caption for a document file name, and for a new document.
inline QString caption(const QString &fileName)
{
    return fileName + QStringLiteral(" - Quendal");
}
inline const QString Untitled = caption(QStringLiteral("Без имени.txt"));

using WindowId = quint64; // an X window id; 0 means "none"

// Default deadlines, generous for a loaded 2-core machine; waits end as soon
// as their condition holds, so passing tests never wait this long.
constexpr int WindowTimeoutMs = 30000;
constexpr int ExitTimeoutMs = 20000;
constexpr int FileTimeoutMs = 20000;

// Polls the condition every 50 ms until it holds (true) or the deadline
// passes (false), for states the harness has no dedicated wait for.
template<typename Condition>
bool waitUntil(Condition condition, int timeoutMs = WindowTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

// The file's bytes; empty when it cannot be read.
QByteArray readBytes(const QString &path);
// Replaces the file's content with these bytes; false when that fails.
bool writeBytes(const QString &path, const QByteArray &content);

struct WindowInfo {
    WindowId id = 0;
    qint64 pid = 0;
    QString title;
};

class E2eSession {
public:
    // Makes the temporary folder, copies the executable into it and starts the
    // X server and the window manager. Check isReady() before use.
    explicit E2eSession(const QString &programFile = QString());
    ~E2eSession();

    E2eSession(const E2eSession &) = delete;
    E2eSession &operator=(const E2eSession &) = delete;

    bool isReady() const { return m_ready; }
    // What the last failed call ran into, for QVERIFY2 (see E2E_VERIFY).
    const QString &lastError() const { return m_lastError; }

    // --- folders -----------------------------------------------------------
    QString root() const;    // the session's temporary folder; also HOME
    QString appDir() const;  // holds the copied executable (and Settings.ini)
    QString workDir() const; // default working directory of the program
    QString executable() const;
    QString path(const QString &relative) const; // relative to workDir()
    // Writes a file under workDir() (folders made as needed); returns its path.
    QString writeFile(const QString &relative, const QByteArray &content);
    QString makeFolder(const QString &relative);
    QString display() const { return m_display; } // e.g. ":3"

    // --- the program -------------------------------------------------------
    // Sets (or, with a null value, removes) a variable of the program's
    // environment for the next start, e.g. LANG for a Russian desktop.
    void setProgramVariable(const QString &name, const QString &value);
    // The environment the program starts with, for helpers run beside it.
    QProcessEnvironment programEnvironment() const;
    // Starts the copied executable with these arguments, no shell involved.
    bool start(const QStringList &arguments = {}, const QString &workingDirectory = QString());
    // Starts it as `sh -c "exec <executable> <shellArguments>"`, so the
    // shell's own quoting and word splitting apply to shellArguments.
    bool startShell(const QString &shellArguments, const QString &workingDirectory = QString());
    // Starts any program in the program's place (with the session's display,
    // environment and output file), for example a wrapper that execs the
    // editor as another user. Windows are found by this process's id, so a
    // wrapper must exec rather than fork.
    bool startCommand(const QString &program, const QStringList &arguments,
                      const QString &workingDirectory = QString());
    qint64 pid() const;
    bool isRunning() const;
    // Waits for the program to end; false on timeout (the program is left running).
    bool waitForExit(int *exitCode, int timeoutMs = ExitTimeoutMs);
    // Waits for the program to end with exit code 0; false on timeout or on
    // any other end, which lastError() names.
    bool waitForCleanExit(int timeoutMs = ExitTimeoutMs);
    // Activates the main window and presses Esc, which closes it when nothing
    // is left unsaved, then waits for the program to end with exit code 0.
    bool exitWithEscape(WindowId main);
    // Everything the program wrote to stderr and stdout so far.
    QByteArray programOutput() const;

    // --- windows -----------------------------------------------------------
    // Visible top-level windows of the program (or of the given process).
    QList<WindowInfo> windows(qint64 pid = -1);
    QList<WindowInfo> allWindows(); // every visible named window on the display
    // Waits for a window with this title of another process than the
    // session's own (another instance); an empty WindowInfo on timeout.
    WindowInfo waitForOtherInstance(const QString &title);
    QString windowTitle(WindowId id);
    static QRegularExpression titleIs(const QString &exactTitle);
    // Waits for a visible window of the program whose title matches; 0 on timeout.
    WindowId waitForWindow(const QRegularExpression &title, int timeoutMs = WindowTimeoutMs);
    bool waitForTitle(WindowId id, const QString &title, int timeoutMs = WindowTimeoutMs);
    // True when the title equals `title` throughout `durationMs`.
    bool titleStays(WindowId id, const QString &title, int durationMs);
    bool waitForWindowGone(WindowId id, int timeoutMs = WindowTimeoutMs);
    bool isWindowVisible(WindowId id);
    // The window's own area (without the window manager's frame) in screen
    // coordinates; a null rectangle when the window is gone.
    QRect windowGeometry(WindowId id);

    // Popups are the program's visible override-redirect windows: open menus,
    // completion lists, tooltips. They have no frame and never hold the focus,
    // but while one is open Qt sends it every key press and click.
    QList<WindowInfo> popups();
    // Waits for a popup other than `other` (0: any popup); 0 on timeout.
    WindowId waitForPopup(WindowId other = 0, int timeoutMs = WindowTimeoutMs);
    // Waits until the program shows no popup.
    bool waitForNoPopup(int timeoutMs = WindowTimeoutMs);
    // Asks the window manager to activate the window and waits until the
    // window holds the keyboard focus.
    bool activate(WindowId id, int timeoutMs = WindowTimeoutMs);

    // --- input (real XTEST events, delivered to the focused window) ---------
    // Keys in xdotool's notation, blank-separated: "ctrl+s", "alt+n", "Escape".
    bool pressKeys(const QString &keys);
    bool typeText(const QString &text);
    // Chooses a menu item as a user does: a click on the menu bar's first
    // title ("Файл", at the window's top left corner) opens its menu; Right
    // then moves `rights` menus on (Left for a negative count), each opening
    // with its first item active; Down moves `downs` items on (separators are
    // skipped) and Return chooses. Waits until the menu is closed.
    bool chooseMenuItem(WindowId main, int rights, int downs);
    // Clicks the close button in the window manager's title bar of the window.
    bool clickCloseBox(WindowId id);
    // Moves the pointer to this point of the screen and clicks there.
    bool clickAt(const QPoint &screenPoint, int button = 1);
    // Presses the left button at the first point, moves the pointer through
    // the others and releases it at the last one.
    bool dragAlong(const QList<QPoint> &path);

    // --- window manager ------------------------------------------------------
    // The window manager's state atoms of the window (_NET_WM_STATE_ABOVE, ...).
    QStringList windowStates(WindowId id);
    // What the window manager lets the user do with the window
    // (_NET_WM_ACTION_MINIMIZE, _NET_WM_ACTION_MAXIMIZE_HORZ, ...).
    QStringList allowedActions(WindowId id);
    // A window property holding numbers (_MOTIF_WM_HINTS, ...); empty when
    // the window has none.
    QList<quint32> cardinals(WindowId id, const QString &property);
    // The client windows from the bottom of the stack to its top, as the
    // window manager lists them (_NET_CLIENT_LIST_STACKING).
    QList<WindowId> stackingOrder();
    // The window's frame: its own area grown by the frame extents the window
    // manager announces; null when either is unknown.
    QRect frameGeometry(WindowId id);

    // --- files -------------------------------------------------------------
    bool waitForFileContent(const QString &path, const QByteArray &expected, int timeoutMs = FileTimeoutMs);

    // --- diagnostics -------------------------------------------------------
    // Saves a PNG of the whole screen into the test's artefact folder; returns its path.
    QString screenshot(const QString &name);
    // Takes that picture to keep and logs where it went, as "picture of
    // <what>: <path>"; false (with "could not take the picture") when none
    // was taken.
    bool keepPicture(const QString &name, const char *what);
    QString artefactDir() const;
    // Prints the program's output and the windows on the display.
    void printDiagnostics();

private:
    bool startDisplay();
    bool startWindowManager();
    bool startProgram(const QString &program, const QStringList &arguments, const QString &workingDirectory);
    void stopProcess(QProcess *process, const char *name);
    int runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
                int timeoutMs = 5000);
    QProcessEnvironment displayEnvironment() const;
    bool fail(const QString &message);
    WindowId activeWindow();
    // The atoms of a window property that holds a list of them.
    QStringList atomList(WindowId id, const QString &property);
    bool isPopup(WindowId id);
    void reportSlowStart();
    QString windowsOfProgram();

    QString m_sourceExecutable;
    QTemporaryDir m_dir;
    QString m_display;
    std::unique_ptr<QProcess> m_xvfb;
    std::unique_ptr<QProcess> m_wm;
    std::unique_ptr<QProcess> m_program;
    QString m_lastError;
    QString m_testName;
    QList<QPair<QString, QString>> m_programVariables;
    bool m_ready = false;
    bool m_diagnosticsPrinted = false;
    // The program's start: when it began, and where its threads were once
    // it had shown no window for SlowStartMs (reported with its start's
    // trace when a window comes).
    QElapsedTimer m_startClock;
    bool m_startReported = false;
    QString m_slowStartThreads;
};

} // namespace e2e

// QVERIFY2 that reports the session's last error on failure.
#define E2E_VERIFY(session, expr) QVERIFY2((expr), qPrintable((session).lastError()))
