// Plain files read the way the editor reads them: through the loader, in its
// parts, with the characters that must not be cut (CR LF, multi-byte UTF-8,
// surrogate pairs, line separators) placed across every inner boundary; and
// texts taken in in parts of every size. Each time the text, its length and
// its line count must be the decoder's, the buffer whole inside, and a save
// must give back the file's bytes, also after edits that were undone.

#include "document/model/Document.h"
#include "document/model/DocumentFile.h"
#include "EncodedText.h"
#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"
#include "core/ErrorChannel.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

using namespace PlainText;

namespace {

// Where the loader and the buffer cut a file: the end of the loader's
// first part, the chunks of 64 KiB inside a part, and the end of the
// second part (16 MiB after the first).
constexpr qsizetype FirstPart = 1 << 16;
constexpr qsizetype Chunk = 1 << 16;
constexpr qsizetype SecondPartEnd = FirstPart + (qsizetype(16) << 20);

QByteArray encoded(const QString &text, Encoding encoding)
{
    return encodedText(text, encoding);
}

int unitBytes(Encoding encoding)
{
    return isUtf16(encoding) ? 2 : 1;
}

// The file's bytes: `filler` up to `at` (in bytes, the mark counted), then
// `unit`, then a tail of a few lines.
QByteArray fileWith(Encoding encoding, bool bom, const QString &filler, const QString &unit, qsizetype at,
                    const QString &tail)
{
    QByteArray bytes = bom ? byteOrderMark(encoding) : QByteArray();
    const QByteArray fill = encoded(filler, encoding);
    while (bytes.size() + fill.size() <= at)
        bytes += fill;
    // Single units of 'a' up to the place.
    const QByteArray a = encoded(QStringLiteral("a"), encoding);
    while (bytes.size() < at)
        bytes += a;
    bytes += encoded(unit, encoding);
    bytes += encoded(tail, encoding);
    return bytes;
}

QString writeFile(const QTemporaryDir &dir, const QByteArray &bytes, const QString &name = QStringLiteral("t.txt"))
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// What the buffer tells otherwise than the decoder of the whole file; empty
// when nothing.
QString differs(const TextBuffer &buffer, const QByteArray &bytes, const Format &format)
{
    const QString want = decode(bytes, format);
    if (buffer.length() != want.size())
        return QStringLiteral("length %1, the decoder's %2").arg(buffer.length()).arg(want.size());
    const QString got = buffer.text();
    if (got != want) {
        qsizetype i = 0;
        while (i < got.size() && got[i] == want[i])
            ++i;
        return QStringLiteral("text differs at %1: %2 against %3")
            .arg(i)
            .arg(QString::number(got[i].unicode(), 16), QString::number(want[i].unicode(), 16));
    }
    const qint64 lines = want.count(u'\n') + 1;
    if (buffer.lineCount() != lines)
        return QStringLiteral("%1 lines, the decoder's %2").arg(buffer.lineCount()).arg(lines);
    const QString inside = buffer.checkInvariants();
    if (!inside.isEmpty())
        return inside;
    if (buffer.bytes(format) != bytes)
        return QStringLiteral("the save differs from the file");
    return QString();
}

// What a load of the bytes through the editor's loader, from a file on
// disk, tells otherwise than the decoder, or than `expected` (the encoding
// and mark the file must be read in); empty when nothing.
QString loadedDiffers(const QByteArray &bytes, const Format &expected)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, bytes);
    if (path.isEmpty())
        return QStringLiteral("the file could not be written");
    Document doc;
    DocumentFile::load(doc, path);
    if (!doc.buffer())
        return QStringLiteral("not read as plain text");
    if (doc.plainFormat().encoding != expected.encoding || doc.plainFormat().bom != expected.bom)
        return QStringLiteral("read in encoding %1, mark %2")
            .arg(int(doc.plainFormat().encoding))
            .arg(doc.plainFormat().bom);
    return differs(*doc.buffer(), bytes, doc.plainFormat());
}

struct Encoded {
    const char *name;
    Encoding encoding;
    bool bom;
};
const Encoded Encodings[] = {
    {"utf8", Encoding::Utf8, false},
    {"utf8-mark", Encoding::Utf8, true},
    {"utf16le", Encoding::Utf16LE, true},
    {"utf16be", Encoding::Utf16BE, true},
    {"cp1251", Encoding::Windows1251, false},
};

// A row for each encoding: its number and whether its file has a mark.
void encodingRows()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("bom");
    for (const Encoded &e : Encodings)
        QTest::newRow(e.name) << int(e.encoding) << e.bom;
}

// A random text in which every break form of the encoding, letters of one,
// two, three and four bytes (surrogate pairs) stand side by side.
QString randomText(QRandomGenerator &random, qsizetype units, Encoding encoding)
{
    QStringList pool{QStringLiteral("a"), QStringLiteral("bc"), QStringLiteral(" "), QStringLiteral("\r\n"),
                     QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("ж"), QStringLiteral("Ёлка"),
                     QStringLiteral("€")};
    if (encoding != Encoding::Windows1251) {
        pool << QString(QChar(0x2028)) << QString(QChar(0x2029)) << QString::fromUtf8("\xF0\x9F\x98\x80")
             << QString::fromUtf8("\xE4\xB8\xAD") << QStringLiteral("é");
    }
    QString text;
    while (text.size() < units)
        text += pool[random.bounded(pool.size())];
    return text;
}

} // namespace

class TestLoading : public QObject {
    Q_OBJECT

private slots:
    void acrossTheLoadersCuts_data();
    void acrossTheLoadersCuts();
    void acrossTheSecondPart_data();
    void acrossTheSecondPart();
    void partsReadAtTheirPlaces_data();
    void partsReadAtTheirPlaces();
    void partsOfEverySize_data();
    void partsOfEverySize();
    void runsOfOneByte_data();
    void runsOfOneByte();
    void undoneSlipSavesTheFile_data();
    void undoneSlipSavesTheFile();
    void deleteBesideTypedTextUndone();
    void editsKeepPairsWhole_data();
    void editsKeepPairsWhole();
    void abovePlaneZeroNotInWindows1251();
    void replaceEachTellsItsSpan();
    void refilledBufferFindsLines();
    void tooLargeForTheMemoryIsNotRead();
    void cancelStopsTheReadingAhead_data();
    void cancelStopsTheReadingAhead();
};

// One character that must not be cut, placed so that each byte of it in
// turn lies at a cut of the loader.
void TestLoading::acrossTheLoadersCuts_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("bom");
    QTest::addColumn<QString>("filler");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<qsizetype>("at");
    QTest::addColumn<QString>("tail");

    const QString lines = QStringLiteral("x\ny");
    struct Unit {
        const char *name;
        QString text;
        bool cp1251;
    };
    const Unit units[] = {
        {"crlf", QStringLiteral("\r\n"), true},
        {"cr", QStringLiteral("\r"), true},
        {"cyrillic", QStringLiteral("ж"), true},
        {"euro", QStringLiteral("€"), true},
        {"emoji", QString::fromUtf8("\xF0\x9F\x98\x80"), false},
        {"line-separator", QString(QChar(0x2028)), false},
        {"emoji-crlf", QString::fromUtf8("\xF0\x9F\x98\x80\r\n"), false},
    };
    for (const Encoded &e : Encodings) {
        for (const Unit &u : units) {
            if (e.encoding == Encoding::Windows1251 && !u.cp1251)
                continue;
            const int size = int(encoded(u.text, e.encoding).size());
            const int step = unitBytes(e.encoding);
            // Before the first cut, after the loader's first part, and at the
            // end of the first chunk of the second part.
            for (qsizetype cut : {FirstPart, FirstPart + Chunk, FirstPart + 2 * Chunk}) {
                for (int k = 0; k <= size; k += step) {
                    const qsizetype at = cut - k;
                    // Fillers: letters only, or a Cyrillic text (the
                    // Windows-1251 one is not valid UTF-8 from its start).
                    QTest::addRow("%s-%s-%lld-%d", e.name, u.name, qlonglong(cut), k)
                        << int(e.encoding) << e.bom << QStringLiteral("abcdefg\n") << u.text << at << lines;
                    QTest::addRow("%s-%s-%lld-%d-cyrillic", e.name, u.name, qlonglong(cut), k)
                        << int(e.encoding) << e.bom << QStringLiteral("съешь ещё\r\n") << u.text << at << lines;
                    // The character last in the file: no safe cut but the end.
                    QTest::addRow("%s-%s-%lld-%d-last", e.name, u.name, qlonglong(cut), k)
                        << int(e.encoding) << e.bom << QStringLiteral("abcdefg\n") << u.text << at << QString();
                }
            }
        }
    }
    // As reported: valid UTF-8 taken for Windows-1251, one break read as two.
    QTest::newRow("a*131071-euro") << int(Encoding::Utf8) << false << QStringLiteral("a") << QStringLiteral("€")
                                   << qsizetype(131071) << QString();
    QTest::newRow("b*131071-crlf") << int(Encoding::Utf8) << false << QStringLiteral("b") << QStringLiteral("\r\n")
                                   << qsizetype(131071) << QString();
}

void TestLoading::acrossTheLoadersCuts()
{
    QFETCH(int, encoding);
    QFETCH(bool, bom);
    QFETCH(QString, filler);
    QFETCH(QString, unit);
    QFETCH(qsizetype, at);
    QFETCH(QString, tail);
    const Encoding enc = Encoding(encoding);
    const QByteArray bytes = fileWith(enc, bom, filler, unit, at, tail);
    const Format format = detect(bytes);
    if (enc != Encoding::Windows1251 || filler != QStringLiteral("abcdefg\n"))
        QCOMPARE(format.encoding, enc);

    const QString error = loadedDiffers(bytes, format);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// The end of the loader's second part, 16 MiB on.
void TestLoading::acrossTheSecondPart_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("back");
    for (int k = 0; k <= 4; ++k)
        QTest::addRow("utf8-emoji-%d", k) << int(Encoding::Utf8) << QString::fromUtf8("\xF0\x9F\x98\x80") << k;
    for (int k = 0; k <= 2; ++k)
        QTest::addRow("utf8-crlf-%d", k) << int(Encoding::Utf8) << QStringLiteral("\r\n") << k;
    for (int k = 0; k <= 4; k += 2)
        QTest::addRow("utf16le-emoji-%d", k) << int(Encoding::Utf16LE) << QString::fromUtf8("\xF0\x9F\x98\x80") << k;
    for (int k = 0; k <= 4; k += 2)
        QTest::addRow("utf16be-crlf-%d", k) << int(Encoding::Utf16BE) << QStringLiteral("\r\n") << k;
}

void TestLoading::acrossTheSecondPart()
{
    QFETCH(int, encoding);
    QFETCH(QString, unit);
    QFETCH(int, back);
    const Encoding enc = Encoding(encoding);
    const QByteArray bytes = fileWith(enc, isUtf16(enc), QStringLiteral("строка текста\n"), unit,
                                      SecondPartEnd - back, QStringLiteral("z\r\n"));
    Format expected;
    expected.encoding = enc;
    expected.bom = isUtf16(enc);
    const QString error = loadedDiffers(bytes, expected);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A file of many parts is read by two threads at once, each its own parts
// at their places: the parts come together in the file's order whichever
// thread read them, with a character that must not be cut lying across
// each part's end, and the file ending inside its last part or exactly at
// a part's end.
void TestLoading::partsReadAtTheirPlaces_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<int>("back");
    QTest::addColumn<int>("after"); // bytes past the last whole part
    QTest::addRow("utf8-emoji-1") << int(Encoding::Utf8) << QString::fromUtf8("\xF0\x9F\x98\x80") << 1 << 777;
    QTest::addRow("utf8-emoji-3-exact") << int(Encoding::Utf8) << QString::fromUtf8("\xF0\x9F\x98\x80") << 3 << 0;
    QTest::addRow("utf8-crlf-1") << int(Encoding::Utf8) << QStringLiteral("\r\n") << 1 << 1;
    QTest::addRow("utf8-cyrillic-0-exact") << int(Encoding::Utf8) << QStringLiteral("ж") << 0 << 0;
    QTest::addRow("utf16le-crlf-2") << int(Encoding::Utf16LE) << QStringLiteral("\r\n") << 2 << 4444;
    QTest::addRow("utf16be-emoji-2-exact") << int(Encoding::Utf16BE) << QString::fromUtf8("\xF0\x9F\x98\x80") << 2 << 0;
    QTest::addRow("cp1251-crlf-1") << int(Encoding::Windows1251) << QStringLiteral("\r\n") << 1 << 3;
}

void TestLoading::partsReadAtTheirPlaces()
{
    QFETCH(int, encoding);
    QFETCH(QString, unit);
    QFETCH(int, back);
    QFETCH(int, after);
    const Encoding enc = Encoding(encoding);
    constexpr qsizetype Part = qsizetype(16) << 20;
    constexpr int Parts = 6;
    const bool bom = isUtf16(enc);
    QByteArray bytes = bom ? byteOrderMark(enc) : QByteArray();
    bytes.reserve(FirstPart + Parts * Part + after + 64);
    const QByteArray fill = encoded(QStringLiteral("строка текста %1\n"), enc);
    const QByteArray a = encoded(QStringLiteral("a"), enc);
    const QByteArray cut = encoded(unit, enc);
    auto fillTo = [&](qsizetype at) {
        while (bytes.size() + fill.size() <= at)
            bytes += fill;
        while (bytes.size() < at)
            bytes += a;
    };
    for (int k = 0; k < Parts; ++k) {
        fillTo(FirstPart + k * Part - back);
        bytes += cut;
    }
    fillTo(FirstPart + Parts * Part + after);
    QCOMPARE(bytes.size(), FirstPart + Parts * Part + after);
    Format expected;
    expected.encoding = enc;
    expected.bom = bom;
    const QString error = loadedDiffers(bytes, expected);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Random texts of every kind taken in in parts of each size from one byte.
void TestLoading::partsOfEverySize_data()
{
    encodingRows();
}

void TestLoading::partsOfEverySize()
{
    QFETCH(int, encoding);
    QFETCH(bool, bom);
    const Encoding enc = Encoding(encoding);
    QRandomGenerator random(1234u + encoding);
    for (int round = 0; round < 4; ++round) {
        const QByteArray bytes =
            (bom ? byteOrderMark(enc) : QByteArray()) + encoded(randomText(random, 120 + 40 * round, enc), enc);
        const Format format = detect(bytes);
        QCOMPARE(format.encoding, enc == Encoding::Utf8 || enc == Encoding::Windows1251 ? format.encoding : enc);
        for (qsizetype size = 1; size <= bytes.size(); ++size) {
            TextBuffer buffer;
            takeInParts(buffer, bytes, format, {size}, true);
            const QString error = differs(buffer, bytes, buffer.format());
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("parts of %1: ").arg(size) + error));
        }
        // Parts of random sizes, the first small as the loader's.
        for (int i = 0; i < 40; ++i) {
            QList<qsizetype> sizes;
            for (int k = 0; k < 12; ++k)
                sizes << 1 + random.bounded(1 + qsizetype(bytes.size() / 3));
            TextBuffer buffer;
            takeInParts(buffer, bytes, format, sizes, true);
            const QString error = differs(buffer, bytes, buffer.format());
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }
    // Long enough for the sixteen-byte counting and several chunks.
    const QByteArray bytes =
        (bom ? byteOrderMark(enc) : QByteArray()) + encoded(randomText(random, 300000, enc), enc);
    const Format format = detect(bytes);
    for (qsizetype size : {qsizetype(1) << 16, qsizetype(4093), qsizetype(65537), qsizetype(1) << 20}) {
        TextBuffer buffer;
        takeInParts(buffer, bytes, format, {FirstPart, size}, true);
        const QString error = differs(buffer, bytes, buffer.format());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
}

// Long runs of one break or letter, where the counts go sixteen bytes at a
// time and a lane may overflow.
void TestLoading::runsOfOneByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("lf*8192") << QByteArray(8192, '\n');
    QTest::newRow("crlf*4096") << QByteArray("\r\n").repeated(4096);
    QTest::newRow("cr*8192") << QByteArray(8192, '\r');
    QTest::newRow("ab-crlf*2048") << QByteArray("ab\r\n").repeated(2048);
    QTest::newRow("zhe*4096") << QStringLiteral("ж").repeated(4096).toUtf8();
    QTest::newRow("emoji*4096") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(4096).toUtf8();
    QTest::newRow("zhe-cp1251*8192") << QByteArray(8192, '\xE6');
    QTest::newRow("lf*300000") << QByteArray(300000, '\n');
    QTest::newRow("crlf*150000") << QByteArray("\r\n").repeated(150000);
    QTest::newRow("zhe-lf*100000") << QStringLiteral("ж\n").repeated(100000).toUtf8();
}

void TestLoading::runsOfOneByte()
{
    QFETCH(QByteArray, bytes);
    const Format format = detect(bytes);
    TextBuffer whole;
    whole.setBytes(bytes, format);
    QString error = differs(whole, bytes, format);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    error = loadedDiffers(bytes, format);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A letter typed, a neighbour deleted (Delete or Backspace), and both
// undone: the file is saved as it was read, at every place of the text.
void TestLoading::undoneSlipSavesTheFile_data()
{
    encodingRows();
}

void TestLoading::undoneSlipSavesTheFile()
{
    QFETCH(int, encoding);
    QFETCH(bool, bom);
    const Encoding enc = Encoding(encoding);
    QRandomGenerator random(99u + encoding);
    const QByteArray bytes = (bom ? byteOrderMark(enc) : QByteArray()) + encoded(randomText(random, 200, enc), enc);
    const Format format = detect(bytes);
    TextBuffer buffer;
    takeInParts(buffer, bytes, format, {7, 13}, true);
    const Format read = buffer.format();
    const QString original = buffer.text();
    for (qint64 p = 0; p <= buffer.length(); ++p) {
        for (const bool backspace : {false, true}) {
            buffer.insert(p, QStringLiteral("X"));
            const QString withX = buffer.text();
            qint64 x = 0; // where it went (before a pair it would have parted)
            while (x < original.size() && withX[x] == original[x])
                ++x;
            QCOMPARE(withX[x], QChar(u'X'));
            const qint64 neighbour = backspace ? x - 1 : x + 1;
            if (neighbour >= 0 && neighbour < buffer.length()) {
                buffer.remove(neighbour, 1);
                QString inside = buffer.checkInvariants();
                QVERIFY2(inside.isEmpty(), qPrintable(inside));
                QVERIFY(buffer.undo());
                inside = buffer.checkInvariants();
                QVERIFY2(inside.isEmpty(), qPrintable(inside));
                // The letter is still there, everything else as read.
                QCOMPARE(buffer.text(), withX);
                const QByteArray saved = buffer.bytes(read);
                QCOMPARE(saved.size(), bytes.size() + encoded(QStringLiteral("X"), enc).size());
                QCOMPARE(decode(saved, read), withX);
            }
            // The letter erased by hand, or its typing undone.
            buffer.remove(x, 1);
            QCOMPARE(buffer.bytes(read), bytes);
            QVERIFY(buffer.undo());
            QVERIFY(buffer.undo());
            QCOMPARE(buffer.bytes(read), bytes);
            QCOMPARE(buffer.canUndo(), false);
            QVERIFY2(buffer.checkInvariants().isEmpty(), qPrintable(buffer.checkInvariants()));
        }
    }
}

// As reported: "hello", Right, X, Delete, Ctrl+Z saved "hX\0llo".
void TestLoading::deleteBesideTypedTextUndone()
{
    TextBuffer buffer;
    const QByteArray bytes("hello\n");
    buffer.setBytes(bytes, detect(bytes));
    buffer.insert(1, QStringLiteral("X"));
    buffer.remove(2, 1);
    QCOMPARE(buffer.text(), QStringLiteral("hXllo\n"));
    QVERIFY(buffer.undo());
    QCOMPARE(buffer.text(), QStringLiteral("hXello\n"));
    QCOMPARE(buffer.bytes(buffer.format()), QByteArray("hXello\n"));
    QVERIFY2(buffer.checkInvariants().isEmpty(), qPrintable(buffer.checkInvariants()));
}

// An edit between the two halves of a surrogate pair takes the whole
// character, in the file's bytes and in typed text alike; a save never
// writes half a pair.
void TestLoading::editsKeepPairsWhole_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("typed");
    for (const Encoded &e : Encodings) {
        if (e.encoding == Encoding::Windows1251)
            continue;
        QTest::addRow("%s-file", e.name) << int(e.encoding) << false;
        QTest::addRow("%s-typed", e.name) << int(e.encoding) << true;
    }
}

void TestLoading::editsKeepPairsWhole()
{
    QFETCH(int, encoding);
    QFETCH(bool, typed);
    const Encoding enc = Encoding(encoding);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString text = QStringLiteral("a") + emoji + QStringLiteral("b\n");
    const QByteArray bytes = byteOrderMark(enc) + encoded(text, enc);
    Format format = detect(bytes);
    QCOMPARE(format.encoding, enc);
    auto fresh = [&](TextBuffer &buffer) {
        if (typed) {
            buffer.setText(QString(), format);
            buffer.insert(0, text);
            buffer.clearUndo();
        } else {
            takeInParts(buffer, bytes, format, {3}, true);
        }
    };
    auto savedReadsBack = [&](TextBuffer &buffer, const QString &want) {
        QCOMPARE(buffer.text(), want);
        QCOMPARE(buffer.firstUnencodable(buffer.format()), -1);
        const QByteArray saved = buffer.bytes(buffer.format());
        QCOMPARE(detect(saved).encoding, enc);
        QCOMPARE(decode(saved, detect(saved)), want);
        QVERIFY2(buffer.checkInvariants().isEmpty(), qPrintable(buffer.checkInvariants()));
    };
    {
        TextBuffer buffer;
        fresh(buffer);
        buffer.insert(2, QStringLiteral("X")); // goes before the pair
        savedReadsBack(buffer, QStringLiteral("aX") + emoji + QStringLiteral("b\n"));
        QVERIFY(buffer.undo());
        savedReadsBack(buffer, text);
    }
    {
        TextBuffer buffer;
        fresh(buffer);
        buffer.remove(2, 1); // the second half: the whole pair goes
        savedReadsBack(buffer, QStringLiteral("ab\n"));
        QVERIFY(buffer.undo());
        savedReadsBack(buffer, text);
    }
    {
        TextBuffer buffer;
        fresh(buffer);
        buffer.remove(0, 2); // ends inside the pair: it goes whole
        savedReadsBack(buffer, QStringLiteral("b\n"));
    }
    {
        TextBuffer buffer;
        fresh(buffer);
        buffer.replace(2, 2, QStringLiteral("Z")); // from inside the pair over "b"
        savedReadsBack(buffer, QStringLiteral("aZ\n"));
    }
    {
        TextBuffer buffer;
        fresh(buffer);
        buffer.replaceEach({{2, 0}, {3, 1}}, QStringLiteral("-"));
        savedReadsBack(buffer, QStringLiteral("a-") + emoji + QStringLiteral("-\n"));
    }
}

void TestLoading::abovePlaneZeroNotInWindows1251()
{
    // U+10410 cut to sixteen bits would be U+0410, a Cyrillic letter.
    const QString deseret = QString::fromUcs4(U"\U00010410");
    const Format cp1251{Encoding::Windows1251, false, LineBreak::CrLf};
    QCOMPARE(firstUnencodable(deseret, Encoding::Windows1251), 0);
    QVERIFY(!encode(QStringLiteral("x") + deseret, cp1251));
    ChunkEncoder encoder(cp1251);
    QVERIFY(!encoder.next(deseret));

    TextBuffer buffer;
    const QByteArray bytes("\xE6\xE6\r\n"); // "жж"
    buffer.setBytes(bytes, detect(bytes));
    QCOMPARE(buffer.format().encoding, Encoding::Windows1251);
    buffer.insert(1, deseret);
    QCOMPARE(buffer.firstUnencodable(buffer.format()), 1);
    QVERIFY(buffer.bytes(buffer.format()).isEmpty());
}

void TestLoading::replaceEachTellsItsSpan()
{
    TextBuffer buffer;
    const QByteArray bytes("a-b-a");
    buffer.setBytes(bytes, detect(bytes));
    QSignalSpy changes(&buffer, &TextBuffer::contentsChange);
    buffer.replaceEach({{0, 1}, {4, 1}}, QStringLiteral("XYZ"));
    QCOMPARE(buffer.text(), QStringLiteral("XYZ-b-XYZ"));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toLongLong(), 0);
    QCOMPARE(changes.at(0).at(1).toLongLong(), 5);
    QCOMPARE(changes.at(0).at(2).toLongLong(), 9);
    QVERIFY(buffer.checkInvariants().isEmpty());
    // Each its own step.
    QVERIFY(buffer.undo());
    QCOMPARE(buffer.text(), QStringLiteral("XYZ-b-a"));
    QVERIFY(buffer.undo());
    QCOMPARE(buffer.bytes(buffer.format()), bytes);
}

// One buffer filled again and again with texts of one size whose lines
// differ: nothing remembered of a former text answers for the new one.
void TestLoading::refilledBufferFindsLines()
{
    TextBuffer buffer;
    for (int round = 0; round < 12; ++round) {
        const bool crlf = round % 4 >= 2;
        const QByteArray brk = crlf ? QByteArray("\r\n") : QByteArray("\n");
        // Eight bytes either way: one line, or two of other lengths.
        const QByteArray line = round % 2 ? "x" + brk + QByteArray(6 - 2 * brk.size() + 1, 'x') + brk
                                          : QByteArray(8 - brk.size(), 'x') + brk;
        Q_ASSERT(line.size() == 8);
        QByteArray bytes;
        while (bytes.size() < 24000)
            bytes += line;
        const Format format = detect(bytes);
        if (round % 3 == 0)
            buffer.setBytes(bytes, format);
        else
            takeInParts(buffer, bytes, format, {FirstPart / 4, 4096}, true);
        const QString text = decode(bytes, format);
        QList<qint64> starts{0};
        for (qsizetype i = 0; i < text.size(); ++i)
            if (text[i] == u'\n')
                starts << i + 1;
        QCOMPARE(buffer.lineCount(), starts.size());
        for (qint64 line = 0; line < starts.size(); line += 1 + line % 3)
            QCOMPARE(buffer.lineStart(line), starts[line]);
        for (qint64 line = starts.size() - 1; line >= 0; line -= 7)
            QCOMPARE(buffer.lineStart(line), starts[line]);
    }
}

// A file the memory left cannot hold is refused before a byte is read, with
// its size and the memory free; the document keeps its text. The memory is
// limited here by the address-space limit of this process.
void TestLoading::tooLargeForTheMemoryIsNotRead()
{
#ifdef Q_OS_LINUX
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(3) << 30)); // sparse: takes no room
    }
    Document doc;
    doc.setPlainText(QStringLiteral("kept"));
    struct rlimit old;
    QVERIFY(::getrlimit(RLIMIT_AS, &old) == 0);
    qint64 used = 0;
    {
        QFile status(QStringLiteral("/proc/self/status"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                used = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    QVERIFY(used > 0);
    struct rlimit low = old;
    low.rlim_cur = rlim_t(used + (qint64(1) << 30));
    QVERIFY(::setrlimit(RLIMIT_AS, &low) == 0);
    const qint64 free = DocumentFile::memoryFree();
    QString message;
    try {
        DocumentFile::load(doc, path);
    } catch (const Failure &failure) {
        message = failure.message;
    }
    QVERIFY(::setrlimit(RLIMIT_AS, &old) == 0);
    QVERIFY2(free >= 0 && free <= (qint64(1) << 30), qPrintable(QString::number(free)));
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)) && message.contains(QStringLiteral("3,0 ГБ")),
             qPrintable(message));
    QCOMPARE(doc.text(), QStringLiteral("kept"));

    // Where the memory suffices, the same file is read (a small one here).
    QFile small(dir.filePath(QStringLiteral("small.txt")));
    QVERIFY(small.open(QIODevice::WriteOnly) && small.write("ok") == 2);
    small.close();
    DocumentFile::load(doc, small.fileName());
    QCOMPARE(doc.text(), QStringLiteral("ok"));
#else
    QSKIP("the memory is limited here through Linux's address-space limit");
#endif
}

// The parts after the first are read and counted ahead of the load, on threads
// of their own: a cancel after any part stops it (the load ends with
// Abort, and nothing is left reading), the progress rises to the file's
// size, and a load after a cancel reads the whole file again.
void TestLoading::cancelStopsTheReadingAhead_data()
{
    QTest::addColumn<int>("parts");    // whole parts after the first (from 4 on, read two at once)
    QTest::addColumn<int>("cancelAt"); // the progress call that says stop; 0: none
    for (const int parts : {3, 5}) {
        const char *how = parts < 4 ? "in order" : "at their places";
        QTest::addRow("%s, after the first part", how) << parts << 1;
        QTest::addRow("%s, after the second part", how) << parts << 2;
        QTest::addRow("%s, after the third part", how) << parts << 3;
        QTest::addRow("%s, at the end", how) << parts << parts + 2;
        QTest::addRow("%s, never", how) << parts << 0;
    }
}

void TestLoading::cancelStopsTheReadingAhead()
{
    QFETCH(int, parts);
    QFETCH(int, cancelAt);
    // Parts and a bit: the last part short, a line cut at each part's end.
    QByteArray bytes;
    const QByteArray line = QStringLiteral("2026-12-18 07:00:00 INFO строка журнала %1\n").toUtf8();
    for (int i = 0; bytes.size() < FirstPart + parts * (qsizetype(16) << 20) + 12345; ++i)
        bytes += line;
    QTemporaryDir dir;
    const QString path = writeFile(dir, bytes, QStringLiteral("log.txt"));
    QVERIFY(!path.isEmpty());
    Document doc;
    QList<qint64> told;
    bool aborted = false;
    try {
        DocumentFile::load(doc, path, [&](qint64 done, qint64 total) {
            told << done;
            return !(total == bytes.size() && told.size() == cancelAt);
        });
    } catch (const Abort &) {
        aborted = true;
    }
    QCOMPARE(aborted, cancelAt > 0);
    QCOMPARE(told.size(), cancelAt > 0 ? cancelAt : parts + 2);
    QVERIFY(std::is_sorted(told.begin(), told.end()));
    QCOMPARE(told.first(), FirstPart);
    if (!aborted) {
        QCOMPARE(told.last(), qint64(bytes.size()));
        QCOMPARE(differs(*doc.buffer(), bytes, doc.plainFormat()), QString());
    }
    Document again;
    DocumentFile::load(again, path);
    QCOMPARE(differs(*again.buffer(), bytes, again.plainFormat()), QString());
}

QTEST_MAIN(TestLoading)
#include "tst_loading.moc"
