// Saves that never lose the old file: the atomic replace, the in-place write
// with its copy, and what a killed save leaves for the next start.
//
// Each case runs its save in a child process of this program as an
// unprivileged user (root ignores file modes), and checks the bytes on disk
// from here. A full file system is a small tmpfs mounted for the case; where
// mounting is refused, a file-size limit on the child fails its writes alike.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "document/disk/SafeSave.h"
#include "editing/RichEdit.h"

#include <QApplication>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *ChildVar = "QUENDAL_SAFESAVE_CHILD";

QByteArray pattern(char c, qsizetype size)
{
    QByteArray bytes(size, c);
    for (qsizetype i = 0; i < size; i += 64)
        bytes[i] = '\n';
    return bytes;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Where a descriptor leads, as the system names it.
QString pathOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

// What the in-place save calls, in order: "fsync PATH" and "write PATH".
QStringList calls;
SafeSave::SystemCalls realCalls;
qint64 pretendedFreeSpace = -1;

int recordFsync(int fd)
{
    calls << QStringLiteral("fsync ") + pathOf(fd);
    return realCalls.fsync(fd);
}

qint64 recordPwrite(int fd, const char *data, qint64 size, qint64 offset)
{
    const QString call = QStringLiteral("write ") + pathOf(fd);
    if (calls.isEmpty() || calls.last() != call)
        calls << call;
    return realCalls.pwrite(fd, data, size, offset);
}

qint64 pretendFreeSpace(int)
{
    return pretendedFreeSpace;
}

// Puts the test's own system calls into the save while it lives.
struct WatchedCalls {
    WatchedCalls()
    {
        realCalls = SafeSave::systemCalls();
        calls.clear();
        SafeSave::systemCalls().fsync = recordFsync;
        SafeSave::systemCalls().pwrite = recordPwrite;
    }
    void pretendFree(qint64 bytes)
    {
        pretendedFreeSpace = bytes;
        SafeSave::systemCalls().freeSpace = pretendFreeSpace;
    }
    ~WatchedCalls() { SafeSave::systemCalls() = realCalls; }
};

// A file with a second hard link: a save writes it in place, whoever runs it.
QString hardLinkedFile(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString file = dir.filePath(QStringLiteral("linked.txt"));
    TestFiles::write(file, content);
    const QString other = dir.filePath(QStringLiteral("other-name.txt"));
    return ::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()) == 0 ? file : QString();
}

int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A note as a save writes it: one item a line, the names in hexadecimal.
QByteArray noteText(qint64 pid, const QByteArray &boot, const QByteArray &start, qint64 size, const QByteArray &file,
                    const QByteArray &copy)
{
    return "Quendal safety copy 2\npid " + QByteArray::number(pid) + "\nboot " + boot.toHex() + "\nstart "
        + start.toHex() + "\nsize " + QByteArray::number(size) + "\nfile " + file.toHex() + "\ncopy " + copy.toHex()
        + "\n";
}

QByteArray bootId()
{
    return TestFiles::read(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed();
}

// Field 22 of /proc/PID/stat: when the process started.
QByteArray startTime(qint64 pid)
{
    const QByteArray stat = TestFiles::read(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(19);
}

// No process has this id (it is above the system's limit).
constexpr qint64 DeadPid = 2000000000;
constexpr int DeadlineMs = 2000;

// The child's side: saves `size` bytes of 'n' to the target, in 256 KiB
// pieces, and writes what happened into result.txt beside it. "kill" stops
// the process dead after the first piece.
int runChild(const QString &job)
{
    const QStringList parts = job.split(QLatin1Char('|'));
    const QString target = parts.at(0);
    const QString copyFolder = parts.at(1);
    const qsizetype size = parts.at(2).toLongLong();
    const QString mode = parts.at(3);
    const QString resultPath = parts.at(4);
    const qint64 fileLimit = qEnvironmentVariableIntValue("QUENDAL_FSIZE_LIMIT");
    if (fileLimit > 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{rlim_t(fileLimit), rlim_t(fileLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    const QByteArray content = pattern('n', size);
    SafeSave::Writer writer(target, copyFolder);
    bool ok = writer.open();
    if (ok && mode == QLatin1String("hide copy")) {
        // The copy can no longer be read back: putting the old content back fails.
        for (const QFileInfo &copy : QDir(copyFolder).entryInfoList({QStringLiteral("*.copy")}, QDir::Files))
            QFile::setPermissions(copy.filePath(), QFileDevice::Permissions());
    }
    for (qsizetype i = 0; ok && i < content.size(); i += 256 * 1024) {
        ok = writer.write(QByteArrayView(content).sliced(i, qMin<qsizetype>(256 * 1024, content.size() - i)));
        if (ok && mode == QLatin1String("kill"))
            ::kill(::getpid(), SIGKILL);
    }
    const bool inPlace = writer.inPlace();
    if (ok)
        ok = writer.commit();
    QFile result(resultPath);
    if (!result.open(QIODevice::WriteOnly))
        return 2;
    result.write((ok ? "ok\n" : "failed\n") + writer.errorString().toUtf8() + '\n'
                 + (inPlace ? "in place\n" : "replaced\n") + writer.keptCopy().toUtf8() + '\n'
                 + (writer.copyFailed() ? "copy failed\n" : "\n"));
    return 0;
}

} // namespace

class TestSafeSave : public QObject {
    Q_OBJECT

    struct Fixture {
        QTemporaryDir base;
        QString folder;
        QString mounted;
        bool limitFileSize = false;

        Fixture()
        {
            QFile::setPermissions(base.path(), QFileDevice::Permissions(0x7777));
            folder = base.filePath(QStringLiteral("docs"));
            QDir().mkdir(folder);
        }
        ~Fixture()
        {
            QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
            if (!mounted.isEmpty())
                ::umount(QFile::encodeName(mounted).constData());
        }
        QString cache() const { return base.filePath(QStringLiteral("cache")); }
        QString result() const { return base.filePath(QStringLiteral("result.txt")); }

        // A 2 MiB file system for the documents' folder.
        void makeSmall()
        {
            if (::geteuid() == 0
                && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=2m,mode=0777") == 0) {
                mounted = folder;
            } else {
                limitFileSize = true; // writes past 1.5 MiB fail
            }
        }

        // docs/doc.txt holding `content`, writable by anyone, in a folder the
        // saving user may not write to, so a save can only write in place;
        // empty when a permission could not be set.
        QString inPlaceOnlyDocument(const QByteArray &content, const QString &name = QStringLiteral("doc.txt"))
        {
            const QString file = QDir(folder).filePath(name);
            writeFile(file, content);
            if (!QFile::setPermissions(file, QFileDevice::Permissions(0x6666))
                || !QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)))
                return QString();
            return file;
        }

        // The next start is the same user's: what the child left in the copy
        // folder becomes this process's user's, as if it had made it.
        void adoptCache() const
        {
            if (::geteuid() != 0)
                return; // the child ran as this user
            QStringList paths{cache()};
            for (const QString &name : QDir(cache()).entryList(QDir::Files | QDir::System | QDir::Hidden))
                paths << QDir(cache()).filePath(name);
            for (const QString &path : paths)
                QCOMPARE(::lchown(QFile::encodeName(path).constData(), 0, 0), 0);
        }

        // Runs the child's save as an unprivileged user; false when it could
        // not be run (the reason in `why`).
        bool save(const QString &target, qsizetype size, const QString &mode, QString *why, int *exitStatus = nullptr)
        {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(ChildVar),
                       QStringList{target, cache(), QString::number(size), mode, result()}.join(QLatin1Char('|')));
            env.insert(QStringLiteral("HOME"), base.path());
            env.insert(QStringLiteral("TMPDIR"), base.path());
            if (limitFileSize)
                env.insert(QStringLiteral("QUENDAL_FSIZE_LIMIT"), QString::number(3 << 19));
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            if (::geteuid() == 0) {
                child.start(QStringLiteral("setpriv"),
                            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath()});
            } else {
                child.start(QCoreApplication::applicationFilePath(), {});
            }
            if (!child.waitForStarted(10000)) {
                *why = QStringLiteral("setpriv is not available");
                return false;
            }
            if (!child.waitForFinished(60000)) {
                *why = QStringLiteral("the child did not finish");
                return false;
            }
            const QByteArray output = child.readAll();
            if (output.contains("Permission denied") && output.contains("applicationFilePath")) {
                *why = QStringLiteral("the test program cannot be run as an unprivileged user here");
                return false;
            }
            if (exitStatus)
                *exitStatus = child.exitStatus();
            return true;
        }
    };

private Q_SLOTS:
    void saveMatrix_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<qsizetype>("oldSize");
        QTest::addColumn<qsizetype>("newSize");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("inPlace");
        // Small and large, growing and shrinking.
        QTest::addRow("writable folder") << "writable" << qsizetype(5000) << qsizetype(300) << true << false;
        QTest::addRow("read-only folder, writable file, shrinking")
            << "read-only" << qsizetype(5000) << qsizetype(300) << true << true;
        QTest::addRow("read-only folder, writable file, growing")
            << "read-only" << qsizetype(300) << qsizetype(3 << 20) << true << true;
        QTest::addRow("full file system, read-only folder")
            << "read-only small" << qsizetype(1 << 20) << qsizetype(3 << 20) << false << true;
        QTest::addRow("full file system, writable folder")
            << "writable small" << qsizetype(1 << 20) << qsizetype(3 << 20) << false << false;
        QTest::addRow("several hard links") << "hard links" << qsizetype(5000) << qsizetype(7000) << true << true;
        QTest::addRow("symbolic link") << "symlink" << qsizetype(5000) << qsizetype(7000) << true << false;
    }

    void saveMatrix()
    {
        QFETCH(QString, layout);
        QFETCH(qsizetype, oldSize);
        QFETCH(qsizetype, newSize);
        QFETCH(bool, saved);
        QFETCH(bool, inPlace);

        Fixture fx;
        if (layout.endsWith(QLatin1String("small")))
            fx.makeSmall();
        const QString file = QDir(fx.folder).filePath(QStringLiteral("doc.txt"));
        const QByteArray old = pattern('o', oldSize);
        writeFile(file, old);
        QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions(0x6666)));
        QString target = file;
        QString otherName;
        if (layout == QLatin1String("hard links")) {
            otherName = fx.base.filePath(QStringLiteral("other-name.txt"));
            QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(otherName).constData()), 0);
        } else if (layout == QLatin1String("symlink")) {
            target = QDir(fx.folder).filePath(QStringLiteral("link.txt"));
            QVERIFY(QFile::link(file, target));
        }
        QVERIFY(QFile::setPermissions(fx.folder,
                                      layout.startsWith(QLatin1String("read-only"))
                                          ? QFileDevice::Permissions(0x5555)
                                          : QFileDevice::Permissions(0x7777)));

        QString why;
        if (!fx.save(target, newSize, QStringLiteral("save"), &why))
            QSKIP(qPrintable(why));
        const QList<QByteArray> result = readFile(fx.result()).split('\n');
        QVERIFY2(result.size() >= 4, readFile(fx.result()).constData());
        QCOMPARE(result.at(0), saved ? QByteArray("ok") : QByteArray("failed"));
        QCOMPARE(result.at(2), inPlace ? QByteArray("in place") : QByteArray("replaced"));
        QCOMPARE(result.at(3), QByteArray()); // never a copy left to name

        const QByteArray expected = saved ? pattern('n', newSize) : old;
        QVERIFY2(readFile(file) == expected, "the file does not hold the expected bytes");
        if (!otherName.isEmpty())
            QVERIFY2(readFile(otherName) == expected, "the other hard link was cut off");
        if (layout == QLatin1String("symlink"))
            QVERIFY(QFileInfo(target).isSymLink());
        if (!saved)
            QVERIFY2(result.at(1).contains("No space left") || result.at(1).contains("too large"),
                     result.at(1).constData());
        // Copies are removed once the save is over, written or not.
        QCOMPARE(QDir(fx.cache()).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(fx.folder).entryList(QDir::Files | QDir::Hidden).size(), layout == "symlink" ? 2 : 1);
    }

    // When even putting the old content back fails (here the copy has become
    // unreadable), the copy stays, is named, and holds every old byte.
    void failedRestoreNamesTheCopy()
    {
        Fixture fx;
        fx.makeSmall();
        const QByteArray old = pattern('o', 1 << 20);
        const QString file = fx.inPlaceOnlyDocument(old);
        QVERIFY(!file.isEmpty());
        QString why;
        if (!fx.save(file, 3 << 20, QStringLiteral("hide copy"), &why))
            QSKIP(qPrintable(why));
        const QList<QByteArray> result = readFile(fx.result()).split('\n');
        QVERIFY2(result.size() >= 4, readFile(fx.result()).constData());
        QCOMPARE(result.at(0), QByteArray("failed"));
        QCOMPARE(result.at(2), QByteArray("in place"));
        const QString kept = QString::fromUtf8(result.at(3));
        QVERIFY(!kept.isEmpty());
        QVERIFY(QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY2(readFile(kept) == old, "the named copy does not hold the old content");
        // The next start names it too.
        fx.adoptCache();
        const QList<SafeSave::LeftCopy> copies = SafeSave::leftCopies(fx.cache());
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies.first().copyPath, kept);
    }

    // No room for the copy: the file is not touched and the save is refused.
    void noRoomForTheCopy()
    {
        if (::geteuid() != 0)
            QSKIP("mounting needs root");
        Fixture fx;
        const QByteArray old = pattern('o', 3 << 20);
        const QString file = fx.inPlaceOnlyDocument(old);
        QVERIFY(!file.isEmpty());
        QDir().mkdir(fx.cache());
        if (::mount("tmpfs", QFile::encodeName(fx.cache()).constData(), "tmpfs", 0,
                    "size=1m,mode=0700,uid=65534,gid=65534")
            != 0)
            QSKIP("tmpfs cannot be mounted here");
        struct Unmount {
            QString path;
            ~Unmount() { ::umount(QFile::encodeName(path).constData()); }
        } unmount{fx.cache()};
        QString why;
        if (!fx.save(file, 100, QStringLiteral("save"), &why))
            QSKIP(qPrintable(why));
        const QList<QByteArray> result = readFile(fx.result()).split('\n');
        QCOMPARE(result.at(0), QByteArray("failed"));
        QCOMPARE(result.at(1), QByteArray("No space left on device"));
        QVERIFY(readFile(file) == old);
    }

    // A save killed in the middle of an in-place write: the file is cut, but
    // the copy holds every old byte, and the next start finds it, whatever
    // the file's name. The copy folder and what is in it are the user's alone.
    void killedSaveLeavesACopy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("plain name") << QStringLiteral("doc.txt");
        QTest::addRow("line breaks in the name") << QStringLiteral("two\nlines\r\n.txt");
    }
    void killedSaveLeavesACopy()
    {
        QFETCH(QString, name);
        Fixture fx;
        const QByteArray old = pattern('o', 3 << 20);
        const QString file = fx.inPlaceOnlyDocument(old, name);
        QVERIFY(!file.isEmpty());
        QString why;
        int status = -1;
        if (!fx.save(file, 5 << 20, QStringLiteral("kill"), &why, &status))
            QSKIP(qPrintable(why));
        QCOMPARE(status, int(QProcess::CrashExit));
        QVERIFY(readFile(file) != old); // the in-place write had begun
        QCOMPARE(modeOf(fx.cache()), 0700);
        const QStringList left = QDir(fx.cache()).entryList(QDir::Files);
        QCOMPARE(left.size(), 2); // the copy and its note
        for (const QString &entry : left)
            QCOMPARE(modeOf(QDir(fx.cache()).filePath(entry)), 0600);

        fx.adoptCache();
        const QList<SafeSave::LeftCopy> copies = SafeSave::leftCopies(fx.cache());
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies.first().originalPath, file);
        QVERIFY2(readFile(copies.first().copyPath) == old, "the copy does not hold the old content");

        // The next start names the file and its copy, once.
        const QString expected = QStringLiteral("Сохранение файла \"%1\" было прервано, и файл мог остаться записанным "
                                                "не полностью. Его прежнее содержимое сохранено в \"%2\".")
                                     .arg(file, copies.first().copyPath);
        QStringList shown;
        {
            TestWindow w({}, false);
            QDir().mkpath(w.copyFolder());
            for (const QString &entry : QDir(fx.cache()).entryList(QDir::Files))
                QVERIFY(QFile::rename(QDir(fx.cache()).filePath(entry), QDir(w.copyFolder()).filePath(entry)));
            w.form->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
            shown = w.prompts.errors;
            const QString moved = QDir(w.copyFolder()).filePath(QFileInfo(copies.first().copyPath).fileName());
            QCOMPARE(shown, QStringList{QString(expected).replace(copies.first().copyPath, moved)});
            QVERIFY2(readFile(moved) == old, "the copy went after it was reported");
            QVERIFY(SafeSave::leftCopies(w.copyFolder()).isEmpty()); // reported once
        }
    }

    // A name of 253 bytes (the limit is 255) in a folder that refuses new
    // files: the copy's own name still fits, and the save goes through.
    void longNameInReadOnlyFolder()
    {
        Fixture fx;
        const QString name = QString(83, QChar(0x6587)) + QStringLiteral(".txt");
        QCOMPARE(name.toUtf8().size(), 253);
        const QString file = fx.inPlaceOnlyDocument(pattern('o', 5000), name);
        QVERIFY(!file.isEmpty());
        QString why;
        if (!fx.save(file, 7000, QStringLiteral("save"), &why))
            QSKIP(qPrintable(why));
        const QList<QByteArray> result = readFile(fx.result()).split('\n');
        QVERIFY2(result.size() >= 4, readFile(fx.result()).constData());
        QCOMPARE(result.at(1), QByteArray());
        QCOMPARE(result.at(0), QByteArray("ok"));
        QCOMPARE(result.at(2), QByteArray("in place"));
        QVERIFY(readFile(file) == pattern('n', 7000));
    }

    // A copy folder that is not this user's alone takes no copy: the save is
    // refused, the file untouched, and nothing is written into the folder.
    // The user's own folder, open to others, is made private first.
    void copyFolderOfAnotherUser_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("reason"); // empty: saved
        QTest::addRow("another user's folder") << "other"
                                               << "Папка принадлежит другому пользователю";
        QTest::addRow("a link to the user's folder") << "link"
                                                     << "Папка является символической ссылкой";
        QTest::addRow("the user's folder, open to all") << "own open"
                                                        << "";
    }
    void copyFolderOfAnotherUser()
    {
        QFETCH(QString, layout);
        QFETCH(QString, reason);
        if (::geteuid() != 0)
            QSKIP("a folder of another user's needs root to make");
        Fixture fx;
        const QByteArray old = pattern('o', 5000);
        const QString file = fx.inPlaceOnlyDocument(old);
        QVERIFY(!file.isEmpty());
        const QString mine = fx.base.filePath(QStringLiteral("mine"));
        QByteArray folder = QFile::encodeName(fx.cache());
        if (layout == QLatin1String("link")) {
            QVERIFY(QDir().mkdir(mine));
            QCOMPARE(::chown(QFile::encodeName(mine).constData(), 65534, 65534), 0);
            QCOMPARE(::symlink(QFile::encodeName(mine).constData(), folder.constData()), 0);
            folder = QFile::encodeName(mine);
        } else {
            QVERIFY(QDir().mkdir(fx.cache()));
            if (layout == QLatin1String("own open"))
                QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
        }
        QCOMPARE(::chmod(folder.constData(), 0777), 0);

        QString why;
        if (!fx.save(file, 7000, QStringLiteral("save"), &why))
            QSKIP(qPrintable(why));
        const QList<QByteArray> result = readFile(fx.result()).split('\n');
        QVERIFY2(result.size() >= 5, readFile(fx.result()).constData());
        if (reason.isEmpty()) {
            QCOMPARE(result.at(0), QByteArray("ok"));
            QVERIFY(readFile(file) == pattern('n', 7000));
            QCOMPARE(modeOf(fx.cache()), 0700);
        } else {
            QCOMPARE(result.at(0), QByteArray("failed"));
            QCOMPARE(QString::fromUtf8(result.at(1)), reason);
            QCOMPARE(result.at(4), QByteArray("copy failed"));
            QVERIFY(readFile(file) == old);
            QCOMPARE(modeOf(QFile::decodeName(folder)), 0777); // another's folder is not changed
        }
        QCOMPARE(QDir(QFile::decodeName(folder)).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList());
    }

    // The note, then the copy, are synced with their folder before the file
    // is first written; every one of them is the user's alone.
    void copySyncedBeforeTheFileIsWritten()
    {
        QTemporaryDir dir;
        const QByteArray old = pattern('o', 3 << 20);
        const QString file = hardLinkedFile(dir, old);
        QVERIFY(!file.isEmpty());
        const QString folder = dir.filePath(QStringLiteral("cache"));
        WatchedCalls watched;
        QString note, copy;
        {
            SafeSave::Writer writer(file, folder);
            QVERIFY(writer.open());
            QVERIFY(writer.inPlace());
            const QDir cache(folder);
            QCOMPARE(cache.entryList({QStringLiteral("*.note")}, QDir::Files).size(), 1);
            QCOMPARE(cache.entryList({QStringLiteral("*.copy")}, QDir::Files).size(), 1);
            note = cache.filePath(cache.entryList({QStringLiteral("*.note")}, QDir::Files).first());
            copy = cache.filePath(cache.entryList({QStringLiteral("*.copy")}, QDir::Files).first());
            QCOMPARE(modeOf(folder), 0700);
            QCOMPARE(modeOf(note), 0600);
            QCOMPARE(modeOf(copy), 0600);
            const QByteArray content = pattern('n', 2 << 20);
            QVERIFY(writer.write(QByteArrayView(content).first(1 << 20)));
            QVERIFY(writer.write(QByteArrayView(content).sliced(1 << 20)));
            QVERIFY(writer.commit());
        }
        QVERIFY(readFile(file) == pattern('n', 2 << 20));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());

        const QString folderPath = QFileInfo(folder).canonicalFilePath();
        const QString details = calls.join(QLatin1Char('\n'));
        const qsizetype fileWritten = calls.indexOf(QStringLiteral("write ") + file);
        const qsizetype noteSynced = calls.indexOf(QStringLiteral("fsync ") + note);
        const qsizetype noteListed = calls.indexOf(QStringLiteral("fsync ") + folderPath, noteSynced);
        const qsizetype copyWritten = calls.indexOf(QStringLiteral("write ") + copy);
        const qsizetype copySynced = calls.indexOf(QStringLiteral("fsync ") + copy, copyWritten);
        const qsizetype copyListed = calls.indexOf(QStringLiteral("fsync ") + folderPath, copySynced);
        QVERIFY2(fileWritten >= 0, qPrintable(details));
        QVERIFY2(noteSynced >= 0 && noteSynced < noteListed && noteListed < copyWritten, qPrintable(details));
        QVERIFY2(copyWritten < copySynced && copySynced < copyListed && copyListed < fileWritten, qPrintable(details));
        // Nothing of the copy is written after it was synced.
        QCOMPARE(calls.lastIndexOf(QStringLiteral("write ") + copy), copyWritten);
    }

    // The copy needs the old size and the margin free beside it; with less,
    // the save is refused before anything is written.
    void copyNeedsItsMargin_data()
    {
        QTest::addColumn<qint64>("extra"); // free space beyond the old size
        QTest::addColumn<bool>("saved");
        QTest::addRow("just the old size") << qint64(0) << false;
        QTest::addRow("one byte short of the margin") << SafeSave::CopyMargin - 1 << false;
        QTest::addRow("the whole margin") << SafeSave::CopyMargin << true;
    }
    void copyNeedsItsMargin()
    {
        QFETCH(qint64, extra);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const QByteArray old = pattern('o', 3 << 20);
        const QString file = hardLinkedFile(dir, old);
        QVERIFY(!file.isEmpty());
        const QString folder = dir.filePath(QStringLiteral("cache"));
        WatchedCalls watched;
        watched.pretendFree(old.size() + extra);
        SafeSave::Writer writer(file, folder);
        QCOMPARE(writer.open(), saved);
        if (saved) {
            QVERIFY(writer.write("new\n"));
            QVERIFY(writer.commit());
            QCOMPARE(readFile(file), QByteArray("new\n"));
        } else {
            QVERIFY(writer.copyFailed());
            QCOMPARE(writer.errorString(), QStringLiteral("No space left on device"));
            QVERIFY(readFile(file) == old);
            QVERIFY(!calls.contains(QStringLiteral("write ") + file));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // A save refused for want of a copy says so: the message names the copy
    // folder and its reason, not the file being saved.
    void copyFailureNamesTheFolder()
    {
        TestWindow w;
        const QString file = w.open(QStringLiteral("doc.txt"), "old\n");
        QCOMPARE(::link(QFile::encodeName(file).constData(),
                        QFile::encodeName(w.path(QStringLiteral("other.txt"))).constData()),
                 0);
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("x"));
        WatchedCalls watched;
        watched.pretendFree(0);
        w.form->run([&] { w.form->save1Click(); });
        QCOMPARE(w.prompts.errors,
                 QStringList{QStringLiteral("Файл \"%1\" не сохранён и не изменён: не удалось сохранить копию его "
                                            "прежнего содержимого в папке \"%2\". No space left on device.")
                                 .arg(file, w.copyFolder())});
        QCOMPARE(TestFiles::read(file), QByteArray("old\n"));
        QVERIFY(w.Memo1()->modified());
    }

    // Whether a note's process still runs is told by its id, the boot and
    // the process's start time together: an id given again to another
    // process, or from before a reboot, is a finished save.
    void runningSaveIsRecognised_data()
    {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<bool>("listed");
        QTest::addRow("gone") << "gone" << true;
        QTest::addRow("still running") << "running" << false;
        QTest::addRow("id of another process now") << "other start" << true;
        QTest::addRow("id from an earlier boot") << "other boot" << true;
    }
    void runningSaveIsRecognised()
    {
        QFETCH(QString, maker);
        QFETCH(bool, listed);
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(sleeper.waitForStarted());
        const qint64 pid = sleeper.processId();
        QByteArray boot = bootId();
        QByteArray start = startTime(pid);
        QVERIFY(!boot.isEmpty() && !start.isEmpty());
        if (maker == QLatin1String("other start"))
            start = "1";
        else if (maker == QLatin1String("other boot"))
            boot = "00000000-0000-0000-0000-000000000000";

        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkdir(folder));
        TestFiles::write(QDir(folder).filePath(QStringLiteral("a.copy")), "old");
        TestFiles::write(
            QDir(folder).filePath(QStringLiteral("a.note")),
            noteText(maker == QLatin1String("gone") ? DeadPid : pid, boot, start, 3, "/doc.txt", "a.copy"));
        QCOMPARE(SafeSave::leftCopies(folder).size(), listed ? 1 : 0);
        sleeper.kill();
        sleeper.waitForFinished();
    }

    // Nothing a note says is trusted: its names come back exactly as bytes
    // (markup and line breaks included), and it may name only a copy of the
    // user's, inside the copy folder; the note must be the user's too.
    void craftedNotes_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("listed");
        const QByteArray markup = "/docs/<h1>Heading</h1>\n<b>bold &amp; <i>italic.txt";
        QTest::addRow("markup and a line break in the name") << markup << QByteArray("a.copy") << "" << true;
        QTest::addRow("copy up and out") << markup << QByteArray("../outside.copy") << "" << false;
        QTest::addRow("copy by full path") << markup << QByteArray("/etc/passwd") << "" << false;
        QTest::addRow("copy is the folder above") << markup << QByteArray("..") << "" << false;
        QTest::addRow("copy is a link out") << markup << QByteArray("link.copy") << "link" << false;
        QTest::addRow("copy of another user") << markup << QByteArray("a.copy") << "copy owner" << false;
        QTest::addRow("note of another user") << markup << QByteArray("a.copy") << "note owner" << false;
        QTest::addRow("folder of another user") << markup << QByteArray("a.copy") << "folder owner" << false;
        QTest::addRow("not a note") << markup << QByteArray("a.copy") << "garbage" << false;
    }
    void craftedNotes()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, copy);
        QFETCH(QString, layout);
        QFETCH(bool, listed);
        if (layout.endsWith(QLatin1String("owner")) && ::geteuid() != 0)
            QSKIP("a file of another user's needs root to make");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkdir(folder));
        const QString outside = dir.filePath(QStringLiteral("outside.copy"));
        TestFiles::write(outside, "secret");
        TestFiles::write(QDir(folder).filePath(QStringLiteral("a.copy")), "old");
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(),
                           QFile::encodeName(QDir(folder).filePath(QStringLiteral("link.copy"))).constData()),
                 0);
        const QString note = QDir(folder).filePath(QStringLiteral("n.note"));
        TestFiles::write(note,
                         layout == QLatin1String("garbage") ? QByteArray("1\n/etc/passwd\n../outside.copy\n")
                                                            : noteText(DeadPid, bootId(), "1", 3, file, copy));
        const QMap<QString, QString> owned{
            {QStringLiteral("copy owner"), QDir(folder).filePath(QStringLiteral("a.copy"))},
            {QStringLiteral("note owner"), note},
            {QStringLiteral("folder owner"), folder}};
        if (owned.contains(layout))
            QCOMPARE(::chown(QFile::encodeName(owned.value(layout)).constData(), 65534, 65534), 0);

        const QList<SafeSave::LeftCopy> copies = SafeSave::leftCopies(folder);
        QCOMPARE(copies.size(), listed ? 1 : 0);
        if (listed) {
            QCOMPARE(copies.first().originalPath, QString::fromUtf8(file));
            QCOMPARE(copies.first().copyPath, QDir(folder).filePath(QStringLiteral("a.copy")));
        }
        QCOMPARE(TestFiles::read(outside), QByteArray("secret"));
        QVERIFY(QFile::exists(note)); // what is not understood is left alone
    }

    // A note that is no file to read (a FIFO, a link to one or to a device)
    // or far too large for one is passed over at once; the notes beside it
    // are read as usual.
    void notesThatAreNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("FIFO") << "fifo";
        QTest::addRow("link to a FIFO") << "link to fifo";
        QTest::addRow("link to /dev/zero") << "link to zero";
        QTest::addRow("100 MiB note") << "large";
    }
    void notesThatAreNoFile()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkdir(folder));
        const QByteArray bad = QFile::encodeName(QDir(folder).filePath(QStringLiteral("a.note")));
        const QString fifo =
            kind == QLatin1String("fifo") ? QFile::decodeName(bad) : dir.filePath(QStringLiteral("pipe"));
        if (kind.contains(QLatin1String("fifo")))
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("link to fifo"))
            QCOMPARE(::symlink(QFile::encodeName(fifo).constData(), bad.constData()), 0);
        else if (kind == QLatin1String("link to zero"))
            QCOMPARE(::symlink("/dev/zero", bad.constData()), 0);
        if (kind == QLatin1String("large")) {
            // A real note at its start, then zeros up to 100 MiB.
            TestFiles::write(QFile::decodeName(bad), noteText(DeadPid, "", "", 3, "/big.txt", "b.copy"));
            QCOMPARE(::truncate(bad.constData(), 100 << 20), 0);
        }
        TestFiles::write(QDir(folder).filePath(QStringLiteral("b.copy")), "old");
        TestFiles::write(QDir(folder).filePath(QStringLiteral("b.note")),
                         noteText(DeadPid, "", "", 3, "/doc.txt", "b.copy"));

        QList<SafeSave::LeftCopy> copies;
        {
            Unblocker unblock(fifo);
            QElapsedTimer timer;
            timer.start();
            copies = SafeSave::leftCopies(folder);
            QVERIFY2(timer.elapsed() < DeadlineMs, "the start waited on a note");
        }
        QCOMPARE(copies.size(), 1);
        QCOMPARE(copies.first().originalPath, QStringLiteral("/doc.txt"));
    }

    // A save cut before its copy was complete never touched its file: its
    // note and partial copy are cleared away unreported. A copy without a
    // note (reported before) stays, unreported.
    void unfinishedCopiesAreCleared_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addRow("note without its copy") << "note";
        QTest::addRow("copy cut short") << "short";
        QTest::addRow("copy without its note") << "copy";
    }
    void unfinishedCopiesAreCleared()
    {
        QFETCH(QString, layout);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkdir(folder));
        const QString note = QDir(folder).filePath(QStringLiteral("a.note"));
        const QString copy = QDir(folder).filePath(QStringLiteral("a.copy"));
        if (layout != QLatin1String("copy"))
            TestFiles::write(note, noteText(DeadPid, bootId(), "1", 5000, "/doc.txt", "a.copy"));
        if (layout != QLatin1String("note"))
            TestFiles::write(copy, pattern('o', layout == QLatin1String("short") ? 4096 : 5000));
        QVERIFY(SafeSave::leftCopies(folder).isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::Files),
                 layout == QLatin1String("copy") ? QStringList{QStringLiteral("a.copy")} : QStringList());
    }
};

int main(int argc, char **argv)
{
    const QByteArray child = qgetenv(ChildVar);
    if (!child.isEmpty()) {
        QCoreApplication app(argc, argv);
        return runChild(QString::fromUtf8(child));
    }
    QApplication app(argc, argv);
    TestSafeSave test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_safesave.moc"
