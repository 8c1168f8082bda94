// Plain-text files: detection, decoding, encoding and the byte-exact round trip.

#include "document/text/PlainText.h"

#include <QRandomGenerator>
#include <QTest>

using namespace PlainText;

namespace PlainText {
// Readable failure messages for QCOMPARE on formats.
char *toString(const Format &format)
{
    // Both tables are indexed by the enumerator's integer value, so their order has to follow the
    // order in which Encoding and LineBreak are declared. A new enumerator without a string here
    // would make a failing comparison read past the table.
    static const char *const encodings[] = {"UTF-8", "UTF-16 LE", "UTF-16 BE", "Windows-1251"};
    static const char *const breaks[] = {"CR LF", "LF", "CR"};
    const QByteArray text = QByteArray(encodings[int(format.encoding)]) + (format.bom ? " with mark, " : ", ")
        + breaks[int(format.lineBreak)] + (format.mixedLineBreaks ? " (mixed)" : "");
    // QTest releases the string a toString returns with delete[], so it has to be a copy on the
    // heap, which qstrdup makes; the QByteArray's own data would die with this function.
    return qstrdup(text.constData());
}
} // namespace PlainText

namespace {

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// UTF-16 bytes of text, with the mark first when asked.
QByteArray utf16(const QString &text, bool bigEndian, bool mark = true)
{
    QByteArray bytes;
    // The mark goes out in the same byte order as the text: FE FF tells big-endian, FF FE
    // little-endian. Neither literal has a zero byte, so adding it as a C string takes both bytes.
    if (mark)
        bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        // The length of one is given explicitly because a half is often zero: "a" is 00 61 in
        // big-endian and 61 00 in little-endian, and a zero read as a C string would add nothing.
        // For U+0416 the bytes are 04 16 or 16 04.
        bytes += bigEndian ? QByteArray{&hi, 1} + QByteArray{&lo, 1} : QByteArray{&lo, 1} + QByteArray{&hi, 1};
    }
    return bytes;
}

// Raw UTF-16 units without a mark, for malformed content.
QByteArray units(std::initializer_list<char16_t> list, bool bigEndian)
{
    // A QString holds lone or swapped surrogates as they are, and utf16 writes unit by unit
    // without pairing them, so the malformed sequence reaches the bytes unchanged.
    QString text;
    for (char16_t u : list)
        text += QChar(u);
    return utf16(text, bigEndian, false);
}

const QByteArray Utf8Mark("\xEF\xBB\xBF");

} // namespace

// QTest runs the private slots as tests. A slot ending in _data fills the table first, then the
// slot of the same name runs once for each row and takes its values with QFETCH, whose names and
// types must agree with the columns. The tests share no members, so each can run alone.
class TestPlainText : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void mixedLineBreaks_data();
    void mixedLineBreaks();
    void chunkedDecoding_data();
    void chunkedDecoding();
    void unencodable_data();
    void unencodable();
    void chunkedEncoding_data();
    void chunkedEncoding();
    void chunkedEncodingRefuses();
    void randomContentSurvives();
    void newDocument();
    void formatThatDoesNotFitTheBytes();
};

// Each row gives a file's bytes, the format detection must settle on, and the text. The formats
// name only the encoding, the mark and the convention; whether breaks are mixed is compared in
// mixedLineBreaks.
void TestPlainText::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Format>("expected");
    QTest::addColumn<QString>("text"); // the decoded text; null when not checked

    // Content of ASCII alone does not tell UTF-8 from Windows-1251, and content without a CR or LF
    // does not tell a convention. Such rows expect the system's own choice, which keeps the table
    // right on every platform.
    const Format system = systemDefault();
    const LineBreak platform = system.lineBreak;
    const QString cyrillic = QStringLiteral("Съешь же ещё этих мягких французских булок");

    QTest::addRow("UTF-8, LF, final break")
        << utf8(cyrillic + "\nHello\n") << Format{Encoding::Utf8, false, LineBreak::Lf} << cyrillic + "\nHello\n";
    QTest::addRow("UTF-8 with mark, CR LF, no final break")
        << Utf8Mark + utf8(u"Строка 1\r\nLine 2"_qs) << Format{Encoding::Utf8, true, LineBreak::CrLf}
        << u"Строка 1\nLine 2"_qs;
    QTest::addRow("UTF-8, CR") << utf8(u"Ёж\rёлка\r"_qs) << Format{Encoding::Utf8, false, LineBreak::Cr}
                               << u"Ёж\nёлка\n"_qs;
    QTest::addRow("UTF-8, CJK and emoji")
        << utf8(u"中文 😀\n"_qs) << Format{Encoding::Utf8, false, LineBreak::Lf} << u"中文 😀\n"_qs;
    // The highest code point takes two units in the text: 0x10FFFF less 0x10000 is 0xFFFFF, whose
    // upper and lower ten bits are both 0x3FF, giving 0xDBFF and 0xDFFF. Noncharacters are valid
    // UTF-8 and must not push the file into Windows-1251.
    QTest::addRow("UTF-8, noncharacters and the highest code point")
        << QByteArray("\xEF\xBF\xBE\xEF\xBF\xBF\xF4\x8F\xBF\xBF\n") << Format{Encoding::Utf8, false, LineBreak::Lf}
        << u"\uFFFE\uFFFF"_qs + QChar(0xDBFF) + QChar(0xDFFF) + "\n";
    // The length is passed because the content has zero bytes; as a C string it would end after
    // the "a". A NUL alone must not be taken as a sign of UTF-16.
    QTest::addRow("NUL bytes") << QByteArray("a\0b\nc\0", 6) << Format{system.encoding, false, LineBreak::Lf}
                               << QString(u"a\0b\nc\0"_qs);
    QTest::addRow("UTF-8, NUL bytes and Cyrillic")
        << utf8(QString(u"\0я\n"_qs)) << Format{Encoding::Utf8, false, LineBreak::Lf} << QString(u"\0я\n"_qs);
    // Only the first mark is taken off and recorded in the format. The second is content, and
    // dropping it too would lose three bytes on saving.
    QTest::addRow("UTF-8 mark followed by U+FEFF")
        << Utf8Mark + Utf8Mark + "a" << Format{Encoding::Utf8, true, platform} << u"\uFEFFa"_qs;
    QTest::addRow("UTF-8 mark only") << Utf8Mark << Format{Encoding::Utf8, true, platform} << u""_qs;

    QTest::addRow("UTF-16 LE with mark, CR LF")
        << utf16(cyrillic + "\r\nLine\r\n", false) << Format{Encoding::Utf16LE, true, LineBreak::CrLf}
        << cyrillic + "\nLine\n";
    QTest::addRow("UTF-16 BE with mark, LF, emoji")
        << utf16(u"😀 smile\nулыбка"_qs, true) << Format{Encoding::Utf16BE, true, LineBreak::Lf}
        << u"😀 smile\nулыбка"_qs;
    QTest::addRow("UTF-16 BE with mark, NUL characters, CR")
        << utf16(QString(u"a\0\rb\0"_qs), true) << Format{Encoding::Utf16BE, true, LineBreak::Cr}
        << QString(u"a\0\nb\0"_qs);
    QTest::addRow("UTF-16 LE mark only") << QByteArray("\xFF\xFE") << Format{Encoding::Utf16LE, true, platform}
                                         << u""_qs;

    QTest::addRow("Windows-1251, CR LF") << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xEC\xE8\xF0")
                                         << Format{Encoding::Windows1251, false, LineBreak::CrLf} << u"Привет\nмир"_qs;
    QTest::addRow("Windows-1251, letters and signs")
        << QByteArray("\xC0\xFF\xA8\xB8\x88\xB9\xAB\xBB\x96\x97\xA5\xB4\x80\x90\n")
        << Format{Encoding::Windows1251, false, LineBreak::Lf} << u"АяЁё€№«»–—ҐґЂђ\n"_qs;
    // The byte that has no letter is read as the control character of the same number, U+0098,
    // rather than as a replacement character, since only a reversible reading lets the save give
    // the byte back.
    QTest::addRow("Windows-1251, unassigned byte 0x98")
        << QByteArray("\xE0\x98") << Format{Encoding::Windows1251, false, platform} << u"а\u0098"_qs;
    {
        // Each byte value appears exactly once, 256 in all: the CR is left out of its own place
        // and put right before the LF. In plain order CR and LF would be two lone breaks of
        // different kinds, and the row would no longer show a single CR LF convention.
        QByteArray all;
        for (int b = 0; b < 256; ++b) {
            if (b == '\n')
                all += '\r'; // CR LF is the only break
            if (b != '\r')
                all += char(b);
        }
        QTest::addRow("Windows-1251, every byte value")
            << all << Format{Encoding::Windows1251, false, LineBreak::CrLf} << QString();
    }
    // E2 80 A8 is U+2028 in UTF-8, but the FF makes the whole file invalid as UTF-8. The three
    // bytes are then ordinary Windows-1251 characters, so the LF is the only break; separators may
    // be looked for only once the encoding is known.
    QTest::addRow("Windows-1251 bytes that would spell a UTF-8 line separator")
        << QByteArray("\xE2\x80\xA8\xFF\n") << Format{Encoding::Windows1251, false, LineBreak::Lf} << u"в\u0402Ёя\n"_qs;

    QTest::addRow("invalid UTF-8: stray continuation byte")
        << QByteArray("abc\x80\n") << Format{Encoding::Windows1251, false, LineBreak::Lf} << u"abc\u0402\n"_qs;
    // Each of the six letters takes two bytes, so cutting one off leaves eleven, the last being a
    // lead byte with nothing after it. One incomplete sequence is enough for the whole file to be
    // read as Windows-1251.
    QTest::addRow("invalid UTF-8: sequence cut at the end")
        << utf8(u"Привет"_qs).chopped(1) << Format{Encoding::Windows1251, false, platform} << QString();
    QTest::addRow("invalid UTF-8: encoded surrogate")
        << QByteArray("\xED\xA0\x80\r\n") << Format{Encoding::Windows1251, false, LineBreak::CrLf} << QString();
    QTest::addRow("invalid UTF-8: overlong NUL")
        << QByteArray("\xC0\x80") << Format{Encoding::Windows1251, false, platform} << u"А\u0402"_qs;
    // These bytes would spell 0x110000, one past the last code point, although their lead and
    // continuation bytes have the usual shape.
    QTest::addRow("invalid UTF-8: beyond U+10FFFF")
        << QByteArray("\xF4\x90\x80\x80") << Format{Encoding::Windows1251, false, platform} << QString();
    // When the bytes after the mark are not UTF-8, the mark is not a mark either: its three bytes
    // become text and the format has no mark. Otherwise the save would lose them or write them
    // twice.
    QTest::addRow("UTF-8 mark followed by invalid bytes")
        << Utf8Mark + "\xFF\xFE" << Format{Encoding::Windows1251, false, platform} << u"п»їяю"_qs;

    // Five bytes cannot be whole UTF-16 units, so the mark is overruled and its bytes turn into
    // the first two letters of the text.
    QTest::addRow("UTF-16 LE mark, odd length")
        << QByteArray("\xFF\xFE") + QByteArray("a\0b", 3) << Format{Encoding::Windows1251, false, platform}
        << QString(u"яюa\0b"_qs);
    // This row and the next two have an even length but unpaired surrogates. Strict encoding
    // refuses those, so reading the file as UTF-16 would leave it impossible to save; Windows-1251
    // gives every byte back.
    QTest::addRow("UTF-16 LE mark, high surrogate at the end")
        << QByteArray("\xFF\xFE") + units({u'a', 0xD83D}, false) << Format{Encoding::Windows1251, false, platform}
        << QString();
    QTest::addRow("UTF-16 BE mark, lone low surrogate")
        << QByteArray("\xFE\xFF") + units({0xDC00, u'A', u'\n'}, true)
        << Format{Encoding::Windows1251, false, LineBreak::Lf} << QString();
    QTest::addRow("UTF-16 LE mark, surrogates in the wrong order")
        << QByteArray("\xFF\xFE") + units({0xDE00, 0xD83D}, false) << Format{Encoding::Windows1251, false, platform}
        << QString();

    QTest::addRow("empty file") << QByteArray() << system << u""_qs;
    QTest::addRow("ASCII only") << QByteArray("plain\nascii\n") << Format{system.encoding, false, LineBreak::Lf}
                                << u"plain\nascii\n"_qs;
    QTest::addRow("no line break") << utf8(u"Привет"_qs) << Format{Encoding::Utf8, false, platform} << u"Привет"_qs;
    QTest::addRow("only empty lines, CR LF")
        << QByteArray("\r\n\r\n\r\n") << Format{system.encoding, false, LineBreak::CrLf} << u"\n\n\n"_qs;
    QTest::addRow("only empty lines, CR")
        << QByteArray("\r\r") << Format{system.encoding, false, LineBreak::Cr} << u"\n\n"_qs;

    QTest::addRow("mixed breaks: CR LF, LF, CR LF")
        << QByteArray("a\r\nb\nc\r\n") << Format{system.encoding, false, LineBreak::CrLf} << u"a\nb\nc\n"_qs;
    // CR CR LF is a lone CR followed by a CR LF, so the bytes hold six breaks: LF and CR after the
    // first letter, then CR LF, CR, CR LF and LF after the second. The first break, LF, sets the
    // convention.
    QTest::addRow("mixed breaks: every kind, Windows-1251")
        << QByteArray("\xE0\n\r\xE1\r\n\r\r\n\n") << Format{Encoding::Windows1251, false, LineBreak::Lf}
        << u"а\n\nб\n\n\n\n"_qs;
    // The separator comes first, yet the convention is CR LF: U+2028 and U+2029 are breaks in the
    // text but do not set the convention.
    QTest::addRow("mixed breaks: UTF-8 separators")
        << utf8(u"x\u2028y\r\nz\u2029"_qs) << Format{Encoding::Utf8, false, LineBreak::CrLf} << u"x\ny\nz\n"_qs;
    QTest::addRow("mixed breaks: UTF-16 BE") << utf16(u"a\rb\u2029c\nd\r\n"_qs, true)
                                             << Format{Encoding::Utf16BE, true, LineBreak::Cr} << u"a\nb\nc\nd\n"_qs;
    // As UTF-16 the CR and LF would be neighbouring units and one break. As single bytes they have
    // a NUL between them, which makes them two lone breaks, the CR first.
    QTest::addRow("odd-length UTF-16 with CR and LF, read as Windows-1251")
        << QByteArray("\xFF\xFE") + QByteArray("a\0\r\0\n\0b", 7) << Format{Encoding::Windows1251, false, LineBreak::Cr}
        << QString(u"яюa\0\n\0\n\0b"_qs);
}

void TestPlainText::roundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Format, expected);
    QFETCH(QString, text);

    const Format detected = detect(bytes);
    QCOMPARE(detected, expected);

    const QString decoded = decode(bytes, detected);
    if (!text.isNull())
        QCOMPARE(decoded, text);
    // Whatever the file used, the text has LF alone between lines. The kind of each break is kept
    // apart from the text, in the list taken below.
    QVERIFY(!decoded.contains(u'\r'));
    QVERIFY(!decoded.contains(QChar::LineSeparator));
    QVERIFY(!decoded.contains(QChar::ParagraphSeparator));

    // Every line keeps its own break.
    const LineBreaks breaks = lineBreaks(bytes, detected);
    // The list has one entry for each LF of the text. If the counts differed, breaks would be
    // written at the wrong lines from that point on.
    QCOMPARE(breaks.size(), decoded.count(u'\n'));
    const std::optional<QByteArray> saved = encode(decoded, detected, true, &breaks);
    QVERIFY(saved);
    QCOMPARE(*saved, bytes);
    // With one kind of break throughout, the list adds nothing, and the format by itself has to
    // give the same bytes.
    if (!detected.mixedLineBreaks)
        QCOMPARE(encode(decoded, detected), saved); // the convention alone does

    // The editor hands its text back with a paragraph separator between lines.
    QString asDocument = decoded;
    // The number of breaks stays the same, so the list made from the file still fits. This holds
    // only if encode takes U+2029 for a line end, as it does LF, even in UTF-8 and UTF-16, which
    // could hold it as a character.
    asDocument.replace(u'\n', QChar::ParagraphSeparator);
    const std::optional<QByteArray> savedFromDocument = encode(asDocument, detected, true, &breaks);
    QVERIFY(savedFromDocument);
    QCOMPARE(*savedFromDocument, bytes);
}

void TestPlainText::mixedLineBreaks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<LineBreak>("lineBreak");
    QTest::addColumn<bool>("mixed");
    // What a save writes when it is given the format but not the list of breaks: the first CR, LF
    // or CR LF of the file at every line.
    QTest::addColumn<QByteArray>("saved");

    const LineBreak platform = systemDefault().lineBreak;
    // Needed for the file whose only break is a separator: it has no convention of its own and
    // takes the platform's.
    const QByteArray platformBreak = platform == LineBreak::CrLf ? "\r\n" : "\n";

    QTest::addRow("CR LF, then LF") << QByteArray("a\r\nb\nc") << LineBreak::CrLf << true << QByteArray("a\r\nb\r\nc");
    QTest::addRow("CR LF, then lone CR") << QByteArray("a\r\nb\rc") << LineBreak::CrLf << true
                                         << QByteArray("a\r\nb\r\nc");
    QTest::addRow("LF, then CR LF") << QByteArray("a\nb\r\nc") << LineBreak::Lf << true << QByteArray("a\nb\nc");
    QTest::addRow("LF CR is two breaks") << QByteArray("a\n\rb") << LineBreak::Lf << true << QByteArray("a\n\nb");
    QTest::addRow("CR, then CR LF") << QByteArray("a\rb\r\nc") << LineBreak::Cr << true << QByteArray("a\rb\rc");
    QTest::addRow("Windows-1251, LF then CR")
        << QByteArray("\xE0\n\xE1\r") << LineBreak::Lf << true << QByteArray("\xE0\n\xE1\n");
    QTest::addRow("UTF-8, LF and a line separator")
        << utf8(u"a\nb\u2028c"_qs) << LineBreak::Lf << true << QByteArray("a\nb\nc");
    // One break of one kind still counts as mixed, because the convention cannot write a
    // separator: without the list, U+2029 would come back as the platform's break.
    QTest::addRow("UTF-8, a paragraph separator only")
        << utf8(u"a\u2029b"_qs) << platform << true << "a" + platformBreak + "b";
    QTest::addRow("UTF-16 LE, CR LF and a line separator")
        << utf16(u"a\r\nb\u2028"_qs, false) << LineBreak::CrLf << true << utf16(u"a\r\nb\r\n"_qs, false);
    QTest::addRow("CR LF throughout") << QByteArray("a\r\nb\r\n") << LineBreak::CrLf << false
                                      << QByteArray("a\r\nb\r\n");
}

void TestPlainText::mixedLineBreaks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(LineBreak, lineBreak);
    QFETCH(bool, mixed);
    QFETCH(QByteArray, saved);

    const Format detected = detect(bytes);
    QCOMPARE(detected.lineBreak, lineBreak);
    QCOMPARE(detected.mixedLineBreaks, mixed);
    // Without the file's own breaks, every line takes the convention.
    const std::optional<QByteArray> written = encode(decode(bytes, detected), detected);
    QVERIFY(written);
    QCOMPARE(*written, saved);
    const LineBreaks breaks = lineBreaks(bytes, detected);
    // The same text and format, now with the list, give the file's own bytes, so the change seen
    // above comes from leaving the list out and not from decoding.
    QCOMPARE(encode(decode(bytes, detected), detected, true, &breaks), std::optional<QByteArray>(bytes));
}

void TestPlainText::chunkedDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("maxChars");

    // Every kind of unit a piece must not split, next to each other and repeated so that each
    // chunk size meets them at every offset.
    const QString awkward = QString(u"Ж😀\r\n中\r\n\uFEFFa\rб\n\r\n😀😀x\r"_qs).repeated(5);
    // The CR CR LF checks that a CR at the end of a piece is joined only to an LF directly after
    // it: the first CR is a break alone, the second belongs to the LF.
    const QByteArray cp1251 = QByteArray("\xC6\r\n\xE0\r\r\n\x98\n").repeated(5);
    const struct {
        const char *name;
        QByteArray bytes;
    } inputs[] = {
        {"UTF-8", utf8(awkward)},
        {"UTF-8 with mark", Utf8Mark + utf8(awkward)},
        {"UTF-16 LE", utf16(awkward, false)},
        {"UTF-16 BE", utf16(awkward, true)},
        {"Windows-1251", cp1251},
    };
    for (const auto &input : inputs) {
        // A limit of one meets every unit alone, while 4096 is more than any of these inputs holds
        // and takes the content in one piece.
        for (qsizetype maxChars : {1, 2, 3, 7, 4096})
            QTest::addRow("%s, pieces of %lld", input.name, qlonglong(maxChars)) << input.bytes << maxChars;
    }
}

void TestPlainText::chunkedDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, maxChars);

    const Format detected = detect(bytes);
    ChunkDecoder decoder(bytes, detected);
    QString joined;
    for (int guard = 0; !decoder.atEnd(); ++guard) {
        // Each piece is not empty and so uses up at least one byte, which means there cannot be
        // more pieces than bytes. A decoder that stands still fails here instead of looping
        // forever.
        QVERIFY2(guard <= bytes.size(), "the decoder does not advance");
        const QString piece = decoder.next(maxChars);
        QVERIFY(!piece.isEmpty());
        // The one allowed excess over the limit: with a limit of one, a character of two units can
        // only go out whole, since half of it would not be valid text.
        const bool onePair = piece.size() == 2 && piece.at(0).isHighSurrogate();
        QVERIFY2(piece.size() <= maxChars || onePair, qPrintable(QString::number(piece.size())));
        QVERIFY(!piece.back().isHighSurrogate());
        QVERIFY(!piece.front().isLowSurrogate());
        joined += piece;
    }
    // Asking again after the end is harmless and gives an empty piece.
    QVERIFY(decoder.next(maxChars).isEmpty());
    QCOMPARE(joined, decode(bytes, detected));
}

void TestPlainText::unencodable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<qsizetype>("firstBad"); // -1: everything encodes

    QTest::addRow("euro sign in Windows-1251") << u"цена 5 €, № 7"_qs << Encoding::Windows1251 << qsizetype(-1);
    QTest::addRow("U+0098 in Windows-1251") << u"a\u0098"_qs << Encoding::Windows1251 << qsizetype(-1);
    // Windows-1251 has no such characters, yet they count as encodable because they are written as
    // line breaks.
    QTest::addRow("line and paragraph separators in Windows-1251")
        << u"a\u2028b\u2029"_qs << Encoding::Windows1251 << qsizetype(-1);
    QTest::addRow("CJK in Windows-1251") << u"abc中"_qs << Encoding::Windows1251 << qsizetype(3);
    QTest::addRow("emoji in Windows-1251") << u"ab😀"_qs << Encoding::Windows1251 << qsizetype(2);
    // Of the C1 controls U+0098 is accepted because its byte has no letter. Byte 0x81 does stand
    // for a letter, so writing U+0081 as that byte would read back as something else.
    QTest::addRow("other C1 control in Windows-1251") << u"я\u0081"_qs << Encoding::Windows1251 << qsizetype(1);
    QTest::addRow("a-umlaut in Windows-1251") << u"ä"_qs << Encoding::Windows1251 << qsizetype(0);
    QTest::addRow("CJK and emoji in UTF-8") << u"中😀"_qs << Encoding::Utf8 << qsizetype(-1);
    QTest::addRow("CJK and emoji in UTF-16 LE") << u"中😀"_qs << Encoding::Utf16LE << qsizetype(-1);
    QTest::addRow("CJK and emoji in UTF-16 BE") << u"中😀"_qs << Encoding::Utf16BE << qsizetype(-1);
    QTest::addRow("lone high surrogate in UTF-8") << u"a"_qs + QChar(0xD83D) << Encoding::Utf8 << qsizetype(1);
    QTest::addRow("lone low surrogate in UTF-16 LE") << QChar(0xDE00) + u"a"_qs << Encoding::Utf16LE << qsizetype(0);
    // Both halves are wrong here; the position told is that of the first, after the two letters.
    QTest::addRow("surrogates in the wrong order in UTF-16 BE")
        << u"ab"_qs + QChar(0xDE00) + QChar(0xD83D) << Encoding::Utf16BE << qsizetype(2);
}

void TestPlainText::unencodable()
{
    QFETCH(QString, text);
    QFETCH(Encoding, encoding);
    QFETCH(qsizetype, firstBad);

    QCOMPARE(firstUnencodable(text, encoding), firstBad);
    // The three functions must agree: a position of -1, canEncode being true and encode returning
    // bytes all mean the same, whatever the line break.
    QCOMPARE(canEncode(text, encoding), firstBad < 0);
    for (LineBreak lineBreak : {LineBreak::CrLf, LineBreak::Lf})
        QCOMPARE(encode(text, Format{encoding, true, lineBreak}).has_value(), firstBad < 0);
}

void TestPlainText::chunkedEncoding_data()
{
    QTest::addColumn<Format>("target");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("pieceSize");

    // LF and both separators stand in one text, since each must be written as the target's break.
    // Cut into pieces of one unit, every emoji is split between two calls.
    const QString unicode = QString(u"Ж😀\n中\u2029😀😀x\u2028\n"_qs).repeated(3);
    const QString cyrillic = QString(u"Ж€\nя\u2029x\u2028\n"_qs).repeated(3);
    const struct {
        const char *name;
        Format target;
        QString text;
    } cases[] = {
        {"UTF-8 with mark, CR LF", Format{Encoding::Utf8, true, LineBreak::CrLf}, unicode},
        {"UTF-16 LE with mark, CR", Format{Encoding::Utf16LE, true, LineBreak::Cr}, unicode},
        {"UTF-16 BE with mark, CR LF", Format{Encoding::Utf16BE, true, LineBreak::CrLf}, unicode},
        {"Windows-1251, CR LF", Format{Encoding::Windows1251, false, LineBreak::CrLf}, cyrillic},
        {"UTF-8 with mark, empty text", Format{Encoding::Utf8, true, LineBreak::Lf}, QString()},
    };
    for (const auto &c : cases) {
        for (qsizetype size : {1, 2, 3, 7})
            QTest::addRow("%s, pieces of %lld", c.name, qlonglong(size)) << c.target << c.text << size;
    }
}

void TestPlainText::chunkedEncoding()
{
    QFETCH(Format, target);
    QFETCH(QString, text);
    QFETCH(qsizetype, pieceSize);

    const std::optional<QByteArray> whole = encode(text, target);
    QVERIFY(whole);
    QVERIFY(whole->startsWith(target.bom ? byteOrderMark(target.encoding) : QByteArray()));

    // Cut anywhere, surrogate pairs included.
    ChunkEncoder encoder(target);
    QByteArray joined;
    // The last piece may be shorter, as mid stops at the end of the text. For an empty text the
    // loop does not run at all.
    for (qsizetype at = 0; at < text.size(); at += pieceSize) {
        const std::optional<QByteArray> bytes = encoder.next(QStringView(text).mid(at, pieceSize));
        QVERIFY(bytes);
        joined += *bytes;
    }
    // The end has to be told to the encoder, since only then is a held-back high surrogate known
    // to be without its partner. For the empty text this call alone must supply the mark.
    const std::optional<QByteArray> last = encoder.finish();
    QVERIFY(last);
    joined += *last;
    QCOMPARE(joined, *whole);

    // A caller writing its own pieces asks for the mark with the first one only.
    const std::optional<QByteArray> unmarked = encode(text, target, false);
    QVERIFY(unmarked);
    QCOMPARE(*unmarked, whole->sliced(target.bom ? byteOrderMark(target.encoding).size() : 0));
}

void TestPlainText::chunkedEncodingRefuses()
{
    const Format target = Format{Encoding::Utf8, false, LineBreak::Lf};

    // A pair split between pieces is whole; a high surrogate at the very end is not.
    ChunkEncoder split(target);
    // The fallback word keeps a refusal apart from an empty answer. A high surrogate alone is
    // accepted but gives no bytes yet: the encoder holds it until the next piece shows what
    // follows.
    QCOMPARE(split.next(QString(QChar(0xD83D))).value_or("refused"), QByteArray());
    // The held 0xD83D and this 0xDE00 join to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is
    // four bytes in UTF-8, all given out by the second call.
    QCOMPARE(split.next(QString(QChar(0xDE00))).value_or("refused"), QByteArray("\xF0\x9F\x98\x80"));
    QCOMPARE(split.next(QString(QChar(0xD83D))).value_or("refused"), QByteArray());
    QVERIFY(!split.finish());

    // A high surrogate followed by anything but its low half.
    ChunkEncoder broken(target);
    // The piece is accepted although it ends in half a pair; the fault shows only when "b" arrives
    // in the next one.
    QVERIFY(broken.next(u"a"_qs + QChar(0xD83D)));
    QVERIFY(!broken.next(u"b"));

    // Once refused, the rest is refused too, so nothing half-written passes for a whole file.
    ChunkEncoder cp1251(Format{Encoding::Windows1251, false, LineBreak::CrLf});
    QVERIFY(cp1251.next(u"да\n"));
    QVERIFY(!cp1251.next(u"中"));
    QVERIFY(!cp1251.next(u"да"));
    QVERIFY(!cp1251.finish());
}

void TestPlainText::randomContentSurvives()
{
    // Short files made of the bytes that matter (breaks, NUL, marks, UTF-8 leads and trails,
    // surrogate halves, 0x98), some behind a mark: every one comes back byte for byte, each line
    // with its own break.
    static const char palette[] = "a\r\n\0\x80\x98\xA8\xA9\xBB\xBF\xC3\xD0\xD8\xDC\xE2\xED\xEF\xF0\x9F\xFE\xFF";
    const QByteArray marks[] = {QByteArray(), Utf8Mark, QByteArray("\xFF\xFE"), QByteArray("\xFE\xFF")};
    // The fixed seed gives the same files on every run, so a failure can be repeated; the message
    // shows the bytes in hex, as many of them cannot be printed.
    QRandomGenerator random(20240517);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes = marks[random.bounded(4)];
        // Up to fifteen bytes follow the mark. The palette's size is taken with sizeof because a
        // NUL stands inside it, and one is subtracted so that the literal's own terminator is not
        // drawn as well.
        for (int n = random.bounded(16); n > 0; --n)
            bytes += palette[random.bounded(int(sizeof palette) - 1)];

        const Format detected = detect(bytes);
        const QString text = decode(bytes, detected);
        const LineBreaks breaks = lineBreaks(bytes, detected);
        const std::optional<QByteArray> saved = encode(text, detected, true, &breaks);
        QVERIFY2(saved, bytes.toHex(' ').constData());
        QVERIFY2(*saved == bytes, bytes.toHex(' ').constData());

        ChunkDecoder decoder(bytes, detected);
        QString joined;
        // Limits of one to four characters put piece ends inside CR LF pairs and surrogate pairs
        // often, even in files this short.
        const qsizetype maxChars = 1 + random.bounded(4);
        while (!decoder.atEnd())
            joined += decoder.next(maxChars);
        QVERIFY2(joined == text, bytes.toHex(' ').constData());
    }
}

void TestPlainText::newDocument()
{
    const Format system = systemDefault();
#ifdef Q_OS_WIN
    QCOMPARE(system, (Format{Encoding::Windows1251, false, LineBreak::CrLf}));
    const QByteArray expected("\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xEC\xE8\xF0");
#else
    QCOMPARE(system, (Format{Encoding::Utf8, false, LineBreak::Lf}));
    const QByteArray expected = utf8(u"Привет\nмир"_qs);
#endif
    // No list of breaks is passed, as a new document has no file to take them from: the LF becomes
    // the system's own break.
    const std::optional<QByteArray> saved = encode(u"Привет\nмир", system);
    QVERIFY(saved);
    QCOMPARE(*saved, expected);
}

void TestPlainText::formatThatDoesNotFitTheBytes()
{
    // A caller may force a format on content that does not fit it: decoding then replaces what
    // cannot be read, and never reads past the content.
    const Format utf16 = Format{Encoding::Utf16LE, true, LineBreak::Lf};
    // After the mark come one whole unit and one spare byte. Detection would refuse UTF-16 here;
    // with the format forced, the spare byte becomes a single replacement character.
    const QByteArray odd = QByteArray("\xFF\xFE") + QByteArray("a\0b", 3);
    QCOMPARE(decode(odd, utf16), QString(u"a\uFFFD"_qs));
    // D0 and C3 each begin a sequence of two bytes that is never completed. The first must not
    // swallow the CR after it, or the line break would be lost; the second stands at the very end,
    // where there is nothing more to read.
    const QByteArray invalidUtf8("a\xD0\r\n\xC3");
    const Format utf8Format = Format{Encoding::Utf8, false, LineBreak::CrLf};
    QCOMPARE(decode(invalidUtf8, utf8Format), QString(u"a\uFFFD\n\uFFFD"_qs));

    for (qsizetype maxChars : {1, 2, 3}) {
        for (const auto &[bytes, target] : {std::pair{odd, utf16}, std::pair{invalidUtf8, utf8Format}}) {
            ChunkDecoder decoder(bytes, target);
            QString joined;
            // The bound on rounds ends the loop even if the decoder stops advancing, and the check
            // after it then reports that the end was not reached.
            for (int guard = 0; !decoder.atEnd() && guard <= bytes.size(); ++guard)
                joined += decoder.next(maxChars);
            QVERIFY(decoder.atEnd());
            QCOMPARE(joined, decode(bytes, target));
        }
    }
}

// The tests need no window system, so a core application is enough. The generated file is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestPlainText)
#include "tst_plaintext.moc"
