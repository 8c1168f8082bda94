// Printing through a real print system: a private CUPS scheduler (its own
// configuration, socket, spool and logs) with one queue that writes PDF into a
// file. Ctrl+P and OK in the real Print dialog must leave a job named after
// the document and a printed file holding its text. With no scheduler at all,
// Ctrl+P shows the error box and no dialog.

#include "E2eHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace e2e;

namespace {

// Used twice in a row by printsThroughCups(), first for the page log and then for the text of the
// PDF, so a printing row can wait about 60 seconds before it fails.
constexpr int JobTimeoutMs = 30000;
// Qt's Print dialog speaks Russian, as the whole program does.
const QString PrintTitle = QStringLiteral("Печать");

// A CUPS scheduler of the test's own. Everything it reads and writes is
// under one temporary folder; clients reach it through CUPS_SERVER=<socket>.
class CupsServer {
public:
    CupsServer() = default;
    // Asks cupsd to end with SIGTERM and kills it only after 5 seconds without an exit. The
    // process has to be gone before the members are destroyed, because m_dir then deletes the
    // configuration, spool and logs it works on. It also runs when a check leaves the test
    // function early.
    ~CupsServer()
    {
        if (m_daemon && m_daemon->state() != QProcess::NotRunning) {
            m_daemon->terminate();
            if (!m_daemon->waitForFinished(5000))
                m_daemon->kill();
            m_daemon->waitForFinished(2000);
        }
    }

    // Starts the scheduler and adds the default queue; false with why() set
    // when that cannot be done here.
    bool start()
    {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        // With a list of folders given, findExecutable() looks only there and not in PATH; the
        // sbin folders are often not in an ordinary user's PATH. An empty result means not found.
        const QString cupsd = QStandardPaths::findExecutable(QStringLiteral("cupsd"), {"/usr/sbin", "/sbin"});
        const QString lpadmin = QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {"/usr/sbin", "/usr/bin"});
        if (cupsd.isEmpty() || lpadmin.isEmpty())
            return fail(QStringLiteral("cupsd or lpadmin is not installed (packages cups-daemon, cups-client)"));
        if (!QFile::exists(ppd()))
            return fail(QStringLiteral("%1 is missing (package cups-filters)").arg(ppd()));
        // getpwnam() returns a record in static storage that a later lookup may overwrite, so its
        // ids are used below before any other user lookup. Handing out/ to another user takes root
        // rights; without them start() ends with "cannot hand the output folder to lp".
        const passwd *lp = getpwnam("lp");
        if (!lp)
            return fail(QStringLiteral("there is no user lp for the scheduler's filters to run as"));
        // The filters run as lp: they must reach the queue's PPD and the spool.
        QFile::setPermissions(m_dir.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        for (const char *sub : {"conf", "spool", "spool/tmp", "cache", "state", "log", "out"})
            QDir().mkpath(path(QString::fromLatin1(sub)));
        // The filters run as lp and write the printed file into out/.
        if (chown(QFile::encodeName(path(QStringLiteral("out"))).constData(), lp->pw_uid, lp->pw_gid) != 0)
            return fail(QStringLiteral("cannot hand the output folder to lp"));

        // The socket is the one address listened on, so this scheduler does not compete with the
        // machine's own for a port. No authentication is asked for, which lets lpadmin run without
        // a password prompt. PageLogFormat is a contract with jobNames(): job number, one blank,
        // then the job's name up to the end of the line.
        writeFile(QStringLiteral("conf/cupsd.conf"),
                  "LogLevel debug\n"
                  "Listen "
                      + socket().toUtf8()
                      + "\n"
                        "Browsing No\n"
                        "WebInterface No\n"
                        "DefaultAuthType None\n"
                        "PreserveJobHistory Yes\n"
                        "PageLogFormat %j %{job-name}\n"
                        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        // Each folder and log is moved away from the system's CUPS into m_dir. FileDevice Yes is
        // needed because CUPS refuses queues with a file: address by default, and the test queue
        // prints to one. PageLog must stay the path that jobNames() reads.
        writeFile(QStringLiteral("conf/cups-files.conf"),
                  "ServerRoot " + path(QStringLiteral("conf")).toUtf8()
                      + "\n"
                        "RequestRoot "
                      + path(QStringLiteral("spool")).toUtf8()
                      + "\n"
                        "TempDir "
                      + path(QStringLiteral("spool/tmp")).toUtf8()
                      + "\n"
                        "CacheDir "
                      + path(QStringLiteral("cache")).toUtf8()
                      + "\n"
                        "StateDir "
                      + path(QStringLiteral("state")).toUtf8()
                      + "\n"
                        "AccessLog "
                      + path(QStringLiteral("log/access_log")).toUtf8()
                      + "\n"
                        "ErrorLog "
                      + path(QStringLiteral("log/error_log")).toUtf8()
                      + "\n"
                        "PageLog "
                      + pageLog().toUtf8()
                      + "\n"
                        "FileDevice Yes\n"
                        "User lp\nGroup lp\n");

        // Error output is merged into standard output so that the one readAll() in diagnostics()
        // gets both.
        m_daemon = std::make_unique<QProcess>();
        m_daemon->setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child between fork and exec: the kernel sends cupsd a SIGTERM when its
        // parent dies, so a test that crashes and never reaches the destructor leaves no scheduler
        // behind.
        m_daemon->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // With -f cupsd stays in the foreground, so m_daemon is the scheduler itself and state()
        // and terminate() act on it. In the background the started process would end at once and
        // look like a failure to the loop below.
        m_daemon->start(cupsd,
                        {QStringLiteral("-f"), QStringLiteral("-c"), path(QStringLiteral("conf/cupsd.conf")),
                         QStringLiteral("-s"), path(QStringLiteral("conf/cups-files.conf"))});
        if (!m_daemon->waitForStarted(5000))
            return fail(QStringLiteral("cupsd did not start: %1").arg(m_daemon->errorString()));
        QElapsedTimer clock;
        clock.start();
        // A started process does not answer on its socket yet, and lpadmin would fail against it,
        // so lpstat is asked every 50 ms until it reports the scheduler. An exit of cupsd ends the
        // wait early. The 15 seconds are checked between probes, and one probe may itself take up
        // to 10 seconds.
        while (!client(QStringLiteral("lpstat"), {QStringLiteral("-r")}).contains("scheduler is running")) {
            if (m_daemon->state() == QProcess::NotRunning)
                return fail(QStringLiteral("cupsd ended at once: %1").arg(diagnostics()));
            if (clock.elapsed() > 15000)
                return fail(QStringLiteral("cupsd does not answer on %1: %2").arg(socket(), diagnostics()));
            QThread::msleep(50);
        }
        QByteArray output;
        if (!run(lpadmin, {"-p", QueueName, "-E", "-v", "file://" + printedFile(), "-P", ppd()}, &output)
            || !run(lpadmin, {"-d", QueueName}, &output))
            return fail(
                QStringLiteral("lpadmin could not add the queue: %1 %2").arg(QString::fromUtf8(output), diagnostics()));
        return true;
    }

    // Takes the queue away, as an administrator removing the printer would.
    bool removeQueue()
    {
        // run() writes through the pointer without a null check, so a buffer is passed even though
        // its text is not used here.
        QByteArray output;
        return run(QStandardPaths::findExecutable(QStringLiteral("lpadmin"), {"/usr/sbin", "/usr/bin"}),
                   {"-x", QueueName}, &output);
    }

    QString why() const { return m_why; }
    // One value for three users: the Listen line, the CUPS_SERVER of the command line tools, and
    // the CUPS_SERVER the tests give the program.
    QString socket() const { return path(QStringLiteral("cups.sock")); }
    QString printedFile() const { return path(QStringLiteral("out/printed.pdf")); }
    QString pageLog() const { return path(QStringLiteral("log/page_log")); }

    // The names of the jobs the scheduler logged, in order.
    QStringList jobNames() const
    {
        // A log that does not exist yet gives an empty list, the same as no jobs, so callers can
        // poll this from the start.
        QFile log(pageLog());
        QStringList names;
        if (!log.open(QIODevice::ReadOnly))
            return names;
        for (const QByteArray &line : log.readAll().split('\n')) {
            // Only the first blank separates, so names with blanks stay whole: "7 /tmp/a b.txt"
            // has its blank at 1 and gives "/tmp/a b.txt". The empty piece after the last line
            // break has no blank and is skipped.
            const qsizetype blank = line.indexOf(' ');
            if (blank > 0)
                names << QString::fromUtf8(line.mid(blank + 1));
        }
        // A job may be logged on more than one line, for example one per page. Two jobs with the
        // same name also become one entry, so the list shows which names were printed, not how
        // many jobs there were.
        names.removeDuplicates();
        return names;
    }

    // The text of the printed file, once the file is whole; empty until then.
    QString printedText() const
    {
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), printedFile(), QStringLiteral("-")});
        // A missing file or one pdftotext rejects gives a nonzero exit code, which is reported as
        // empty text, so the caller simply asks again later.
        if (!pdftotext.waitForFinished(10000) || pdftotext.exitCode() != 0)
            return QString();
        return QString::fromUtf8(pdftotext.readAllStandardOutput());
    }

    // Collects what is needed to explain a failed print: the size of the printed file, what
    // pdftotext makes of it, cupsd's own output and the error log. Reading m_daemon consumes its
    // output, so a second call shows only what cupsd has written since.
    QString diagnostics() const
    {
        QString text = QStringLiteral("\nprinted file: %1 bytes").arg(QFileInfo(printedFile()).size());
        QProcess pdftotext;
        pdftotext.setProcessChannelMode(QProcess::MergedChannels);
        pdftotext.start(QStringLiteral("pdftotext"), {printedFile(), QStringLiteral("-")});
        pdftotext.waitForFinished(10000);
        text += QStringLiteral(", pdftotext: exit %1: %2")
                    .arg(pdftotext.exitCode())
                    .arg(QString::fromUtf8(pdftotext.readAll().left(400)));
        if (m_daemon)
            text += QStringLiteral("\ncupsd said: ") + QString::fromLocal8Bit(m_daemon->readAll());
        QFile log(path(QStringLiteral("log/error_log")));
        if (log.open(QIODevice::ReadOnly)) {
            QList<QByteArray> lines = log.readAll().split('\n');
            QStringList important;
            // At debug level the log is long. Errors, warnings and job lines are kept, without the
            // lines that list the environment and arguments of each filter.
            for (const QByteArray &line : lines)
                if (line.startsWith("E ") || line.startsWith("W ")
                    || (line.contains("[Job ") && !line.contains("envp[") && !line.contains("argv[")))
                    important << QString::fromUtf8(line);
            // Keeps the last 40 lines. With 55 lines mid() starts at 15; with 12 it gets -28,
            // which QList::mid() without a length treats as the whole list.
            text += QStringLiteral("\nerror_log (errors, warnings, jobs):\n")
                + important.mid(important.size() - 40).join('\n');
        }
        return text;
    }

private:
    static inline const QString QueueName = QStringLiteral("QuendalTestPdf");

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    static QString ppd() { return QStringLiteral("/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"); }

    void writeFile(const QString &relative, const QByteArray &content)
    {
        QFile f(path(relative));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }
    // Without this variable lpadmin and lpstat would talk to the machine's own scheduler, and the
    // test queue would be added there.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CUPS_SERVER"), socket());
        return env;
    }
    // True only when the program ended by itself within 10 seconds with exit code 0. Its output is
    // appended, not replaced, in either case. A program still running after that time is killed
    // when p is destroyed.
    bool run(const QString &program, const QStringList &arguments, QByteArray *output) const
    {
        QProcess p;
        p.setProcessEnvironment(clientEnvironment());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, arguments);
        const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        *output += p.readAll();
        return ok;
    }
    // Drops the success flag, for callers that judge by the text alone; a program that cannot be
    // started gives empty text.
    QByteArray client(const QString &program, const QStringList &arguments) const
    {
        QByteArray output;
        run(program, arguments, &output);
        return output;
    }
    bool fail(const QString &why)
    {
        m_why = why;
        return false;
    }

    // Must be declared before m_daemon: members are destroyed in reverse order, so the folder goes
    // last. The path of a Unix socket may hold only about 107 bytes;
    // /tmp/quendal-cups-ab12cd/cups.sock takes 34, while a deep temporary folder could exceed the
    // limit.
    QTemporaryDir m_dir{QStringLiteral("/tmp/quendal-cups-XXXXXX")}; // a short path for the socket
    // Null until start() has passed its checks and written the configuration, so the destructor
    // and diagnostics() test it first.
    std::unique_ptr<QProcess> m_daemon;
    QString m_why;
};

// Waits for the error box (captioned "Quendal"), keeps a picture of it and
// closes it. (Ctrl+C in the box copies its text; tst_e2e_keys reads it back.)
bool errorBoxShown(E2eSession &s, const QString &picture)
{
    const WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    if (!box)
        return false;
    s.screenshot(picture);
    // The order matters: the box needs the focus before Return can reach it, and the program must
    // still be running once the box has gone.
    return s.activate(box) && s.pressKeys(QStringLiteral("Return")) && s.waitForWindowGone(box) && s.isRunning();
}

} // namespace

// Tests that need a scheduler build a new CupsServer for each data row, so the page log starts
// empty and a removed queue cannot affect the next test. CUPS_SERVER is set before the program
// starts, since a process gets its environment at launch.
class TestE2ePrinting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void printsThroughCups_data();
    void printsThroughCups();
    void setupDialogsFromTheMenu_data();
    void setupDialogsFromTheMenu();
    void printerGoneWhileTheDialogIsOpen();
    void noPrintSystemShowsTheMessage();
};

void TestE2ePrinting::printsThroughCups_data()
{
    QTest::addColumn<bool>("saved");
    QTest::addRow("saved document, job named by its full path") << true;
    QTest::addRow("untitled document") << false;
}

void TestE2ePrinting::printsThroughCups()
{
    QFETCH(bool, saved);
    CupsServer cups;
    QVERIFY2(cups.start(), qPrintable(QStringLiteral("the private CUPS scheduler cannot run here: ") + cups.why()));

    // Declared after cups and so destroyed before it, while the scheduler still exists.
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    s.setProgramVariable(QStringLiteral("CUPS_SERVER"), cups.socket());
    const QByteArray text = "Первая строка печати\nsecond line 12345\n";
    QString file;
    if (saved) {
        // The blanks, brackets and Cyrillic letters are there to be carried through: the whole
        // path has to come back unchanged as the job's name in the page log.
        file = s.writeFile(QStringLiteral("папка с пробелом/отчёт (1).txt"), text);
        E2E_VERIFY(s, s.start({file}));
    } else {
        E2E_VERIFY(s, s.start());
    }
    // The job is named by the full path, while the window shows the file name alone: for a path
    // ending in "папка с пробелом/отчёт (1).txt" the caption is built from "отчёт (1).txt". An
    // untitled document uses the same name for both.
    const QString title = saved ? file : QStringLiteral("Без имени.txt");
    const QString mainCaption = caption(QFileInfo(title).fileName());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(mainCaption));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    // Typed text is kept to ASCII: xdotool may drop remapped (Cyrillic)
    // keys on a busy machine. The saved row prints Cyrillic from its file.
    if (!saved)
        E2E_VERIFY(s, s.typeText(QStringLiteral("typed line 12345")));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+p")));
    const WindowId dialog = s.waitForWindow(E2eSession::titleIs(PrintTitle));
    E2E_VERIFY(s, dialog);
    E2E_VERIFY(s, s.activate(dialog));
    s.screenshot(QStringLiteral("print-dialog"));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForWindowGone(dialog));

    if (!e2e::waitUntil([&] { return !cups.jobNames().isEmpty(); }, JobTimeoutMs)) {
        qWarning("%s", qPrintable(cups.diagnostics()));
        QFAIL("no job reached the queue");
    }
    QCOMPARE(cups.jobNames(), QStringList{title});
    QString printed;
    // The lambda stores the text it tested, so the checks below look at exactly the text that
    // ended the wait and do not run pdftotext again.
    if (!e2e::waitUntil([&] { return !(printed = cups.printedText()).isEmpty(); }, JobTimeoutMs)) {
        qWarning("%s", qPrintable(cups.diagnostics()));
        QFAIL("the queue wrote no printed file with text");
    }
    if (saved) {
        QVERIFY2(printed.contains(QStringLiteral("Первая строка печати")), qPrintable(printed));
        QVERIFY2(printed.contains(QStringLiteral("second line 12345")), qPrintable(printed));
    } else {
        QVERIFY2(printed.contains(QStringLiteral("typed line 12345")), qPrintable(printed));
    }

    // Printing must leave the document's caption as it was and the program running.
    QCOMPARE(s.windowTitle(main), mainCaption);
    E2E_VERIFY(s, s.isRunning());
}

void TestE2ePrinting::setupDialogsFromTheMenu_data()
{
    QTest::addColumn<int>("downs"); // from the top of the "Файл" menu
    QTest::addColumn<QString>("title");
    QTest::addRow("Настройка печати...") << 6 << QStringLiteral("Print Setup");
    QTest::addRow("Параметры страницы...") << 7 << QStringLiteral("Параметры страницы");
}

void TestE2ePrinting::setupDialogsFromTheMenu()
{
    QFETCH(int, downs);
    QFETCH(QString, title);
    CupsServer cups;
    QVERIFY2(cups.start(), qPrintable(QStringLiteral("the private CUPS scheduler cannot run here: ") + cups.why()));
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    s.setProgramVariable(QStringLiteral("CUPS_SERVER"), cups.socket());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    const QRect window = s.windowGeometry(main);
    E2E_VERIFY(s, s.clickAt(window.topLeft() + QPoint(16, 10)));
    E2E_VERIFY(s, s.waitForPopup());
    // Builds one key list from the count: 6 gives "Down Down Down Down Down Down". The counts in
    // the data rows depend on the order of the menu's items and change when an item is added above
    // these two.
    E2E_VERIFY(s, s.pressKeys(QStringList(downs, QStringLiteral("Down")).join(QLatin1Char(' '))));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    const WindowId dialog = s.waitForWindow(E2eSession::titleIs(title));
    E2E_VERIFY(s, dialog);
    // The picture is named after the dialog: "Print Setup" becomes "print-setup".
    s.screenshot(title.toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
    // Centred across the screen, a third of the free height above it.
    const QRect screen(0, 0, 1280, 1024);
    // The centre of the 1280 pixel wide screen is x = 639, so a dialog centred at 620 to 658
    // passes. Its top must lie above y = 512.
    const QRect at = s.windowGeometry(dialog);
    QVERIFY2(qAbs(at.center().x() - screen.center().x()) < 20, qPrintable(QString::number(at.center().x())));
    QVERIFY(at.top() < screen.height() / 2);
    E2E_VERIFY(s, s.activate(dialog));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(dialog));
    // Nothing printed.
    QVERIFY(cups.jobNames().isEmpty());
    E2E_VERIFY(s, s.isRunning());
}

void TestE2ePrinting::printerGoneWhileTheDialogIsOpen()
{
    CupsServer cups;
    QVERIFY2(cups.start(), qPrintable(QStringLiteral("the private CUPS scheduler cannot run here: ") + cups.why()));
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    s.setProgramVariable(QStringLiteral("CUPS_SERVER"), cups.socket());
    const QString file = s.writeFile(QStringLiteral("gone.txt"), "text\n");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("gone.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+p")));
    const WindowId dialog = s.waitForWindow(E2eSession::titleIs(PrintTitle));
    E2E_VERIFY(s, dialog);
    // Removed only now, with the dialog already open: the dialog was opened while the queue
    // existed, and Return then accepts a printer that is gone.
    QVERIFY(cups.removeQueue());
    E2E_VERIFY(s, s.activate(dialog));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForWindowGone(dialog));
    // The error box; no job.
    E2E_VERIFY(s, errorBoxShown(s, QStringLiteral("printer-not-valid")));
    // No name in the page log means that nothing was printed before the error box came up.
    QVERIFY(cups.jobNames().isEmpty());
}

void TestE2ePrinting::noPrintSystemShowsTheMessage()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    // A scheduler that is not there: no destinations at all.
    s.setProgramVariable(QStringLiteral("CUPS_SERVER"), s.path(QStringLiteral("no-cups.sock")));
    const QString file = s.writeFile(QStringLiteral("none.txt"), "text\n");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("none.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+p")));
    // The error box, captioned with the title; no Print dialog.
    E2E_VERIFY(s, errorBoxShown(s, QStringLiteral("no-printer")));
    // Looked for after the box has been closed, so a Print dialog opened behind it or following it
    // would be found as well.
    for (const WindowInfo &w : s.allWindows())
        QVERIFY2(w.title != PrintTitle, "the Print dialog opened");
}

QTEST_MAIN(TestE2ePrinting)
#include "tst_e2e_printing.moc"
