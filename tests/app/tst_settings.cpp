// The settings file through the window's life: read and applied at start,
// written at exit, and what happens when it cannot be written.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "editing/RichEdit.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the main window over a settings folder and checks what a start reads and an exit writes. A
// test begins with a TestWindow that has no settings file; where one is needed, it is put in place
// and restart() builds a new form, whose constructor reads it. FormDestroy() is the exit that
// writes the file, and its content is compared afterwards. The prompts object lives in TestWindow
// and is handed to each restarted form, so error messages add up over the runs. Starts and exits
// over an unusual file must finish within DeadlineMs milliseconds.
constexpr int DeadlineMs = 2000;

// The order of the fields matters twice: optionsOf() fills them by position, and the digit strings
// in valuesAreReadAndApplied follow the same order.
struct Options {
    bool statusBar, magnet, onTop, wordWrap, readOnly;
};

// Reads the check marks of the window's actions and not the file, so it shows what the program
// made of the settings.
Options optionsOf(const TForm1 &form)
{
    auto on = [&](const char *name) { return form.action(QString::fromLatin1(name))->isChecked(); };
    return {on("stbar1"), on("Magnet1"), on("Alwaysontop1"), on("wordwrap1"), on("Readonly1")};
}

// Waits for the command to end. The result is false both when chattr refuses and when it cannot be
// started, as execute() then returns a negative number; the caller can skip the test in either
// case.
bool runChattr(const char *flag, const QString &path)
{
    return QProcess::execute(QStringLiteral("chattr"), {QString::fromLatin1(flag), path}) == 0;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private:
    // Makes a window whose settings folder already holds `content`.
    std::unique_ptr<TestWindow> makeWindow(const QByteArray &content)
    {
        // This first form starts without a file. The content can only be written once the window's
        // folder exists, hence the restart afterwards.
        auto w = std::make_unique<TestWindow>(QStringList{}, false);
        TestFiles::write(w->path(QStringLiteral("Settings.ini")), content);
        restart(*w);
        return w;
    }

    // Starts the window again over the same folder, now that the settings
    // file is there.
    static void restart(TestWindow &w)
    {
        // The old form goes before the new one is built, so two forms never use the folder and the
        // prompts at the same time.
        w.form.reset();
        Environment env;
        env.settingsFolder = w.dir.path();
        // Only the program name, so the new form is given no document to open.
        env.arguments = {QStringLiteral("quendal")};
        env.prompts = &w.prompts;
        w.form = std::make_unique<TForm1>(env);
    }

private Q_SLOTS:
    void firstRunUsesDefaultsAndWritesEveryKey()
    {
        TestWindow w({}, false);
        QCOMPARE(w.settingsPath(), w.path(QStringLiteral("Settings.ini")));
        // These default bounds, 756 by 555 at 262,234, also serve the later tests as the sign that
        // a settings file was not used.
        QCOMPARE(w.form->pos(), QPoint(262, 234));
        QCOMPARE(w.form->size(), QSize(756, 555));
        const Options o = optionsOf(*w.form);
        QVERIFY(o.statusBar && !o.magnet && !o.onTop && o.wordWrap && !o.readOnly);
        QVERIFY(w.Memo1()->wordWrap());
        QVERIFY(!w.Memo1()->readOnly());
        // Starting alone must not create the file; the exit below does.
        QVERIFY(!QFile::exists(w.settingsPath()));

        w.form->FormDestroy();
        // The whole file is compared, which fixes the order of the keys, the blank line between
        // the sections and the writing of options as 1 or 0.
        QCOMPARE(TestFiles::read(w.settingsPath()),
                 QByteArray("[Position]\nLeft=262\nWidth=756\nTop=234\nHeight=555\n\n"
                            "[Options]\nStatusBar=1\nFormMagnet=0\nStayOnTop=0\nWordWrap=1\nReadOnly=0\n"));
        QVERIFY(w.prompts.errors.isEmpty());
    }

    void valuesAreReadAndApplied_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("options"); // StatusBar FormMagnet StayOnTop WordWrap ReadOnly
        // Read digit by digit, "01101" is status bar off, magnet on, on top, word wrap off,
        // read-only on: the opposite of each default.
        QTest::addRow("all set") << QByteArray("[Position]\nLeft=10\nWidth=500\nTop=20\nHeight=400\n[Options]\n"
                                               "StatusBar=0\nFormMagnet=1\nStayOnTop=1\nWordWrap=0\nReadOnly=1\n")
                                 << QPoint(10, 20) << QSize(500, 400) << "01101";
        // Both prefixes mean hexadecimal, so 0x40 and $40 are 64. The keys left out keep their
        // defaults, hence 756 by 555 and "10010".
        QTest::addRow("hex and dollar") << QByteArray("[Position]\nLeft=0x40\nTop=$40\n") << QPoint(64, 64)
                                        << QSize(756, 555) << "10010";
        // A number with anything after it is refused as a whole: 100px gives the default 262 and
        // not 100. The empty width gives 756, and "yes" leaves word wrap at its default, on.
        QTest::addRow("unparsable falls back")
            << QByteArray("[Position]\nLeft=100px\nWidth=\n[Options]\nWordWrap=yes\n") << QPoint(262, 234)
            << QSize(756, 555) << "10010";
        // 2 and -1 both switch an option on, while 0x0 is a hexadecimal zero and switches the
        // status bar off.
        QTest::addRow("any non-zero is yes") << QByteArray("[Options]\nWordWrap=2\nReadOnly=-1\nStatusBar=0x0\n")
                                             << QPoint(262, 234) << QSize(756, 555) << "00011";
        // Also covers blanks around the equals sign. Only the status bar differs from the
        // defaults.
        QTest::addRow("names ignore case")
            << QByteArray("[options]\nstatusbar = 0\n") << QPoint(262, 234) << QSize(756, 555) << "00010";
    }
    void valuesAreReadAndApplied()
    {
        QFETCH(QByteArray, file);
        QFETCH(QPoint, pos);
        QFETCH(QSize, size);
        QFETCH(QString, options);
        auto w = makeWindow(file);
        QCOMPARE(w->form->pos(), pos);
        QCOMPARE(w->form->size(), size);
        const Options o = optionsOf(*w->form);
        const QString got = QString::number(o.statusBar) + QString::number(o.magnet) + QString::number(o.onTop)
            + QString::number(o.wordWrap) + QString::number(o.readOnly);
        QCOMPARE(got, options);
        // Each option is applied as its command applies it.
        w->form->show();
        // isVisible() is true only once the window itself is shown, so the status bar cannot be
        // checked before this.
        QVERIFY(QTest::qWaitForWindowExposed(w->form.get()));
        QCOMPARE(w->StatusBar1()->isVisible(), o.statusBar);
        QCOMPARE(w->Memo1()->wordWrap(), o.wordWrap);
        QCOMPARE(w->Memo1()->readOnly(), o.readOnly);
        QCOMPARE(bool(w->form->windowFlags() & Qt::WindowStaysOnTopHint), o.onTop);
    }

    // Only the keys the program writes change; everything else survives.
    void otherLinesSurviveExit()
    {
        // Holds a comment, an unknown key in a known section and a whole unknown section, all with
        // CRLF line ends, which must stay as they are.
        const QByteArray before = "; my notes\r\n[Position]\r\nLeft=5\r\nColour=blue\r\n\r\n[Mine]\r\nx=1\r\n";
        auto w = makeWindow(before);
        // Turns read-only on, so that the value found in the file cannot be the default.
        w->form->action(QStringLiteral("Readonly1"))->trigger();
        w->form->FormDestroy();
        const QByteArray after = TestFiles::read(w->settingsPath());
        QVERIFY2(after.startsWith("; my notes\r\n[Position]\r\nLeft=5\r\n"), after.constData());
        QVERIFY(after.contains("Colour=blue\r\n"));
        QVERIFY(after.contains("[Mine]\r\nx=1\r\n"));
        QVERIFY(after.contains("ReadOnly=1"));
        // The key was not in the file before, so the exit must have added it with the window's
        // default height.
        QVERIFY(after.contains("Height=555"));
    }

    void unwritableFolderReportsAtExit()
    {
        TestWindow w({}, false);
        // The immutable flag keeps even root from creating files in the folder, which permission
        // bits would not.
        if (!runChattr("+i", w.dir.path()))
            QSKIP("chattr is not available on this file system");
        // Where a write error is expected the exit goes through run(), and the message is then
        // looked for in w.prompts.errors.
        w.form->run([&] { w.form->FormDestroy(); });
        // Taken off before any check: a failed check returns at once, and the folder could then
        // not be deleted.
        runChattr("-i", w.dir.path());
        QCOMPARE(w.prompts.errors, QStringList{QStringLiteral("Unable to write to %1.").arg(w.settingsPath())});
        QVERIFY(!QFile::exists(w.settingsPath()));
    }

    // Bounds out of reach are fitted into the screen's work area; a window
    // partly off one edge is left where it was. What is written at exit is
    // what the window had.
    void boundsOutOfReach_data()
    {
        QTest::addColumn<QByteArray>("position");
        QTest::addColumn<bool>("kept");
        // 2147483647 is the largest int, so adding Top to this height overflows an int.
        QTest::addRow("far off, huge and zero")
            << QByteArray("Left=-99999999\nTop=99999999\nWidth=0\nHeight=2147483647\n") << false;
        QTest::addRow("larger than the screen") << QByteArray("Left=0\nTop=0\nWidth=5000\nHeight=4000\n") << false;
        // From -300 with a height of 300 the window ends at -1, wholly above a screen that starts
        // at 0, with no title bar left to drag.
        QTest::addRow("title bar above the screen")
            << QByteArray("Left=10\nTop=-300\nWidth=400\nHeight=300\n") << false;
        // Spans -200 to 199, so half of the window can still be reached and its bounds stay.
        QTest::addRow("partly off the left edge") << QByteArray("Left=-200\nTop=50\nWidth=400\nHeight=300\n") << true;
    }
    void boundsOutOfReach()
    {
        QFETCH(QByteArray, position);
        QFETCH(bool, kept);
        auto w = makeWindow("[Position]\n" + position);
        // The available geometry leaves out panels and taskbars, so a window fitted to it is not
        // hidden behind them.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect bounds(w->form->pos(), w->form->size());
        if (kept) {
            QCOMPARE(bounds, QRect(-200, 50, 400, 300));
        } else {
            // The whole rectangle must lie inside the area, so a window that is too large has to
            // be shrunk as well as moved.
            QVERIFY2(area.contains(bounds),
                     qPrintable(QStringLiteral("%1,%2 %3x%4")
                                    .arg(bounds.x())
                                    .arg(bounds.y())
                                    .arg(bounds.width())
                                    .arg(bounds.height())));
        }
        w->form->FormDestroy();
        const QByteArray after = TestFiles::read(w->settingsPath());
        // The bounds were taken before the exit, so fitted values and not those first read must be
        // in the file. The line end makes each number match whole: Left=1 would otherwise also
        // match Left=10.
        QVERIFY2(after.contains("Left=" + QByteArray::number(bounds.x()) + "\n")
                     && after.contains("Top=" + QByteArray::number(bounds.y()) + "\n")
                     && after.contains("Width=" + QByteArray::number(bounds.width()) + "\n")
                     && after.contains("Height=" + QByteArray::number(bounds.height()) + "\n"),
                 after.constData());
    }

    // A Settings.ini that is no file to read (a FIFO, a link to one or to a
    // device): the start takes the defaults at once, and the exit says the
    // file cannot be written and leaves it as it was.
    void settingsThatAreNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("FIFO") << "fifo";
        QTest::addRow("link to a FIFO") << "link to fifo";
        QTest::addRow("link to /dev/zero") << "link to zero";
    }
    void settingsThatAreNoFile()
    {
        QFETCH(QString, kind);
        TestWindow w({}, false);
        const QString settings = w.settingsPath();
        const QByteArray name = QFile::encodeName(settings);
        // The settings file is the FIFO itself in the first row; the second row makes the FIFO as
        // "pipe" and links to it. For /dev/zero nothing is made at this path.
        const QString fifo = kind == QLatin1String("fifo") ? settings : w.path(QStringLiteral("pipe"));
        if (kind.contains(QLatin1String("fifo")))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("link to fifo"))
            QCOMPARE(::symlink(QFile::encodeName(fifo).constData(), name.constData()), 0);
        else if (kind == QLatin1String("link to zero"))
            QCOMPARE(::symlink("/dev/zero", name.constData()), 0);

        {
            Unblocker unblock(fifo);
            // Opening a FIFO for reading normally waits for a writer, and /dev/zero never comes to
            // an end, so a plain read would hold up the start.
            QElapsedTimer timer;
            timer.start();
            restart(w);
            QVERIFY2(timer.elapsed() < DeadlineMs, "the start waited on the settings file");
        }
        QCOMPARE(w.form->pos(), QPoint(262, 234));
        QCOMPARE(w.form->size(), QSize(756, 555));
        // The start takes the defaults without a message; only the exit reports.
        QVERIFY(w.prompts.errors.isEmpty());

        {
            Unblocker unblock(fifo);
            QElapsedTimer timer;
            timer.start();
            w.form->run([&] { w.form->FormDestroy(); });
            QVERIFY2(timer.elapsed() < DeadlineMs, "the exit waited on the settings file");
        }
        // Exactly one message from the start and the exit together.
        QCOMPARE(w.prompts.errors, QStringList{QStringLiteral("Unable to write to %1.").arg(settings)});
        struct stat st;
        // lstat() looks at the link itself. stat() would follow it and could not show that the
        // exit had replaced the link with a file.
        QCOMPARE(::lstat(name.constData(), &st), 0);
        if (kind == QLatin1String("fifo"))
            QVERIFY(S_ISFIFO(st.st_mode));
        else
            QVERIFY(S_ISLNK(st.st_mode));
    }

    // A Settings.ini far too large to read: the start takes the defaults at
    // once; the exit keeps the large file beside as Settings.ini.old, whole,
    // and writes a fresh one without a word, so the next start has the
    // settings of this run.
    void tooLargeSettingsAreKeptBesideAndWrittenAfresh()
    {
        TestWindow w({}, false);
        const QString settings = w.settingsPath();
        // 2 << 20 is 2097152 semicolons on one line. Left=10 stands in front of them, so a start
        // that used just the beginning of the file would put the window at 10 and not at 262.
        const QByteArray large = "[Position]\nLeft=10\n" + QByteArray(2 << 20, ';') + '\n';
        TestFiles::write(settings, large);
        {
            QElapsedTimer timer;
            timer.start();
            restart(w);
            QVERIFY2(timer.elapsed() < DeadlineMs, "the start waited on the settings file");
        }
        QCOMPARE(w.form->pos(), QPoint(262, 234));
        QCOMPARE(w.form->size(), QSize(756, 555));
        // Makes this run differ from the defaults, so ReadOnly=1 in the fresh file shows that the
        // run's own settings were saved.
        w.form->action(QStringLiteral("Readonly1"))->trigger();
        w.form->run([&] { w.form->FormDestroy(); });
        QCOMPARE(w.prompts.errors, QStringList());
        // The whole content is compared, so a copy cut short would not pass.
        QVERIFY(TestFiles::read(w.path(QStringLiteral("Settings.ini.old"))) == large);
        QCOMPARE(TestFiles::read(settings),
                 QByteArray("[Position]\nLeft=262\nWidth=756\nTop=234\nHeight=555\n\n"
                            "[Options]\nStatusBar=1\nFormMagnet=0\nStayOnTop=0\nWordWrap=1\nReadOnly=1\n"));

        // The next run reads it, and its exit writes it again in place.
        restart(w);
        QVERIFY(optionsOf(*w.form).readOnly);
        w.form->run([&] { w.form->FormDestroy(); });
        QCOMPARE(w.prompts.errors, QStringList());
        QVERIFY(TestFiles::read(settings).contains("ReadOnly=1\n"));
        QVERIFY(TestFiles::read(w.path(QStringLiteral("Settings.ini.old"))) == large);
        // The second exit finds a file of normal size and so must set nothing aside: the first
        // copy is unchanged and no further one appears.
        QVERIFY(!QFile::exists(w.path(QStringLiteral("Settings.ini.old2"))));
    }

    // An options change while running reaches the file only at exit.
    void changesAreWrittenAtExitOnly()
    {
        TestWindow w;
        // The status bar is on by default, so one trigger switches it off and the file must say
        // StatusBar=0.
        w.form->action(QStringLiteral("stbar1"))->trigger();
        QVERIFY(!QFile::exists(w.settingsPath()));
        w.form->FormDestroy();
        QVERIFY(TestFiles::read(w.settingsPath()).contains("StatusBar=0"));
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
