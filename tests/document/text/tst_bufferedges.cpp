// The plain-text buffer where its fast paths end: long runs of one byte,
// where the counts go eight and sixteen bytes at a time; lines looked up
// one after another across the pieces of a text taken in in parts; the
// writer's joins of runs and its rule for a CR written before an LF; the
// byte search at the ends of runs and of characters. Every answer is
// compared with a plain QString of the text, and the buffer is checked
// whole inside after each step.

#include "EncodedText.h"
#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace PlainText;

namespace {

constexpr qsizetype FirstPart = 1 << 16;

// Whether each character of text has a form in the encoding.
bool representable(const QString &text, Encoding encoding)
{
    return encoding != Encoding::Windows1251 || firstUnencodable(text, encoding) < 0;
}

QByteArray encoded(const QString &text, Encoding encoding)
{
    return encodedText(text, encoding);
}

// The file of a text in an encoding, marked where UTF-16 needs it.
QByteArray fileOf(const QString &text, Encoding encoding)
{
    return (isUtf16(encoding) ? byteOrderMark(encoding) : QByteArray()) + encoded(text, encoding);
}

// The format a file of the encoding is read in: a file of ASCII alone would
// be taken for UTF-8, and the Windows-1251 paths are wanted for it too.
Format formatOf(const QByteArray &bytes, Encoding encoding)
{
    Format format = detect(bytes);
    format.encoding = encoding;
    format.bom = isUtf16(encoding);
    return format;
}

struct Encoded {
    const char *name;
    Encoding encoding;
};
const Encoded Encodings[] = {
    {"utf8", Encoding::Utf8},
    {"utf16le", Encoding::Utf16LE},
    {"utf16be", Encoding::Utf16BE},
    {"cp1251", Encoding::Windows1251},
};

// What the buffer's line lookups tell otherwise than the model's breaks;
// empty when nothing. Lines are asked for in order (as a screen asks),
// backwards, and at positions every `step` characters.
QString linesDiffer(const TextBuffer &buffer, const QString &model, qint64 step)
{
    QList<qint64> starts{0};
    for (qsizetype i = 0; i < model.size(); ++i)
        if (model[i] == u'\n')
            starts.append(i + 1);
    if (buffer.length() != model.size())
        return QStringLiteral("length %1, want %2").arg(buffer.length()).arg(model.size());
    if (buffer.lineCount() != starts.size())
        return QStringLiteral("%1 lines, want %2").arg(buffer.lineCount()).arg(starts.size());
    for (qint64 line = 0; line < starts.size(); ++line)
        if (buffer.lineStart(line) != starts[line])
            return QStringLiteral("line %1 starts at %2, want %3").arg(line).arg(buffer.lineStart(line)).arg(starts[line]);
    for (qint64 line = starts.size() - 1; line >= 0; line -= 1 + line % 5)
        if (buffer.lineStart(line) != starts[line])
            return QStringLiteral("line %1 (backwards) starts at %2, want %3")
                .arg(line)
                .arg(buffer.lineStart(line))
                .arg(starts[line]);
    for (qint64 p = 0; p <= model.size(); p += step) {
        const qint64 want = std::upper_bound(starts.begin(), starts.end(), p) - starts.begin() - 1;
        if (buffer.lineOf(p) != want)
            return QStringLiteral("position %1 on line %2, want %3").arg(p).arg(buffer.lineOf(p)).arg(want);
        if (p < model.size() && buffer.charAt(p) != model[p])
            return QStringLiteral("character %1 is U+%2, want U+%3")
                .arg(p)
                .arg(buffer.charAt(p).unicode(), 4, 16, QLatin1Char('0'))
                .arg(model[p].unicode(), 4, 16, QLatin1Char('0'));
    }
    if (buffer.text() != model)
        return QStringLiteral("the text differs");
    return buffer.checkInvariants();
}

// Where QString finds the needle from each start, and where the buffer does.
QString findDiffers(const TextBuffer &buffer, const QString &model, const QString &needle, Qt::CaseSensitivity cs)
{
    auto any = [](qint64) { return true; };
    for (qint64 from = 0; from <= model.size(); ++from) {
        const qint64 want = model.indexOf(needle, from, cs);
        const qint64 got = buffer.find(from, needle, cs, any);
        if (got != want)
            return QStringLiteral("find \"%1\" from %2: %3, want %4").arg(needle).arg(from).arg(got).arg(want);
        const qint64 wantBack = from >= needle.size() ? model.lastIndexOf(needle, from - needle.size(), cs) : -1;
        const qint64 gotBack = buffer.findBackward(from, needle, cs, any);
        if (gotBack != wantBack)
            return QStringLiteral("find \"%1\" back from %2: %3, want %4")
                .arg(needle)
                .arg(from)
                .arg(gotBack)
                .arg(wantBack);
    }
    return QString();
}

} // namespace

class TestBufferEdges : public QObject {
    Q_OBJECT

private slots:
    void linesOfLongRuns_data();
    void linesOfLongRuns();
    void findAcrossPieceEnds_data();
    void findAcrossPieceEnds();
    void findCharactersAtFormEdges_data();
    void findCharactersAtFormEdges();
    void typedTextInUtf16NotUnencodable_data();
    void typedTextInUtf16NotUnencodable();
    void crBeforeLfAfterEdits_data();
    void crBeforeLfAfterEdits();
    void typedBreaksTakeTheConvention();
    void separatorsKeptInAnotherEncoding();
    void refilledBufferWalks();
    void oddUtf16ReadAsTheDecoder();
};

// Runs long enough that a counting lane of eight or sixteen bytes fills,
// lines as one screen after another asks for them, in each encoding that
// holds the text, taken in whole and in the loader's parts.
void TestBufferEdges::linesOfLongRuns_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qsizetype>>("parts");

    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        const char *name;
        QString text;
    } texts[] = {
        {"lf*8192", QString(8192, u'\n')},
        {"crlf*4096", QStringLiteral("\r\n").repeated(4096)},
        {"cr*4096", QStringLiteral("\r").repeated(4096)},
        {"ab-crlf*2048", QStringLiteral("ab\r\n").repeated(2048)},
        // A CR LF at every place of a sixteen, its LF in the next one.
        {"abc-crlf*3000", QStringLiteral("abc\r\n").repeated(3000)},
        {"x-lf*6000", QStringLiteral("x\n").repeated(6000)},
        // One long line of one letter, then short ones.
        {"zhe*4096-lines", QStringLiteral("ж").repeated(4096) + QStringLiteral("\nж\nжж\n").repeated(40)},
        {"euro*3000-lines", QStringLiteral("€").repeated(3000) + QStringLiteral("\n€€€€\nx€\n").repeated(40)},
        {"emoji*3000-lines", emoji.repeated(3000) + (QStringLiteral("\n") + emoji + QStringLiteral("\nab") + emoji)
                                                       .repeated(40)},
        {"emoji-line*2000", (emoji + QStringLiteral("\n")).repeated(2000)},
        {"euro-crlf*3000", QStringLiteral("€a\r\n").repeated(3000)},
    };
    const QList<QList<qsizetype>> partings{{}, {FirstPart, 4093}, {1000, 7}};
    for (const auto &t : texts) {
        for (const Encoded &e : Encodings) {
            if (!representable(t.text, e.encoding))
                continue;
            for (const QList<qsizetype> &parts : partings)
                QTest::addRow("%s-%s-%lld", t.name, e.name, qlonglong(parts.isEmpty() ? 0 : parts.last()))
                    << int(e.encoding) << t.text << parts;
        }
    }
}

void TestBufferEdges::linesOfLongRuns()
{
    QFETCH(int, encoding);
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, parts);
    const Encoding enc = Encoding(encoding);
    const QByteArray bytes = fileOf(text, enc);
    const Format format = formatOf(bytes, enc);
    TextBuffer buffer;
    takeInParts(buffer, bytes, format, parts);
    const QString model = decode(bytes, format);
    QString error = linesDiffer(buffer, model, 1);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(buffer.bytes(format), bytes);

    // Again after an edit near the start, which leaves the rest in pieces
    // that begin inside the runs (at whole characters: the buffer parts no
    // surrogate pair).
    auto whole = [](const QString &text, qint64 at) { return at - (at < text.size() && text[at].isLowSurrogate()); };
    QString edited = model;
    const qint64 typedAt = whole(edited, 3);
    buffer.insert(typedAt, QStringLiteral("q\n"));
    edited.insert(typedAt, QStringLiteral("q\n"));
    const qint64 from = whole(edited, 7), to = whole(edited, 9);
    buffer.remove(from, to - from);
    edited.remove(from, to - from);
    error = linesDiffer(buffer, edited, 3);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(buffer.undo());
    QVERIFY(buffer.undo());
    QCOMPARE(buffer.bytes(format), bytes);
}

// A match whose characters lie in two pieces of the file's bytes that an
// edit brought together: each place of the cut inside the match, in each
// encoding, case-sensitive or not.
void TestBufferEdges::findAcrossPieceEnds_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("needle");
    for (const Encoded &e : Encodings) {
        QTest::addRow("%s-latin", e.name) << int(e.encoding) << QStringLiteral("abcd");
        QTest::addRow("%s-cyrillic", e.name) << int(e.encoding) << QStringLiteral("жёлт");
        QTest::addRow("%s-two", e.name) << int(e.encoding) << QStringLiteral("ab");
    }
}

void TestBufferEdges::findAcrossPieceEnds()
{
    QFETCH(int, encoding);
    QFETCH(QString, needle);
    const Encoding enc = Encoding(encoding);
    for (qsizetype cut = 1; cut < needle.size(); ++cut) {
        // "_" inside the match, deleted: the match spans two pieces.
        const QString before = QStringLiteral("xy ") + needle.left(cut) + u'_' + needle.mid(cut) + QStringLiteral(" z ")
            + needle + QStringLiteral("\r\n");
        const QByteArray bytes = fileOf(before, enc);
        const Format format = formatOf(bytes, enc);
        TextBuffer buffer;
        takeInParts(buffer, bytes, format, {5});
        const qint64 at = 3 + cut;
        QCOMPARE(buffer.charAt(at), QChar(u'_'));
        buffer.remove(at, 1);
        QString model = decode(bytes, format);
        model.remove(at, 1);
        QCOMPARE(buffer.text(), model);
        for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
            const QString error = findDiffers(buffer, model, needle, cs);
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("cut %1: ").arg(cut) + error));
        }
    }
}

// Characters at the edges of their forms: the last and first of each UTF-8
// length, letters whose UTF-16 byte looks like a CR or half of a pair, and
// letters that match longer or shorter forms when case is ignored (s and
// U+017F, k and the Kelvin sign). Found anywhere, the text's end included.
void TestBufferEdges::findCharactersAtFormEdges_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    const QList<char16_t> characters{0x7F, 0x80, 0x7FF, 0x800, 0xFFFD, 0xD8, 0x4D8, 0x40D, 0x40A, 0xD00, 0x10D};
    for (const Encoded &e : Encodings) {
        for (char16_t c : characters) {
            const QString one(QChar{c});
            const QString text = QStringLiteral("a") + one + QStringLiteral("b ") + one + one + QStringLiteral(" c")
                + one;
            if (!representable(text, e.encoding))
                continue;
            QTest::addRow("%s-U+%04X", e.name, unsigned(c)) << int(e.encoding) << text << one;
            QTest::addRow("%s-U+%04X-word", e.name, unsigned(c))
                << int(e.encoding) << text << QStringLiteral("b ") + one;
            QTest::addRow("%s-U+%04X-end", e.name, unsigned(c)) << int(e.encoding) << text << QStringLiteral("c") + one;
        }
        const QString folded = e.encoding == Encoding::Windows1251
            ? QStringLiteral("Sask kiss SAT sat")
            : QStringLiteral("Sask kiss \u017Fat \u212Aiss sat s");
        for (const char *needle : {"s", "sat", "kiss", "as", "ss"})
            QTest::addRow("%s-folded-%s", e.name, needle) << int(e.encoding) << folded << QString::fromLatin1(needle);
    }
}

void TestBufferEdges::findCharactersAtFormEdges()
{
    QFETCH(int, encoding);
    QFETCH(QString, text);
    QFETCH(QString, needle);
    const Encoding enc = Encoding(encoding);
    const QByteArray bytes = fileOf(text, enc);
    const Format format{enc, isUtf16(enc), LineBreak::Lf};
    for (const QList<qsizetype> &parts : {QList<qsizetype>{}, QList<qsizetype>{3}}) {
        TextBuffer buffer;
        takeInParts(buffer, bytes, format, parts);
        QCOMPARE(buffer.text(), text);
        for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
            const QString error = findDiffers(buffer, text, needle, cs);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }
}

// Text typed anywhere in a UTF-16 file holds nothing the file's encoding
// cannot hold: the save asks no question. The letters chosen have a byte
// that, read one byte off, would look like the first half of a pair.
void TestBufferEdges::typedTextInUtf16NotUnencodable_data()
{
    QTest::addColumn<int>("encoding");
    QTest::newRow("utf16le") << int(Encoding::Utf16LE);
    QTest::newRow("utf16be") << int(Encoding::Utf16BE);
}

void TestBufferEdges::typedTextInUtf16NotUnencodable()
{
    QFETCH(int, encoding);
    const Encoding enc = Encoding(encoding);
    const QString text = QStringLiteral("ØӘØxӘ\r\nØ");
    const QByteArray bytes = fileOf(text, enc);
    const Format format = formatOf(bytes, enc);
    const qint64 length = decode(bytes, format).size();
    for (qint64 p = 0; p <= length; ++p) {
        for (const QString &typed : {QStringLiteral("a"), QStringLiteral("Ø")}) {
            TextBuffer buffer;
            takeInParts(buffer, bytes, format, {4});
            buffer.insert(p, typed);
            QCOMPARE(buffer.firstUnencodable(format), -1);
            QCOMPARE(buffer.firstUnencodable(buffer.format()), -1);
            const QByteArray saved = buffer.bytes(format);
            QVERIFY(!saved.isEmpty());
            QCOMPARE(decode(saved, format), buffer.text());
        }
    }
    // A character of another plane typed into the file is representable too.
    TextBuffer buffer;
    takeInParts(buffer, bytes, format, {});
    buffer.insert(2, QString::fromUtf8("\xF0\x9F\x98\x80"));
    QCOMPARE(buffer.firstUnencodable(format), -1);
}

// Edits that bring a lone CR of the file's bytes before LFs: each LF is then
// written so that no CR LF pair forms and no line is lost, one after
// another too, whatever the convention.
void TestBufferEdges::crBeforeLfAfterEdits_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<qint64>("removed");
    for (const Encoded &e : Encodings) {
        // The first break is the convention: CR, LF or CR LF.
        QTest::addRow("%s-cr", e.name) << int(e.encoding) << QStringLiteral("a\rb\n\n\nc") << qint64(2) << qint64(1);
        QTest::addRow("%s-lf", e.name) << int(e.encoding) << QStringLiteral("z\na\rb\n\nc") << qint64(4) << qint64(1);
        QTest::addRow("%s-crlf", e.name) << int(e.encoding) << QStringLiteral("z\r\na\rbb\n\n") << qint64(4)
                                         << qint64(2);
    }
}

void TestBufferEdges::crBeforeLfAfterEdits()
{
    QFETCH(int, encoding);
    QFETCH(QString, text);
    QFETCH(qint64, at);
    QFETCH(qint64, removed);
    const Encoding enc = Encoding(encoding);
    const QByteArray bytes = fileOf(text, enc);
    const Format format = formatOf(bytes, enc);
    for (const QList<qsizetype> &parts : {QList<qsizetype>{}, QList<qsizetype>{1}, QList<qsizetype>{2}}) {
        TextBuffer buffer;
        takeInParts(buffer, bytes, format, parts);
        QString model = decode(bytes, format);
        buffer.remove(at, removed);
        model.remove(at, removed);
        QCOMPARE(buffer.text(), model);
        QVERIFY2(buffer.checkInvariants().isEmpty(), qPrintable(buffer.checkInvariants()));
        for (const LineBreak convention : {format.lineBreak, LineBreak::Cr, LineBreak::Lf, LineBreak::CrLf}) {
            Format target = format;
            target.lineBreak = convention;
            const QByteArray saved = buffer.bytes(target);
            QVERIFY(!saved.isEmpty());
            QCOMPARE(decode(saved, target), model);
        }
        QVERIFY(buffer.undo());
        QCOMPARE(buffer.bytes(format), bytes);
    }
}

// A file saved in another encoding keeps each line's own break; what was
// typed takes the convention, also right after a line of the file.
void TestBufferEdges::typedBreaksTakeTheConvention()
{
    const QByteArray bytes("one\r\ntwo\rthree\r\n");
    const Format format = detect(bytes);
    QCOMPARE(format.lineBreak, LineBreak::CrLf);
    for (const QList<qsizetype> &parts : {QList<qsizetype>{}, QList<qsizetype>{3}}) {
        TextBuffer buffer;
        takeInParts(buffer, bytes, format, parts);
        buffer.insert(buffer.length(), QStringLiteral("x\ny\n"));
        buffer.insert(4, QStringLiteral("new\n"));
        for (const Encoding enc : {Encoding::Utf16LE, Encoding::Utf16BE, Encoding::Windows1251}) {
            for (const LineBreak convention : {LineBreak::Lf, LineBreak::Cr}) {
                const Format target{enc, isUtf16(enc), convention};
                const QString brk = convention == LineBreak::Lf ? QStringLiteral("\n") : QStringLiteral("\r");
                const QString want = QStringLiteral("one\r\nnew") + brk + QStringLiteral("two\rthree\r\nx") + brk
                    + QStringLiteral("y") + brk;
                QCOMPARE(buffer.bytes(target), fileOf(want, enc));
            }
        }
        QCOMPARE(buffer.bytes(format), QByteArray("one\r\nnew\r\ntwo\rthree\r\nx\r\ny\r\n"));
    }
}

// U+2028 and U+2029 of a UTF-8 file stay what they are in a save in
// UTF-16, also where they end a piece or the file.
void TestBufferEdges::separatorsKeptInAnotherEncoding()
{
    const QString text = QStringLiteral("one\u2028two\u2029\u2028three\u2029");
    const QByteArray bytes = text.toUtf8();
    const Format format = detect(bytes);
    QCOMPARE(format.encoding, Encoding::Utf8);
    QVERIFY(format.mixedLineBreaks);
    for (const QList<qsizetype> &parts : {QList<qsizetype>{}, QList<qsizetype>{6}, QList<qsizetype>{9}}) {
        TextBuffer buffer;
        takeInParts(buffer, bytes, format, parts);
        QCOMPARE(buffer.lineCount(), 5);
        for (const Encoding enc : {Encoding::Utf16LE, Encoding::Utf16BE}) {
            const Format target{enc, true, LineBreak::Lf};
            QCOMPARE(buffer.bytes(target), fileOf(text, enc));
        }
        // Windows-1251 has no separators: they take the convention there.
        const Format cp1251{Encoding::Windows1251, false, LineBreak::CrLf};
        QCOMPARE(buffer.bytes(cp1251), QByteArray("one\r\ntwo\r\n\r\nthree\r\n"));
    }
}

// One buffer emptied and filled again and again with texts of one size in
// which the same byte is another character (the new bytes may well lie
// where the old ones lay): positions looked up one after another, each walk
// going on from the last, are the new text's.
void TestBufferEdges::refilledBufferWalks()
{
    TextBuffer buffer;
    for (int round = 0; round < 16; ++round) {
        buffer.setText(QString(), Format{});
        // Eight bytes, five characters, the letters of two bytes first or last.
        const QString line = round % 2 ? QStringLiteral("жжab\r\n") : QStringLiteral("abжж\r\n");
        const QByteArray bytes = line.toUtf8().repeated(3000);
        const Format format = detect(bytes);
        if (round < 8)
            buffer.setBytes(bytes, format);
        else
            takeInParts(buffer, bytes, format, {4096});
        const QString model = decode(bytes, format);
        QCOMPARE(buffer.length(), model.size());
        // The last look-up of each round ends at the fourth character of
        // the last line; the next round begins there.
        const qint64 last = model.size() - 4;
        QCOMPARE(buffer.lineOf(last + 2), (last + 2) / 5);
        QCOMPARE(buffer.charAt(last + 2), model[last + 2]);
        for (qint64 p = 1; p <= last; p += 5) {
            QCOMPARE(buffer.lineOf(p), p / 5);
            QCOMPARE(buffer.charAt(p), model[p]);
            QCOMPARE(buffer.text(p, 2), model.mid(p, 2));
        }
    }
}

// A format forced on bytes that do not fit it (UTF-16 of an odd length):
// the text is the decoder's, the last byte one replacement character,
// until the loader reads the file again; the buffer tells the bytes are
// not valid, and a save gives them back.
void TestBufferEdges::oddUtf16ReadAsTheDecoder()
{
    for (const Encoding enc : {Encoding::Utf16LE, Encoding::Utf16BE}) {
        const QByteArray bytes = fileOf(QStringLiteral("ab\r\nж"), enc) + 'x';
        const Format format{enc, true, LineBreak::CrLf};
        const QString want = decode(bytes, format);
        QCOMPARE(want.back(), QChar(0xFFFD));
        for (const QList<qsizetype> &parts :
             {QList<qsizetype>{}, QList<qsizetype>{1}, QList<qsizetype>{3}, QList<qsizetype>{4}}) {
            TextBuffer buffer;
            takeInParts(buffer, bytes, format, parts);
            QVERIFY(!buffer.bytesValid());
            QCOMPARE(buffer.length(), want.size());
            QCOMPARE(buffer.text(), want);
            QCOMPARE(buffer.lineCount(), 2);
            QCOMPARE(buffer.bytes(format), bytes);
        }
    }
}

QTEST_GUILESS_MAIN(TestBufferEdges)
#include "tst_bufferedges.moc"
