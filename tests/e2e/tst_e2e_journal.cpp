// Unsaved work survives a killed program: typed text reaches the journal,
// the next start asks once, "Восстановить" brings each document back in a
// window of its own, "Удалить" removes the journals and "Позже" keeps them.
// A save and a normal end leave no journal; two running programs keep
// their own.

#include "E2eHarness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <QDateTime>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

using e2e::caption;
using e2e::E2eSession;
using e2e::Untitled;
using e2e::waitUntil;
using e2e::WindowId;

namespace {

const QString SaveTitle = QStringLiteral("Сохранить текстовый документ...");
const QString Confirm = QStringLiteral("Confirm");

QString journalFolder(const E2eSession &s)
{
    return QDir(s.root()).filePath(QStringLiteral(".local/state/Quendal"));
}

QStringList journals(const E2eSession &s)
{
    const QDir dir(journalFolder(s));
    QStringList paths;
    for (const QString &name : dir.entryList({QStringLiteral("*.qjournal")}, QDir::Files))
        paths << dir.filePath(name);
    return paths;
}

// Waits until a journal holds the typing of character `c` at `position`
// (written about a second after the key).
bool waitForTypingOnDisk(const E2eSession &s, qint64 position, char c)
{
    QByteArray record(16, '\0');
    qToLittleEndian<quint64>(quint64(position), record.data());
    record.append(c);
    record.append('\0');
    return waitUntil([&] {
        for (const QString &path : journals(s)) {
            QFile f(path);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(record))
                return true;
        }
        return false;
    });
}

// Ends the program as a crash would.
bool killHard(E2eSession &s)
{
    return ::kill(pid_t(s.pid()), SIGKILL) == 0 && waitUntil([&] { return !s.isRunning(); });
}

// The text of the program's message box, copied with Ctrl+C.
QString boxText(E2eSession &s, WindowId box)
{
    if (!s.activate(box) || !s.pressKeys(QStringLiteral("ctrl+c")))
        return QString();
    QString text;
    waitUntil([&] {
        QProcess xclip;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), s.display());
        env.remove(QStringLiteral("XAUTHORITY"));
        xclip.setProcessEnvironment(env);
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        xclip.waitForFinished(5000);
        text = QString::fromUtf8(xclip.readAllStandardOutput());
        return text.contains(QStringLiteral("Восстановить"));
    });
    return text;
}

} // namespace

class TestE2eJournal : public QObject {
    Q_OBJECT
private slots:
    void restoreBringsBackEachDocument();
    void saveExitAndDeleteLeaveNoJournal();
    void twoRunningProgramsKeepTheirOwn();
    void sameSizeVersionWithItsTimeSetBack();
};

// An untitled document and an opened file, each typed into and killed; the
// start in between answers "Позже". The next start lists both; Enter
// restores the first into its own window and the second into another
// program's, each modified under its name; Save writes each file.
void TestE2eJournal::restoreBringsBackEachDocument()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("notes.txt"), "first line\n");

    E2E_VERIFY(s, s.start());
    WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("draft")));
    QVERIFY2(waitForTypingOnDisk(s, 4, 't'), "the typing did not reach the journal");
    QVERIFY(killHard(s));

    E2E_VERIFY(s, s.start({file}));
    WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    QString text = boxText(s, box);
    QVERIFY2(text.contains(QStringLiteral("Без имени.txt")) && text.contains(QStringLiteral("символов: 5")),
             qPrintable(text));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape"))); // Позже
    E2E_VERIFY(s, s.waitForWindowGone(box));
    main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("notes.txt"))));
    E2E_VERIFY(s, main);
    QCOMPARE(journals(s).size(), 1);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("typed ")));
    QVERIFY2(waitForTypingOnDisk(s, 5, ' '), "the typing did not reach the journal");
    QVERIFY(killHard(s));
    QCOMPARE(journals(s).size(), 2);

    E2E_VERIFY(s, s.start());
    box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    text = boxText(s, box);
    QVERIFY2(text.contains(QStringLiteral("Без имени.txt")) && text.contains(QStringLiteral("символов: 5"))
                 && text.contains(QStringLiteral("notes.txt")) && text.contains(QStringLiteral("символов: 17")),
             qPrintable(text));
    s.keepPicture(QStringLiteral("restore-question"), "the restore question");
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return"))); // Восстановить, the default
    E2E_VERIFY(s, s.waitForWindowGone(box));

    // The first (changed first) in this window, the other in a program of its own.
    main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    const e2e::WindowInfo other = s.waitForOtherInstance(caption(QStringLiteral("notes.txt")));
    QVERIFY2(other.id, "the second document did not come back in a window of its own");

    // Modified: closing asks; Save writes the file where it belonged.
    E2E_VERIFY(s, s.activate(other.id));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    // The question belongs to the other program: found among all windows.
    const bool asked = waitUntil([&] {
        for (const e2e::WindowInfo &w : s.allWindows())
            if (w.title == Confirm && w.pid == other.pid)
                return s.activate(w.id) && s.pressKeys(QStringLiteral("Escape"));
        return false;
    });
    QVERIFY2(asked, "closing the restored file asked nothing");
    E2E_VERIFY(s, s.activate(other.id));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "typed first line\n"));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    const WindowId dialog = s.waitForWindow(E2eSession::titleIs(SaveTitle));
    E2E_VERIFY(s, dialog);
    E2E_VERIFY(s, s.activate(dialog));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+a")));
    E2E_VERIFY(s, s.typeText(s.path(QStringLiteral("draft.txt"))));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForWindowGone(dialog));
    E2E_VERIFY(s, s.waitForFileContent(s.path(QStringLiteral("draft.txt")), "draft"));

    // Both saved: they end without a question and leave no journal.
    E2E_VERIFY(s, s.activate(other.id));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(other.id));
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    int exitCode = -1;
    E2E_VERIFY(s, s.waitForExit(&exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY2(journals(s).isEmpty(), qPrintable(journals(s).join(QLatin1Char(' '))));
}

// A save removes the journal, and so does an end whose question was
// answered "No"; "Удалить" (Del) at the start removes a killed program's.
void TestE2eJournal::saveExitAndDeleteLeaveNoJournal()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("kept.txt"), "abc");
    E2E_VERIFY(s, s.start({file}));
    WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("kept.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("x")));
    QVERIFY(waitForTypingOnDisk(s, 0, 'x'));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "xabc"));
    QVERIFY2(waitUntil([&] { return journals(s).isEmpty(); }), "a save left the journal");

    E2E_VERIFY(s, s.typeText(QStringLiteral("y")));
    QVERIFY(waitForTypingOnDisk(s, 1, 'y'));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    const WindowId confirm = s.waitForWindow(E2eSession::titleIs(Confirm));
    E2E_VERIFY(s, confirm);
    E2E_VERIFY(s, s.activate(confirm));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("alt+n")));
    int exitCode = -1;
    E2E_VERIFY(s, s.waitForExit(&exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY2(journals(s).isEmpty(), "an end with \"No\" left the journal");

    E2E_VERIFY(s, s.start());
    main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("z")));
    QVERIFY(waitForTypingOnDisk(s, 0, 'z'));
    QVERIFY(killHard(s));
    QCOMPARE(journals(s).size(), 1);

    E2E_VERIFY(s, s.start());
    const WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    E2E_VERIFY(s, s.activate(box));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Delete"))); // Удалить
    E2E_VERIFY(s, s.waitForWindowGone(box));
    main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    QVERIFY(journals(s).isEmpty());
    // Nothing was restored: the window's document is new and unmodified.
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForExit(&exitCode));
    QCOMPARE(exitCode, 0);
}

// Two programs at once keep a journal each; a start while one of them runs
// offers only the journal of the one that was killed.
void TestE2eJournal::twoRunningProgramsKeepTheirOwn()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    E2E_VERIFY(s, s.start());
    WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    // " Новое окно", the first item of "Вид".
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F10 Right Right Right Down")));
    E2E_VERIFY(s, s.waitForPopup());
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForNoPopup());
    const e2e::WindowInfo second = s.waitForOtherInstance(Untitled);
    QVERIFY2(second.id, "no second program");
    struct KillSecond {
        qint64 pid;
        ~KillSecond() { ::kill(pid_t(pid), SIGKILL); }
    } killSecond{second.pid};

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("one")));
    E2E_VERIFY(s, s.activate(second.id));
    E2E_VERIFY(s, s.typeText(QStringLiteral("second")));
    QVERIFY(waitForTypingOnDisk(s, 2, 'e'));
    QVERIFY(waitForTypingOnDisk(s, 5, 'd'));
    QCOMPARE(journals(s).size(), 2);

    QVERIFY(killHard(s));
    E2E_VERIFY(s, s.start());
    const WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    const QString text = boxText(s, box);
    QVERIFY2(text.contains(QStringLiteral("символов: 3")) && !text.contains(QStringLiteral("символов: 6")),
             qPrintable(text));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape"))); // Позже
    E2E_VERIFY(s, s.waitForWindowGone(box));
    main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    // The killed program's journal is kept for later, the running one's is its own.
    QCOMPARE(journals(s).size(), 2);
    QCOMPARE(s.windowTitle(second.id), Untitled);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    int exitCode = -1;
    E2E_VERIFY(s, s.waitForExit(&exitCode));
    QCOMPARE(exitCode, 0);
}

// A file whose last change is over a second old is opened and typed into,
// and the program killed. Another program then writes a version of the same
// size and sets its modification time back, as `cp -p` and `rsync -t` do.
// The restore gives the user's own text, not the edits spliced into the
// other version, and Save asks before it overwrites that version.
void TestE2eJournal::sameSizeVersionWithItsTimeSetBack()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QByteArray original = "original text here";
    const QByteArray other = "OTHER TEXT HERE!!!";
    const QString file = s.writeFile(QStringLiteral("shared.txt"), original);
    E2E_VERIFY(s, !file.isEmpty());
    const QByteArray name = QFile::encodeName(file);
    struct stat before;
    QCOMPARE(::stat(name.constData(), &before), 0);
    // Opened once its last change is over a second old: the times alone
    // vouch for it then, and the loader takes no checksum.
    const qint64 changedMs = qint64(before.st_ctim.tv_sec) * 1000 + before.st_ctim.tv_nsec / 1000000;
    QVERIFY(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > changedMs + 1500; }));

    E2E_VERIFY(s, s.start({file}));
    WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("shared.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+End")));
    E2E_VERIFY(s, s.typeText(QStringLiteral("MINE")));
    QVERIFY2(waitForTypingOnDisk(s, 21, 'E'), "the typing did not reach the journal");
    QVERIFY(killHard(s));

    // The other program's version: the same size, the old modification time.
    E2E_VERIFY(s, e2e::writeBytes(file, other));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    struct stat after;
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    E2E_VERIFY(s, s.start());
    const WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    E2E_VERIFY(s, s.activate(box));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return"))); // Восстановить
    E2E_VERIFY(s, s.waitForWindowGone(box));
    main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("shared.txt"))));
    E2E_VERIFY(s, main);
    QCOMPARE(e2e::readBytes(file), other);

    // Save asks first; Yes writes the user's own text.
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    const WindowId confirm = s.waitForWindow(E2eSession::titleIs(Confirm));
    QVERIFY2(confirm, "Save overwrote the other program's version without asking");
    QCOMPARE(e2e::readBytes(file), other);
    E2E_VERIFY(s, s.activate(confirm));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("alt+y")));
    E2E_VERIFY(s, s.waitForWindowGone(confirm));
    E2E_VERIFY(s, s.waitForFileContent(file, original + "MINE"));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    int exitCode = -1;
    E2E_VERIFY(s, s.waitForExit(&exitCode));
    QCOMPARE(exitCode, 0);
    QVERIFY(journals(s).isEmpty());
}

QTEST_MAIN(TestE2eJournal)
#include "tst_e2e_journal.moc"
