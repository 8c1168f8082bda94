// The file commands never destroy a file: nodes that are not regular files
// are refused without waiting on them, a file another program changed is
// overwritten only when the user says so, and what a load left out is told.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "editing/RichEdit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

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

} // namespace

class TestFileSafety : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nodes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addRow("FIFO") << "fifo" << "Is a named pipe";
        QTest::addRow("character device") << "device" << "Is a character device";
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
        }
        if (answer >= 0)
            w.prompts.confirmAnswers = {Answer(answer)};
        w.form->run([&] { w.form->save1Click(); });

        const QStringList expectedQuestions = answer < 0 ? QStringList() : QStringList{
            QStringLiteral("Файл %1 изменён другой программой после того, как был открыт или сохранён. "
                           "Записать поверх его изменений?").arg(name)};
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
