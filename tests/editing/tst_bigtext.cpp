// A plain text of more than 2^31 characters, loaded as the loader loads a
// file, driven through the editor: its positions past int's range stay what
// they are in selection, search, replacement, Select All with Delete, typing
// and the save.
//
// The parts are one block of bytes taken in again and again (each a source of
// its own, as a file's parts are), so the text needs little memory; the
// machine still needs some free, and the test says so where it has not.

#include "TestSupport.h"
#include "document/model/Document.h"
#include "document/model/DocumentFile.h"
#include "document/text/TextBuffer.h"
#include "editing/RichEdit.h"
#include "editing/TextSearch.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/sysinfo.h>

namespace {

constexpr qint64 IntLimit = qint64(1) << 31;

// A line with one Cyrillic letter in it, so that the text is UTF-8 and
// not ASCII.
const QByteArray Line = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXY\xD0\xB6\n";

qint64 freeMegabytes()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    return qint64(info.freeram + info.bufferram) * info.mem_unit / (1024 * 1024);
}

} // namespace

class TestBigText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pastTwoToTheThirtyOne();
};

void TestBigText::pastTwoToTheThirtyOne()
{
    if (freeMegabytes() < 1024)
        QSKIP("needs 1 GB of free memory for a text of more than 2^31 characters");

    // More than 2^31 characters in blocks of 32 MiB, each taken in as two
    // parts cut somewhere else (inside a line, inside the Cyrillic letter),
    // as the reads of a file fall; then the last part, with the one
    // "needle" in the text.
    const qint64 lineChars = QString::fromUtf8(Line).size();
    QByteArray block;
    while (block.size() + Line.size() <= (32 << 20))
        block += Line;
    const qint64 blockChars = block.size() / Line.size() * lineChars;
    const QByteArray tail = "the needle here\n" + Line;
    const qint64 blocks = (IntLimit + (1 << 16)) / blockChars + 1;
    std::vector<std::pair<QByteArray, QByteArray>> cuts;
    for (const qsizetype cut : {qsizetype(1), qsizetype(Line.size() - 2), qsizetype(7919), block.size() / 2})
        cuts.emplace_back(block.first(cut), block.sliced(cut));

    PlainText::Format format;
    format.encoding = PlainText::Encoding::Utf8;
    format.lineBreak = PlainText::LineBreak::Lf;
    auto *buffer = new TextBuffer;
    buffer->beginBytes(format);
    for (qint64 i = 0; i < blocks; ++i) {
        const auto &[first, second] = cuts[size_t(i) % cuts.size()];
        buffer->appendPrepared(TextBuffer::prepare(first, format));
        buffer->appendPrepared(TextBuffer::prepare(second, format));
    }
    buffer->appendPrepared(TextBuffer::prepare(tail, format));
    buffer->complete();
    const qint64 length = blocks * blockChars + 16 + lineChars;
    QCOMPARE(buffer->length(), length);
    QVERIFY(length > IntLimit);

    RichEdit edit;
    edit.resize(600, 300);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    Document &doc = edit.model();
    doc.adoptBuffer(buffer);
    doc.setPlainFormat(format);
    doc.markSettled();
    QCOMPARE(doc.length(), length);

    // The needle found by the search, past 2^31, and selected there.
    const qint64 needleAt = length - lineChars - 16 + 4;
    TextSearch::Options whole;
    whole.wholeWord = true;
    const std::optional<TextSearch::Match> found =
        TextSearch::find(*TextSearch::documentReader(doc), QStringLiteral("NEEDLE"), 0, whole);
    QVERIFY(found);
    QCOMPARE(found->start, needleAt);
    edit.setSelection(found->start, found->length);
    QCOMPARE(edit.selStart(), needleAt);
    QCOMPARE(edit.selLength(), qint64(6));
    QCOMPARE(edit.selText(), QStringLiteral("needle"));
    TextSearch::Options up;
    up.down = false;
    const std::optional<TextSearch::Match> upward =
        TextSearch::find(*TextSearch::documentReader(doc), QStringLiteral("the"), length, up);
    QVERIFY(upward);
    QCOMPARE(upward->start, needleAt - 4);

    // Replaced there, and the replacement undone.
    edit.setSelText(QStringLiteral("pin"));
    QCOMPARE(doc.length(), length - 3);
    QCOMPARE(doc.text(needleAt - 4, 13), QStringLiteral("the pin here\n"));
    QCOMPARE(edit.caretPosition(), needleAt + 3);
    edit.undo();
    QCOMPARE(doc.length(), length);
    QCOMPARE(doc.text(needleAt - 4, 16), QStringLiteral("the needle here\n"));

    // Select All, Delete: nothing is left.
    edit.selectAll();
    QCOMPARE(edit.selStart(), qint64(0));
    QCOMPARE(edit.selLength(), length);
    QCOMPARE(edit.caretPosition(), length);
    edit.deleteSelection();
    QCOMPARE(doc.length(), qint64(0));
    QCOMPARE(edit.caretPosition(), qint64(0));

    // Typed keys, then the save: the file holds exactly them.
    typeText(edit.view(), QStringLiteral("ok"));
    QTest::keyClick(edit.view(), Qt::Key_Return);
    typeText(edit.view(), QStringLiteral("ж"));
    QCOMPARE(doc.text(0, doc.length()), QStringLiteral("ok\nж"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    ScriptedPrompts prompts;
    DocumentFile::save(doc, path, prompts);
    QVERIFY2(prompts.errors.isEmpty(), qPrintable(prompts.errors.join(u'\n')));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("ok\n\xD0\xB6"));

    // Undo brings the whole text back, its end where it was.
    for (int i = 0; i < 10 && doc.length() < length; ++i)
        edit.undo();
    QCOMPARE(doc.length(), length);
    QCOMPARE(doc.text(needleAt, 6), QStringLiteral("needle"));
}

QTEST_MAIN(TestBigText)
#include "tst_bigtext.moc"
