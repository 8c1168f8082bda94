// The file commands never destroy a file: nodes that are not regular files
// are refused without waiting on them, a file another program changed is
// overwritten only when the user says so, and what a load left out is told.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "editing/RichEdit.h"

#include "document/disk/DiskFile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using Answer = Prompts::Answer;

namespace {

const QString Untitled = QStringLiteral("Без имени.txt");

// Makes a FIFO or a character device (the null device; a link to /dev/null
// where device nodes cannot be made) at `path`.
bool makeNode(const QString &kind, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(name.constData(), 0666) == 0;
    return ::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0
        || ::symlink("/dev/null", name.constData()) == 0;
}

bool isNode(const QString &kind, const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode);
}

constexpr int DeadlineMs = 2000;

// A small file system that keeps times in whole seconds (ext2 with small
// nodes), mounted from an image file for the length of a test. Needs root
// and loop devices.
class WholeSecondFolder {
public:
    explicit WholeSecondFolder(const QString &at) : m_mountPoint(at), m_image(at + QStringLiteral(".img"))
    {
        if (::geteuid() != 0) {
            m_error = QStringLiteral("not root");
            return;
        }
        const QStringList sbin = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")};
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext2"), sbin);
        const QString mount = QStandardPaths::findExecutable(QStringLiteral("mount"), sbin + QStringList{"/bin"});
        if (mkfs.isEmpty() || mount.isEmpty()) {
            m_error = QStringLiteral("mkfs.ext2 or mount missing");
            return;
        }
        QDir().mkpath(at);
        QFile image(m_image);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(4 << 20)) {
            m_error = QStringLiteral("cannot make the image");
            return;
        }
        image.close();
        if (!run(mkfs,
                 {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"), QStringLiteral("128"), m_image})
            || !run(mount, {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_mountPoint}))
            return;
        m_mounted = true;
    }
    ~WholeSecondFolder()
    {
        if (m_mounted)
            run(QStandardPaths::findExecutable(QStringLiteral("umount"), {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}),
                {m_mountPoint});
    }
    bool isMounted() const { return m_mounted; }
    QString path() const { return m_mountPoint; }
    QString error() const { return m_error; }

private:
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            m_error = program + QLatin1Char(' ') + QString::fromLocal8Bit(process.readAll()).trimmed();
            return false;
        }
        return true;
    }

    QString m_mountPoint;
    QString m_image;
    QString m_error;
    bool m_mounted = false;
};

// Returns early in a second of the wall clock, so that what follows has
// most of that second to run in.
void waitForStartOfSecond()
{
    QDeadlineTimer deadline(2000);
    while (QDateTime::currentDateTimeUtc().time().msec() > 100 && !deadline.hasExpired())
        QThread::msleep(5);
}

} // namespace

class TestFileSafety : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nodes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addRow("FIFO") << "fifo"
                              << "Is a named pipe";
        QTest::addRow("character device") << "device"
                                          << "Is a character device";
    }

    // Open names the node and the reason; the document keeps its text and name.
    void openRefusesNodes_data() { nodes_data(); }
    void openRefusesNodes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        TestWindow w;
        const QString node = w.path(QStringLiteral("node.txt"));
        QVERIFY(makeNode(kind, node));
        Unblocker unblock(node);
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("kept"));
        w.prompts.confirmAnswers = {Answer::No};
        w.prompts.openNames = {node};
        QElapsedTimer timer;
        timer.start();
        w.form->run([&] { w.form->open1Click(); });
        QVERIFY2(timer.elapsed() < DeadlineMs, "Open waited on the node");
        QCOMPARE(w.prompts.errors, QStringList{QStringLiteral("Cannot open file \"%1\". %2.").arg(node, reason)});
        QCOMPARE(w.Memo1()->text(), QStringLiteral("kept"));
        QCOMPARE(w.FileName(), Untitled);
        QVERIFY(isNode(kind, node));
    }

    // On the command line a node counts as missing: the window starts
    // untitled and says nothing.
    void commandLineSkipsNodes_data() { nodes_data(); }
    void commandLineSkipsNodes()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString node = dir.filePath(QStringLiteral("node.txt"));
        QVERIFY(makeNode(kind, node));
        Unblocker unblock(node);
        QElapsedTimer timer;
        timer.start();
        TestWindow w({node});
        QVERIFY2(timer.elapsed() < DeadlineMs, "the start waited on the node");
        QVERIFY(w.prompts.errors.isEmpty());
        QCOMPARE(w.FileName(), Untitled);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Без имени.txt - Quendal"));
    }

    // Save As onto a node is refused; the node is neither written nor replaced.
    void saveAsRefusesNodes_data() { nodes_data(); }
    void saveAsRefusesNodes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        TestWindow w;
        const QString node = w.path(QStringLiteral("node.txt"));
        QVERIFY(makeNode(kind, node));
        Unblocker unblock(node);
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("text"));
        w.prompts.saveNames = {node};
        QElapsedTimer timer;
        timer.start();
        w.form->run([&] { w.form->saveas1Click(); });
        QVERIFY2(timer.elapsed() < DeadlineMs, "Save As waited on the node");
        QCOMPARE(w.prompts.errors, QStringList{QStringLiteral("Cannot create file \"%1\". %2.").arg(node, reason)});
        QVERIFY(isNode(kind, node));
        QCOMPARE(w.FileName(), Untitled);
        QVERIFY(w.Memo1()->modified());
    }

    // A save over a file another program changed asks first ("Confirm",
    // like the close question): Yes writes, No and Cancel leave the file and
    // the document as they were. A file deleted meanwhile is written again.
    void changedOnDisk_data()
    {
        QTest::addColumn<QString>("change"); // what the other program does
        QTest::addColumn<int>("answer");     // -1: no question expected
        QTest::addColumn<bool>("written");
        QTest::addRow("rewritten, Yes") << "rewrite" << int(Answer::Yes) << true;
        QTest::addRow("rewritten, No") << "rewrite" << int(Answer::No) << false;
        QTest::addRow("rewritten, Cancel") << "rewrite" << int(Answer::Cancel) << false;
        QTest::addRow("replaced by a new file of the same size, No") << "replace" << int(Answer::No) << false;
        QTest::addRow("deleted") << "delete" << -1 << true;
        QTest::addRow("untouched") << "none" << -1 << true;
        // The times another program can set back do not hide its change.
        QTest::addRow("same size, times set back, No") << "sameSizeTimesBack" << int(Answer::No) << false;
        QTest::addRow("same size, times set back, Yes") << "sameSizeTimesBack" << int(Answer::Yes) << true;
        QTest::addRow("same size, only the nanoseconds of the time differ")
            << "sameSizeNanosecond" << int(Answer::No) << false;
        // A change of the file's properties alone (its mode) is no change of
        // its content, when the content was remembered.
        QTest::addRow("mode changed, content the same") << "chmod" << -1 << true;
    }
    void changedOnDisk()
    {
        QFETCH(QString, change);
        QFETCH(int, answer);
        QFETCH(bool, written);
        TestWindow w;
        const QString name = w.open(QStringLiteral("notes.txt"), "mine\n");
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("ab"));
        QByteArray onDisk = "mine\n";
        if (change == QLatin1String("rewrite")) {
            onDisk = "theirs, longer\n";
            TestFiles::write(name, onDisk);
        } else if (change == QLatin1String("replace")) {
            onDisk = "yours\n";
            const QString other = w.path(QStringLiteral("other.txt"));
            TestFiles::write(other, onDisk);
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(name).constData()) == 0);
        } else if (change == QLatin1String("delete")) {
            QVERIFY(QFile::remove(name));
        } else if (change.startsWith(QLatin1String("sameSize"))) {
            const QByteArray path = QFile::encodeName(name);
            struct stat before;
            QVERIFY(::stat(path.constData(), &before) == 0);
            onDisk = "your\n";
            TestFiles::write(name, onDisk);
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            if (change == QLatin1String("sameSizeNanosecond"))
                times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
            QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
            struct stat after;
            QVERIFY(::stat(path.constData(), &after) == 0);
            QCOMPARE(after.st_size, before.st_size);
            QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        } else if (change == QLatin1String("chmod")) {
            QVERIFY(::chmod(QFile::encodeName(name).constData(), 0640) == 0);
        }
        if (answer >= 0)
            w.prompts.confirmAnswers = {Answer(answer)};
        w.form->run([&] { w.form->save1Click(); });

        const QStringList expectedQuestions = answer < 0
            ? QStringList()
            : QStringList{QStringLiteral("Файл %1 изменён другой программой после того, как был открыт или сохранён. "
                                         "Записать поверх его изменений?")
                              .arg(name)};
        QCOMPARE(w.prompts.questions, expectedQuestions);
        QVERIFY(w.prompts.errors.isEmpty());
        QCOMPARE(TestFiles::read(name), written ? QByteArray("abmine\n") : onDisk);
        QCOMPARE(w.Memo1()->modified(), !written);
        QCOMPARE(w.panel(1), written ? QString() : QStringLiteral("Изменен"));

        // Once written, the file is the document's own again: no question.
        if (written) {
            QTest::keyClicks(w.Memo1()->view(), QStringLiteral("c"));
            w.form->run([&] { w.form->save1Click(); });
            QCOMPARE(w.prompts.questions, expectedQuestions);
            QCOMPARE(TestFiles::read(name), QByteArray("abcmine\n"));
        }
    }

    // How a stamp taken now compares with the known one, field by field: a
    // difference in any of them, down to a nanosecond, is another version;
    // equal stamps taken just after a change cannot vouch for the content.
    void stampComparison_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("recent");
        QTest::addColumn<int>("expected");
        const int same = int(DiskFile::Comparison::Same);
        const int different = int(DiskFile::Comparison::Different);
        const int unsure = int(DiskFile::Comparison::Unsure);
        QTest::addRow("equal") << "" << false << same;
        QTest::addRow("equal, taken just after a change") << "" << true << unsure;
        QTest::addRow("device") << "device" << false << different;
        QTest::addRow("node") << "inode" << false << different;
        QTest::addRow("size") << "size" << false << different;
        QTest::addRow("modification time, one nanosecond") << "modifiedNs" << false << different;
        QTest::addRow("modification time, one nanosecond, recent") << "modifiedNs" << true << different;
        QTest::addRow("change time, one nanosecond") << "changedNs" << false << unsure;
        QTest::addRow("gone") << "valid" << false << different;
    }
    void stampComparison()
    {
        QFETCH(QString, field);
        QFETCH(bool, recent);
        QFETCH(int, expected);
        DiskFile::Stamp known;
        known.valid = true;
        known.device = 2049;
        known.inode = 1234;
        known.size = 5;
        known.modifiedNs = 1700000000LL * 1000000000LL + 123456789;
        known.changedNs = known.modifiedNs + 1000;
        known.recent = recent;
        DiskFile::Stamp now = known;
        now.recent = false;
        if (field == QLatin1String("device"))
            ++now.device;
        else if (field == QLatin1String("inode"))
            ++now.inode;
        else if (field == QLatin1String("size"))
            ++now.size;
        else if (field == QLatin1String("modifiedNs"))
            ++now.modifiedNs;
        else if (field == QLatin1String("changedNs"))
            ++now.changedNs;
        else if (field == QLatin1String("valid"))
            now = DiskFile::Stamp();
        QCOMPARE(int(DiskFile::compare(known, now)), expected);
    }

    // A stamp holds the times to the nanosecond, and knows when it was taken
    // too soon after a change to vouch for the content.
    void stampOfFile()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("a.txt"));
        TestFiles::write(name, "abc");
        const QByteArray path = QFile::encodeName(name);
        struct timespec times[2] = {{1600000000, 5}, {1600000000, 5}};
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
        const DiskFile::Stamp first = DiskFile::Stamp::of(name);
        times[1].tv_nsec = 6;
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
        const DiskFile::Stamp second = DiskFile::Stamp::of(name);
        QCOMPARE(second.modifiedNs - first.modifiedNs, qint64(1));
        QCOMPARE(first.modifiedNs, 1600000000LL * 1000000000LL + 5);
        // The change time is now: too recent to vouch for the content.
        QVERIFY(second.recent);
        QVERIFY(second.needsChecksum());
        QCOMPARE(int(DiskFile::compare(first, second)), int(DiskFile::Comparison::Different));
    }

    // Without a checksum (a file read long after its last change), a change
    // time that moved is a change, though size and modification time are
    // those of the known version.
    void changeTimeAloneWithoutChecksum()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("a.txt"));
        TestFiles::write(name, "mine\n");
        const QByteArray path = QFile::encodeName(name);
        struct stat before;
        QVERIFY(::stat(path.constData(), &before) == 0);
        DiskFile::Stamp known = DiskFile::Stamp::of(name);
        known.recent = false; // as if read long after it was written
        QVERIFY(!known.hasChecksum);
        QVERIFY(!DiskFile::changedSince(name, known));
        TestFiles::write(name, "your\n");
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
        QVERIFY(DiskFile::changedSince(name, known));
        // With the checksum of what was read, the content decides.
        known.setChecksum(DiskFile::Checksum::of("mine\n"));
        QVERIFY(DiskFile::changedSince(name, known));
        known.setChecksum(DiskFile::Checksum::of("your\n"));
        QVERIFY(!DiskFile::changedSince(name, known));
    }

    // The checksum is XXH3's 64 bits (seed 0), the same whether the bytes
    // come at once or in pieces of any size; the rows take each of its ways
    // through a length (up to 3, 16, 128 and 240 bytes, then stripes in
    // blocks of 1 KB), and pieces smaller and larger than what it keeps
    // between two pieces (256 bytes).
    void checksum_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("expected");
        QByteArray longer;
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 256; ++c)
                longer.append(char(c));
        longer += "xyz";
        QByteArray blocks;
        for (int i = 0; i < 5000; ++i)
            blocks.append(char((i * 7) % 251));
        // The empty row's value is the one xxHash publishes for XXH3.
        QTest::addRow("empty") << QByteArray() << quint64(0x2d06800538d394c2ULL);
        QTest::addRow("one byte") << QByteArray("a") << quint64(0xe6c632b61e964e1fULL);
        QTest::addRow("three bytes") << QByteArray("abc") << quint64(0x78af5f94892f3950ULL);
        QTest::addRow("up to 128 bytes") << QByteArray("Nobody inspects the spammish repetition")
                                         << quint64(0x6cb00603b5cc47e9ULL);
        QTest::addRow("up to 240 bytes") << longer.mid(27, 200) << quint64(0x69236a99111d7e09ULL);
        QTest::addRow("stripes and a tail") << longer << quint64(0xfcda6eebc21f2ff1ULL);
        QTest::addRow("several blocks") << blocks << quint64(0xce29a19460ee1bfcULL);
    }
    void checksum()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, expected);
        QCOMPARE(DiskFile::Checksum::of(bytes), expected);
        for (int piece : {1, 3, 7, 31, 33, 255, 257, 1000}) {
            DiskFile::Checksum sum;
            for (int i = 0; i < bytes.size(); i += piece)
                sum.add(bytes.constData() + i, qMin(piece, int(bytes.size()) - i));
            QCOMPARE(sum.value(), expected);
        }
        // A copy taken on the way goes on from where the original was, and
        // leaves the original as it was.
        DiskFile::Checksum half;
        half.add(bytes.constData(), bytes.size() / 2);
        DiskFile::Checksum copy = half;
        copy.add(bytes.constData() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
        QCOMPARE(copy.value(), expected);
        QCOMPARE(half.value(), DiskFile::Checksum::of(bytes.left(bytes.size() / 2)));
    }

    // On a file system that keeps whole seconds, a change in the same second
    // leaves the times as they were: the content read or written tells it.
    void changeWithinTheSecond_data()
    {
        QTest::addColumn<QString>("after"); // the document's last meeting with the file
        QTest::addColumn<bool>("change");
        QTest::addRow("after the load, changed") << "load" << true;
        QTest::addRow("after the load, untouched") << "load" << false;
        QTest::addRow("after a save, changed") << "save" << true;
        QTest::addRow("after a save, untouched") << "save" << false;
    }
    void changeWithinTheSecond()
    {
        QFETCH(QString, after);
        QFETCH(bool, change);
        TestWindow w;
        WholeSecondFolder folder(w.path(QStringLiteral("mnt")));
        if (!folder.isMounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount a whole-second file system here: ") + folder.error()));

        // All of it within one second, or the times would tell anyway.
        for (int attempt = 0;; ++attempt) {
            if (attempt == 10)
                QSKIP("the machine is too busy to load, change and stat a file within one second");
            waitForStartOfSecond();
            w.Memo1()->setModified(false); // a try before left it modified
            const QString name = w.open(QStringLiteral("mnt/notes.txt"), "mine\n");
            QCOMPARE(w.FileName(), name);
            QTest::keyClicks(w.Memo1()->view(), QStringLiteral("ab"));
            if (after == QLatin1String("save")) {
                w.form->run([&] { w.form->save1Click(); });
                QCOMPARE(TestFiles::read(name), QByteArray("abmine\n"));
                QTest::keyClicks(w.Memo1()->view(), QStringLiteral("c"));
            }
            const QByteArray mine = TestFiles::read(name);
            struct stat before;
            QVERIFY(::stat(QFile::encodeName(name).constData(), &before) == 0);
            QCOMPARE(before.st_mtim.tv_nsec, 0L); // the file system keeps whole seconds
            if (change) {
                QByteArray theirs = mine;
                theirs[theirs.size() - 2] = 'X';
                TestFiles::write(name, theirs);
            }
            struct stat now;
            QVERIFY(::stat(QFile::encodeName(name).constData(), &now) == 0);
            if (now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_ctim.tv_sec != before.st_ctim.tv_sec
                || now.st_ino != before.st_ino)
                continue; // a second went by: try again
            const QByteArray onDisk = TestFiles::read(name);
            w.prompts.questions.clear();
            w.prompts.confirmAnswers = {Answer::No};
            w.form->run([&] { w.form->save1Click(); });
            QCOMPARE(w.prompts.questions.size(), change ? 1 : 0);
            QVERIFY(w.prompts.errors.isEmpty());
            if (change)
                QCOMPARE(TestFiles::read(name), onDisk);
            else
                QVERIFY(TestFiles::read(name) != onDisk);
            break;
        }
    }

    // No in the question on a close keeps the window open with the document.
    void changedOnDiskStopsTheClose()
    {
        TestWindow w;
        const QString name = w.open(QStringLiteral("notes.txt"), "mine\n");
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("ab"));
        TestFiles::write(name, "theirs\n");
        w.prompts.confirmAnswers = {Answer::Yes, Answer::No}; // save the changes? / overwrite theirs?
        bool canClose = false; // as the close does: only a question answered lets it go on
        w.form->run([&] { canClose = w.form->FormCloseQuery(); });
        QVERIFY(!canClose);
        QCOMPARE(w.prompts.questions.size(), 2);
        QCOMPARE(TestFiles::read(name), QByteArray("theirs\n"));
        QVERIFY(w.Memo1()->modified());
    }

    // A rich-text picture too large to keep is dropped, and the status bar
    // says so; the kept text is loaded as usual.
    void droppedPictureIsTold()
    {
        TestWindow w;
        QByteArray rtf = "{\\rtf1 a{\\pict\\wmetafile8 ";
        rtf += QByteArray(64 * 1024 * 1024 + 16, '0');
        rtf += "}b}";
        const QString name = w.open(QStringLiteral("big.rtf"), rtf);
        QCOMPARE(w.Memo1()->text(), QStringLiteral("ab"));
        QCOMPARE(w.StatusBar1()->currentMessage(), QStringLiteral("Рисунки больше 64 МБ не загружены: 1"));
        QCOMPARE(w.FileName(), name);
    }
};

QTEST_MAIN(TestFileSafety)
#include "tst_filesafety.moc"
