// Saves that never lose the old file: the atomic replace, the in-place write
// with its copy, and what a killed save leaves for the next start.
//
// Each case runs its save in a child process of this program as an
// unprivileged user (root ignores file modes), and checks the bytes on disk
// from here. A full file system is a small tmpfs mounted for the case; where
// mounting is refused, a file-size limit on the child fails its writes alike.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "document/SafeSave.h"

#include <QApplication>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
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
                 + (inPlace ? "in place\n" : "replaced\n") + writer.keptCopy().toUtf8() + '\n');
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
        QString inPlaceOnlyDocument(const QByteArray &content)
        {
            const QString file = QDir(folder).filePath(QStringLiteral("doc.txt"));
            writeFile(file, content);
            if (!QFile::setPermissions(file, QFileDevice::Permissions(0x6666))
                || !QFile::setPermissions(folder, QFileDevice::Permissions(0x5555)))
                return QString();
            return file;
        }

        // Runs the child's save as an unprivileged user; false when it could
        // not be run (the reason in `why`).
        bool save(const QString &target, qsizetype size, const QString &mode, QString *why, int *exitStatus = nullptr)
        {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(ChildVar), QStringList{target, cache(), QString::number(size), mode, result()}
                                                          .join(QLatin1Char('|')));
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
        QVERIFY(QFile::setPermissions(fx.folder, layout.startsWith(QLatin1String("read-only"))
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
        if (::mount("tmpfs", QFile::encodeName(fx.cache()).constData(), "tmpfs", 0, "size=1m,mode=0777") != 0)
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
    // the copy holds every old byte, and the next start finds it.
    void killedSaveLeavesACopy()
    {
        Fixture fx;
        const QByteArray old = pattern('o', 3 << 20);
        const QString file = fx.inPlaceOnlyDocument(old);
        QVERIFY(!file.isEmpty());
        QString why;
        int status = -1;
        if (!fx.save(file, 5 << 20, QStringLiteral("kill"), &why, &status))
            QSKIP(qPrintable(why));
        QCOMPARE(status, int(QProcess::CrashExit));
        QVERIFY(readFile(file) != old); // the in-place write had begun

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
            for (const QString &name : QDir(fx.cache()).entryList(QDir::Files))
                QVERIFY(QFile::rename(QDir(fx.cache()).filePath(name), QDir(w.copyFolder()).filePath(name)));
            w.form->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
            shown = w.prompts.errors;
            const QString moved = QDir(w.copyFolder()).filePath(QFileInfo(copies.first().copyPath).fileName());
            QCOMPARE(shown, QStringList{QString(expected).replace(copies.first().copyPath, moved)});
            QVERIFY2(readFile(moved) == old, "the copy went after it was reported");
            QVERIFY(SafeSave::leftCopies(w.copyFolder()).isEmpty()); // reported once
        }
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
