// The RTF reader and writer: what each rule of the reader gives for small
// inputs, what the writer puts out, round trips through both, and hostile
// input that must neither crash nor hang.

#include "document/rtf/Rtf.h"
#include "document/rtf/RtfTokenizer.h"
#include "RtfTestUtil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

using RtfTest::text;

namespace {

// The character format at the first occurrence of `probe` in the document.
QTextCharFormat formatAt(const QTextDocument &doc, const QString &probe)
{
    // QTextDocument::find() ignores case unless told otherwise and returns the first match from
    // the start, so a probe must not occur earlier in the text in either case. Looking for "B" in
    // "abB" would stop at the small b.
    const QTextCursor found = doc.find(probe);
    // A default format has no property set, which looks the same as a character found without
    // formatting. A test that expects "not set" has to check on its own that the probe occurs, as
    // readCharFormat() does.
    if (found.isNull())
        return QTextCharFormat();
    // QTextCursor takes a non-const document even for reading. The cast is sound as long as this
    // cursor is just moved and asked for its format.
    QTextCursor c(const_cast<QTextDocument *>(&doc));
    // A cursor reports the format of the character before its position, so it has to stand behind
    // the first character of the match. For a match starting at 3 it goes to 4 and reports
    // character 3; at 3 it would report whatever precedes the probe.
    c.setPosition(found.selectionStart() + 1);
    return c.charFormat();
}

// One property of a character format as it is set; invalid when not set.
QVariant charProperty(const QTextCharFormat &f, const QString &name)
{
    // hasProperty() separates three results: true, false and an invalid QVariant for a weight that
    // was not set. That is how the tests tell \b0, which sets a normal weight, from text without
    // any weight. Weights heavier than Bold count as bold too.
    if (name == QLatin1String("bold"))
        return f.hasProperty(QTextFormat::FontWeight) ? QVariant(f.fontWeight() >= QFont::Bold) : QVariant();
    if (name == QLatin1String("italic"))
        return f.hasProperty(QTextFormat::FontItalic) ? QVariant(f.fontItalic()) : QVariant();
    // Enum values are returned as int because the data rows store their expected values as
    // QVariant(int(...)), and both sides must hold the same type to compare equal.
    if (name == QLatin1String("underline"))
        return f.hasProperty(QTextFormat::TextUnderlineStyle) ? QVariant(int(f.underlineStyle())) : QVariant();
    if (name == QLatin1String("strike"))
        return f.hasProperty(QTextFormat::FontStrikeOut) ? QVariant(f.fontStrikeOut()) : QVariant();
    if (name == QLatin1String("size"))
        return f.hasProperty(QTextFormat::FontPointSize) ? QVariant(f.fontPointSize()) : QVariant();
    // Families are stored as a list in order of preference, and the first one is the font asked
    // for. An empty list counts as not set.
    if (name == QLatin1String("family")) {
        const QStringList families = f.property(QTextFormat::FontFamilies).toStringList();
        return families.isEmpty() ? QVariant() : QVariant(families.first());
    }
    if (name == QLatin1String("fixedpitch"))
        return f.hasProperty(QTextFormat::FontFixedPitch) ? QVariant(f.fontFixedPitch()) : QVariant();
    // name() gives "#rrggbb" in lower case, which is the form the rows use; alpha is not part of
    // it.
    if (name == QLatin1String("fg"))
        return f.hasProperty(QTextFormat::ForegroundBrush) ? QVariant(f.foreground().color().name()) : QVariant();
    if (name == QLatin1String("bg"))
        return f.hasProperty(QTextFormat::BackgroundBrush) ? QVariant(f.background().color().name()) : QVariant();
    if (name == QLatin1String("valign"))
        return f.hasProperty(QTextFormat::TextVerticalAlignment) ? QVariant(int(f.verticalAlignment())) : QVariant();
    // A mistyped property name yields this text, which matches no expected value in the rows, so
    // the row fails and shows the name. An invalid QVariant here would let a row that expects "not
    // set" pass.
    return QStringLiteral("unknown property %1").arg(name);
}

// Counterpart of charProperty() for paragraphs. Alignment and direction are invalid when not set,
// while margins and the indent are plain numbers, so a margin that was not set reads as 0.0 and
// can't be told from an explicit zero.
QVariant blockProperty(const QTextBlockFormat &f, const QString &name)
{
    if (name == QLatin1String("align"))
        return f.hasProperty(QTextFormat::BlockAlignment) ? QVariant(int(f.alignment())) : QVariant();
    if (name == QLatin1String("left"))
        return f.leftMargin();
    if (name == QLatin1String("right"))
        return f.rightMargin();
    if (name == QLatin1String("indent"))
        return f.textIndent();
    if (name == QLatin1String("before"))
        return f.topMargin();
    if (name == QLatin1String("after"))
        return f.bottomMargin();
    if (name == QLatin1String("direction"))
        return f.hasProperty(QTextFormat::LayoutDirection) ? QVariant(int(f.layoutDirection())) : QVariant();
    return QStringLiteral("unknown property %1").arg(name);
}

// One group from the first byte to its closing brace, nothing after it but
// line breaks, and every \binN followed by its N bytes.
bool wellFormed(const QByteArray &rtf)
{
    // The check runs on the reader's own tokenizer, so escaped braces and braces inside \bin data
    // are not mistaken for group marks, as they would be in a plain count of characters.
    Rtf::Tokenizer tok(rtf);
    if (tok.next().kind != Rtf::Token::GroupStart)
        return false;
    // The opening brace is already consumed, so the depth starts at 1. For "{\pict{}}" it goes 1,
    // 2, 1, 0 and the loop ends at the brace that closes the outermost group.
    qsizetype depth = 1;
    while (depth > 0) {
        const Rtf::Token t = tok.next();
        // End inside the loop means a group was left open. A Binary token with fewer bytes than
        // its parameter states ran into the end of the input, so its count would swallow whatever
        // text followed it.
        if (t.kind == Rtf::Token::End || (t.kind == Rtf::Token::Binary && t.data.size() < t.param))
            return false;
        if (t.kind == Rtf::Token::GroupStart)
            ++depth;
        else if (t.kind == Rtf::Token::GroupEnd)
            --depth;
    }
    // The writer ends its output with a line break after the last brace, so this relies on the
    // tokenizer giving no token for line breaks. Text or a further brace would show up as a token
    // other than End.
    return tok.next().kind == Rtf::Token::End;
}

// Lets a row pass a string literal, which has no repeated() of its own. The result is a
// QByteArray, so the literals joined to it with + form a byte array as well.
QByteArray repeated(const QByteArray &part, int n)
{
    return part.repeated(n);
}

// A PNG whose header claims a size but whose data does not follow.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // Starting from a real 1x1 PNG gives a valid signature and chunk layout, so the size is the
    // one thing that gets changed. imageHex() returns hex digits, hence the decoding back to
    // bytes.
    QByteArray png = QByteArray::fromHex(RtfTest::imageHex(RtfTest::sampleImage(1, 1), "png"));
    // PNG stores its numbers with the high byte first. 100000 is 0x000186A0 and is written as 00
    // 01 86 A0: i = 0 shifts by 24 bits, i = 3 by none.
    auto put32 = [&png](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    // The signature takes bytes 0 to 7, the length of the header chunk 8 to 11 and its type 12 to
    // 15, so width and height start at 16 and 20. Both must be in place before the checksum is
    // computed below.
    put32(16, width);
    put32(20, height);
    // The chunk's CRC covers its type and data (bytes 12..28).
    quint32 crc = 0xFFFFFFFFu;
    // This is the usual reflected CRC-32, one bit at a time. 0u - (crc & 1u) is all ones when the
    // low bit is set and zero otherwise, so the polynomial is applied in the first case alone,
    // without a branch.
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(png[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The checksum is stored inverted, right after the 13 data bytes at 16 to 28. With a stale one
    // a decoder could reject the header as damaged, and the claimed size would go untested.
    put32(29, ~crc);
    // The pixel data still belongs to a single pixel. For 100000 x 100000 at four bytes each, a
    // decoder that trusted the header would ask for about 40 GB.
    return png;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot named with _data is not
// a test: it fills the table for the slot of the same name, which then runs once for each row. The
// class has no fields and the slots build their own documents, so tests and rows can be run alone
// or moved around.
class TestRtf : public QObject {
    Q_OBJECT

private slots:
    void detection_data();
    void detection();
    void readText_data();
    void readText();
    void readCharFormat_data();
    void readCharFormat();
    void readParagraphFormat_data();
    void readParagraphFormat();
    void readTable();
    void readTableIrregularRows();
    void readImages_data();
    void readImages();
    void readFixture();
    void hostileInput_data();
    void hostileInput();
    void refusesWhatIsNotRtf();
    void fuzzFindings_data();
    void fuzzFindings();
    void writtenDocumentIsAFixedPoint_data();
    void writtenDocumentIsAFixedPoint();

    void writerHeader();
    void writerEncodesCharacters_data();
    void writerEncodesCharacters();
    void writerGivesEachRunItsEffectiveFont();
    void writerEndsParagraphsWithCrLf();
    void writerKeepsListMarkersAsText();

    void roundTrip_data();
    void roundTrip();
    void roundTripPlainText_data();
    void roundTripPlainText();
    void roundTripImage();
    void roundTripTable();
    void keptPictures_data();
    void keptPictures();
    void pictureBeyondTheLimitIsDroppedAndCounted();
    void writerLeavesOutAKeptPictureThatIsNotOneGroup_data();
    void writerLeavesOutAKeptPictureThatIsNotOneGroup();
};

void TestRtf::detection_data()
{
    // The column names and types must match the QFETCH calls in the test, because they are looked
    // up by name when a row runs.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("rtf");
    QTest::addRow("rtf") << QByteArray("{\\rtf1\\ansi x}") << true;
    // These five bytes are all that detection needs: no version number and no closing brace. The
    // "cut short" row below, one byte shorter, marks the other side of the limit.
    QTest::addRow("rtf without version") << QByteArray("{\\rtf") << true;
    QTest::addRow("leading blanks and line breaks") << QByteArray(" \r\n\t{\\rtf1 x}") << true;
    QTest::addRow("utf-8 byte-order mark") << QByteArray("\xEF\xBB\xBF{\\rtf1 x}") << true;
    QTest::addRow("plain text") << QByteArray("hello") << false;
    QTest::addRow("empty") << QByteArray() << false;
    QTest::addRow("cut short") << QByteArray("{\\rt") << false;
    QTest::addRow("no backslash") << QByteArray("{rtf1 x}") << false;
    QTest::addRow("other text first") << QByteArray("x{\\rtf1 x}") << false;
    // The length has to be given because the literal contains NUL bytes; without it QByteArray
    // would stop at the first one, after the opening brace. The array holds 12 bytes, the
    // byte-order mark and five two-byte characters.
    QTest::addRow("utf-16 bytes") << QByteArray("\xFF\xFE{\0\\\0r\0t\0f\0", 12) << false;
}

void TestRtf::detection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, rtf);
    QCOMPARE(Rtf::looksLikeRtf(bytes), rtf);
}

// The expected text is in the form of RtfTest::text(): paragraphs joined by "\n", a line break
// inside a paragraph as U+2028, a picture as U+FFFC. Table cells are paragraphs of their own, so
// they appear as separate lines.
void TestRtf::readText_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");

    // Structure
    QTest::addRow("one paragraph") << QByteArray("{\\rtf1 Hello}") << QStringLiteral("Hello");
    // \par ends a paragraph and does not open the next one; that happens when more content
    // follows. Two \par therefore give two paragraphs here and no empty third.
    QTest::addRow("last par ends the document") << QByteArray("{\\rtf1 A\\par B\\par}") << QStringLiteral("A\nB");
    QTest::addRow("empty paragraphs kept") << QByteArray("{\\rtf1 A\\par\\par B}") << QStringLiteral("A\n\nB");
    // The text of one empty paragraph is the empty string, the same as for an empty document, so
    // this row shows that \par adds no second paragraph.
    QTest::addRow("par alone is one empty paragraph") << QByteArray("{\\rtf1\\par}") << QString();
    QTest::addRow("line stays inside the paragraph") << QByteArray("{\\rtf1 A\\line B}") << QStringLiteral("A\u2028B");
    QTest::addRow("tab") << QByteArray("{\\rtf1 A\\tab B}") << QStringLiteral("A\tB");
    QTest::addRow("backslash before line break is par") << QByteArray("{\\rtf1 A\\\r\nB}") << QStringLiteral("A\nB");
    QTest::addRow("line breaks in the source are ignored")
        << QByteArray("{\\rtf1 A\r\nB\nC\rD}") << QStringLiteral("ABCD");
    QTest::addRow("escaped braces and backslash") << QByteArray("{\\rtf1 \\{a\\}\\\\}") << QStringLiteral("{a}\\");
    // Of the two spaces, the first ends the control word and is dropped and the second is text, so
    // " two" keeps one.
    QTest::addRow("space after a control word is its delimiter")
        << QByteArray("{\\rtf1\\b  two}") << QStringLiteral(" two");
    // The x can't be part of the number 20, so it ends the parameter and is itself text. Just a
    // space would be consumed as the delimiter.
    QTest::addRow("digit ends a word without space") << QByteArray("{\\rtf1\\fs20x}") << QStringLiteral("x");
    QTest::addRow("unknown control word ignored") << QByteArray("{\\rtf1 A\\foobar42 B}") << QStringLiteral("AB");
    QTest::addRow("text after the document ignored") << QByteArray("{\\rtf1 A}B") << QStringLiteral("A");
    // The first \sect finds A still open and ends it. The second follows \par, where no paragraph
    // is open, and so adds nothing.
    QTest::addRow("sect ends an open paragraph only")
        << QByteArray("{\\rtf1 A\\sect B\\par\\sect}") << QStringLiteral("A\nB");
    QTest::addRow("page ends an open paragraph only")
        << QByteArray("{\\rtf1 A\\par\\page B}") << QStringLiteral("A\nB");
    QTest::addRow("literal tab byte") << QByteArray("{\\rtf1 A\tB}") << QStringLiteral("A\tB");

    // Special characters
    QTest::addRow("named characters") << QByteArray(
        "{\\rtf1\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}")
                                      << QStringLiteral("\u2014\u2013\u2022\u2018\u2019\u201C\u201D");
    QTest::addRow("control symbols") << QByteArray("{\\rtf1 a\\~b\\-c\\_d}")
                                     << QStringLiteral("a\u00A0b\u00ADc\u2011d");

    // Code pages
    QTest::addRow("hex bytes in ansicpg1251")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}") << QStringLiteral("При");
    QTest::addRow("raw bytes in ansicpg1251")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \xcf\xf0\xe8}") << QStringLiteral("При");
    // Without \ansicpg the bytes are read as Windows-1252, where E9 is é and 80 is the euro sign.
    QTest::addRow("1252 without ansicpg") << QByteArray("{\\rtf1\\ansi \\'e9\\'80}") << QStringLiteral("é€");
    QTest::addRow("font charset 204 under ansicpg1252") << QByteArray(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fcharset204 Arial;}}\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}")
                                                        << QStringLiteral("Привет");
    // The same byte E9 is é in 1252 and й in 1251, so the result shows which code page was used:
    // here the font's charset 0 wins over \ansicpg1251, and in the next row charset 1 names no
    // code page and leaves the document's in force.
    QTest::addRow("font charset 0 is 1252 under ansicpg1251")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 Arial;}}\\f0\\'e9}") << QStringLiteral("é");
    QTest::addRow("font charset 1 falls back to ansicpg")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset1 Arial;}}\\f0\\'e9}") << QStringLiteral("й");
    QTest::addRow("font cpg wins over its charset")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0\\cpg1251 Arial;}}\\f0\\'e9}") << QStringLiteral("й");
    // E1 is α in 1253 and б in 1251. The first letter shows that \cpg overrides the font, the
    // second that the closing brace brings the font's own code page back.
    QTest::addRow("cpg in the text wins over the font")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0{\\cpg1253\\'e1}\\'e1}")
        << QStringLiteral("αб");
    // Charsets 204, 161 and 238 stand for code pages 1251, 1253 and 1250. Bytes waiting to be
    // decoded must be turned into text before the font changes, or they would be read with the
    // next font's code page.
    QTest::addRow("fonts switch code pages")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset204 A;}{\\f1\\fcharset161 B;}{\\f2\\fcharset238 C;}}"
                      "\\f0\\'e0\\f1\\'e1\\f2\\'e8}")
        << QStringLiteral("аαč");
    QTest::addRow("group restores the font's code page")
        << QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset204 A;}{\\f1\\fcharset161 B;}}{\\f1\\'e1}\\'e1}")
        << QStringLiteral("αб");
    // Here the entries are not in groups of their own, so the semicolon is what ends a font and \f
    // starts the next one. E1 comes out as б when charset 204 was stored for font 1 and not for
    // font 0.
    QTest::addRow("flat font table") << QByteArray(
        "{\\rtf1\\ansi{\\fonttbl\\f0\\fcharset0 A;\\f1\\fcharset204 B;}\\f1\\'e1}")
                                     << QStringLiteral("б");
    // One character takes two bytes, and each arrives in its own escape: 82 A0 is あ. The bytes
    // have to be collected across escapes and decoded together.
    QTest::addRow("shift-jis pairs across hex escapes")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset128 MS Mincho;}}\\f0\\'82\\'a0\\'82\\'a2}")
        << QStringLiteral("あい");
    QTest::addRow("gb2312 raw bytes") << QByteArray(
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset134 SimSun;}}\\f0 \xd6\xd0\xce\xc4}")
                                      << QStringLiteral("中文");
    QTest::addRow("unknown code page is 1252")
        << QByteArray("{\\rtf1\\ansi\\ansicpg99999 \\'e9}") << QStringLiteral("é");

    // Unicode
    QTest::addRow("u with its fallback skipped")
        << QByteArray("{\\rtf1\\uc1\\u1055\\'cf\\u1088\\'f0}") << QStringLiteral("Пр");
    QTest::addRow("u with question mark") << QByteArray("{\\rtf1\\u20013?\\u25991?}") << QStringLiteral("中文");
    QTest::addRow("uc is 1 by default") << QByteArray("{\\rtf1\\u1055?x}") << QStringLiteral("Пx");
    QTest::addRow("uc2 skips two bytes") << QByteArray("{\\rtf1\\uc2\\u1055\\'cf\\'cfx}") << QStringLiteral("Пx");
    QTest::addRow("uc0 skips nothing") << QByteArray("{\\rtf1\\uc0\\u1055 x}") << QStringLiteral("Пx");
    // The fallback is counted in characters, not in tokens: three of the four letters are skipped
    // and d remains.
    QTest::addRow("fallback spans a text run") << QByteArray("{\\rtf1\\uc3\\u1055 abcd}") << QStringLiteral("Пd");
    // The parameter is a signed 16-bit number, so 65536 is added to a negative one. -25536 becomes
    // 40000, which is U+9C40. -4 becomes U+FFFC, the character that stands for a picture in a
    // document, so as text it is replaced by U+FFFD.
    QTest::addRow("negative u") << QByteArray("{\\rtf1\\u-4?\\u-25536?}") << QStringLiteral("\uFFFD\u9C40");
    // -10179 is 0xD83D and -8704 is 0xDE00, the two halves of U+1F600. The question mark between
    // them is fallback and must not keep the halves from being joined.
    QTest::addRow("surrogate pair") << QByteArray("{\\rtf1\\u-10179?\\u-8704?}") << QStringLiteral("\U0001F600");
    // A control word inside the fallback is skipped whole and counts as one character, so no dash
    // appears and x is text again.
    QTest::addRow("control word counts as one skipped")
        << QByteArray("{\\rtf1\\u1055\\emdash x}") << QStringLiteral("Пx");
    // \bin2 together with its two data bytes counts as one skipped item. Counting the bytes would
    // eat into the text, and reading them as braces would upset the group depth.
    QTest::addRow("bin counts as one skipped") << QByteArray("{\\rtf1\\u1055\\bin2 {}X}") << QStringLiteral("ПX");
    // Two characters are due to be skipped but the group ends first. A closing brace cancels the
    // rest of the fallback, so X survives.
    QTest::addRow("brace ends the fallback") << QByteArray("{\\rtf1\\uc2{\\u1055}X}") << QStringLiteral("ПX");
    QTest::addRow("uc restored at group end")
        << QByteArray("{\\rtf1{\\uc2\\u1055\\'cf\\'cf}\\u1056\\'d0X}") << QStringLiteral("ПРX");
    QTest::addRow("u in font names") << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fcharset204 \\u1040\\'c0rial;}}\\f0 x}")
                                     << QStringLiteral("x");

    // Binary data
    QTest::addRow("bin data with braces skipped") << QByteArray("{\\rtf1 A\\bin4 {}{}B}") << QStringLiteral("AB");
    // The first three closing braces are data of \bin3 and the fourth closes the ignored group.
    // Skipping a group therefore still needs the tokenizer to honour binary lengths.
    QTest::addRow("bin data in a skipped group")
        << QByteArray("{\\rtf1 A{\\*\\unknown\\bin3 }}}}B}") << QStringLiteral("AB");
    QTest::addRow("bin data in a picture group") << QByteArray("{\\rtf1 A{\\pict\\wmetafile8\\bin2 }{}B}")
                                                 << QStringLiteral("A\uFFFCB"); // kept, shown as a frame

    // Destinations
    QTest::addRow("header footer footnote info stylesheet")
        << QByteArray("{\\rtf1{\\stylesheet{\\s0 Normal;}{\\s1 heading 1;}}{\\info{\\title T}{\\author W}}"
                      "{\\header H}{\\footer F}{\\headerl L}{\\footerf G}A{\\footnote\\pard N\\par}B}")
        << QStringLiteral("AB");
    // The \* mark means that a reader that does not know the destination drops the whole group.
    // Without the mark, as in the next row, just the unknown word is ignored and the text is kept.
    QTest::addRow("unknown ignorable destination")
        << QByteArray("{\\rtf1 A{\\*\\whatever text}B}") << QStringLiteral("AB");
    QTest::addRow("unknown plain group keeps its text")
        << QByteArray("{\\rtf1 A{\\whatever X}B}") << QStringLiteral("AXB");
    QTest::addRow("hidden text") << QByteArray("{\\rtf1 A{\\v hidden}B}") << QStringLiteral("AB");
    QTest::addRow("field shows its result")
        << QByteArray("{\\rtf1 A{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt {\\ul link}}}B}")
        << QStringLiteral("AlinkB");
    QTest::addRow("field instruction without star")
        << QByteArray("{\\rtf1{\\field{\\fldinst PAGE}{\\fldrslt 3}}}") << QStringLiteral("3");
    QTest::addRow("object shows its result")
        << QByteArray("{\\rtf1{\\object\\objemb{\\*\\objclass Paint}\\objw10{\\*\\objdata 0102}{\\result R}}}")
        << QStringLiteral("R");
    // List markers come as text that a word processor wrote for simpler readers. They are kept as
    // plain text with their tab, while the numbering definitions further down are dropped, so a
    // marker appears once.
    QTest::addRow("pntext kept") << QByteArray("{\\rtf1{\\pntext\\f0 1.\\tab}First}") << QStringLiteral("1.\tFirst");
    QTest::addRow("listtext kept") << QByteArray(
        "{\\rtf1{\\fonttbl{\\f1\\fcharset2 Symbol;}}{\\listtext\\pard\\plain\\f1 \\'b7\\tab}Item}")
                                   << QStringLiteral("\u00B7\tItem");
    QTest::addRow("numbering definitions skipped")
        << QByteArray("{\\rtf1{\\*\\pn\\pnlvlblt{\\pntxtb X}}{\\pn\\pnlvlbody{\\pntxta .}}A}") << QStringLiteral("A");
    QTest::addRow("upr takes the unicode alternative")
        << QByteArray("{\\rtf1{\\upr{A}{\\*\\ud{B}}}}") << QStringLiteral("B");
    QTest::addRow("bookmarks") << QByteArray("{\\rtf1{\\*\\bkmkstart b}A{\\*\\bkmkend b}}") << QStringLiteral("A");
    // The picture is given twice, for newer and for older readers. The single U+FFFC shows that
    // \nonshppict is dropped.
    QTest::addRow("shape fallback picture not doubled")
        << QByteArray("{\\rtf1 A{\\*\\shppict{\\pict\\pngblip 00}}{\\nonshppict{\\pict\\wmetafile8 00}}B}")
        << QStringLiteral("A\uFFFCB");
    // Tables inside tables are flattened: the end of a nested cell becomes a tab and the end of a
    // nested row a line break within the paragraph.
    QTest::addRow("nested table cells as tabs")
        << QByteArray("{\\rtf1 a\\nestcell b\\nestrow}") << QStringLiteral("a\tb\u2028");
    // The leading newline is the empty paragraph that Qt keeps in front of a table at the start of
    // a document. The second \trowd, given again just before \row, must not start another row.
    QTest::addRow("row definition repeated before row")
        << QByteArray("{\\rtf1\\trowd\\cellx1000\\pard\\intbl A\\cell\\pard\\intbl{\\trowd\\cellx1000\\row}\\pard B}")
        << QStringLiteral("\nA\nB");
    // The nested cells become tabs within the one outer cell, and the \par in \nonesttables, meant
    // for readers without nested tables, adds no paragraph. The newlines at both ends belong to
    // the paragraphs around the outer table.
    QTest::addRow("nested table with its fallback for old readers") << QByteArray(
        "{\\rtf1\\pard\\intbl\\itap2 x\\nestcell y\\nestcell{\\*\\nesttableprops\\trowd\\cellx500\\nestrow}"
        "{\\nonesttables\\par}\\pard\\intbl\\itap1\\cell\\row}") << QStringLiteral("\nx\ty\t\n");
    QTest::addRow("cell outside a table is a tab") << QByteArray("{\\rtf1 a\\cell b}") << QStringLiteral("a\tb");
}

void TestRtf::readText()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QTextDocument doc;
    QVERIFY(Rtf::read(rtf, doc));
    QCOMPARE(text(doc), expected);
}

void TestRtf::readCharFormat_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // Font 0 is proportional with the Cyrillic charset and font 1 is fixed pitch with the Western
    // one, so family, pitch and code page can be told apart by the font chosen.
    const QByteArray fonts(
        "{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}{\\f1\\fmodern\\fprq1\\fcharset0 Courier New;}}");
    // The entry before the first semicolon is empty and stands for the automatic colour, so red is
    // \cf1 and blue is \cf2.
    const QByteArray colors("{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}");
    // Each body gets the same header. Because of \deff0, text without a font command is in Arial,
    // so rows that need no family at all have to write their own document.
    auto doc = [&](const char *body) { return "{\\rtf1\\ansi\\deff0" + fonts + colors + body + "}"; };
    // An invalid QVariant, the value charProperty() returns for a property that is not set.
    const QVariant unset;

    QTest::addRow("bold") << doc("a\\b B\\b0 c") << "B"
                          << "bold" << QVariant(true);
    // \b0 must leave an explicit "not bold" on the character, as opposed to the untouched letter a
    // in the next row.
    QTest::addRow("b0 is explicit") << doc("a\\b B\\b0 c") << "c"
                                    << "bold" << QVariant(false);
    QTest::addRow("bold not set") << doc("a\\b B") << "a"
                                  << "bold" << unset;
    QTest::addRow("italic") << doc("\\i I") << "I"
                            << "italic" << QVariant(true);
    QTest::addRow("underline") << doc("\\ul U") << "U"
                               << "underline" << QVariant(int(QTextCharFormat::SingleUnderline));
    QTest::addRow("ulnone") << doc("\\ul U\\ulnone N") << "N"
                            << "underline" << QVariant(int(QTextCharFormat::NoUnderline));
    QTest::addRow("ul0") << doc("\\ul U\\ul0 N") << "N"
                         << "underline" << QVariant(int(QTextCharFormat::NoUnderline));
    QTest::addRow("dotted underline") << doc("\\uld D") << "D"
                                      << "underline" << QVariant(int(QTextCharFormat::DotLine));
    QTest::addRow("wave underline") << doc("\\ulwave W") << "W"
                                    << "underline" << QVariant(int(QTextCharFormat::WaveUnderline));
    QTest::addRow("word underline") << doc("\\ulw W") << "W"
                                    << "underline" << QVariant(int(QTextCharFormat::SingleUnderline));
    QTest::addRow("strike") << doc("\\strike S") << "S"
                            << "strike" << QVariant(true);
    QTest::addRow("double strike") << doc("\\striked1 S") << "S"
                                   << "strike" << QVariant(true);
    // \fs counts half points, so 21 gives 10.5 points; a reader dividing whole numbers would
    // return 10.
    QTest::addRow("fs in half points") << doc("\\fs21 x") << "x"
                                       << "size" << QVariant(10.5);
    QTest::addRow("size not set") << doc("x") << "x"
                                  << "size" << unset;
    QTest::addRow("font") << doc("\\f1 x") << "x"
                          << "family" << QVariant(QStringLiteral("Courier New"));
    QTest::addRow("fixed pitch") << doc("\\f1 x") << "x"
                                 << "fixedpitch" << QVariant(true);
    QTest::addRow("deff font for unformatted text") << doc("x") << "x"
                                                    << "family" << QVariant(QStringLiteral("Arial"));
    QTest::addRow("no font table, no family") << QByteArray("{\\rtf1 x}") << "x"
                                              << "family" << unset;
    QTest::addRow("colour") << doc("\\cf1 r") << "r"
                            << "fg" << QVariant(QStringLiteral("#ff0000"));
    // Colour 0 removes the foreground again and does not set black, so the text follows the
    // colours of whoever shows it. An index beyond the table, in the next row, has the same
    // effect.
    QTest::addRow("first colour is automatic") << doc("\\cf1 r\\cf0 a") << "a"
                                               << "fg" << unset;
    QTest::addRow("colour beyond the table") << doc("\\cf7 a") << "a"
                                             << "fg" << unset;
    QTest::addRow("cb background") << doc("\\cb2 b") << "b"
                                   << "bg" << QVariant(QStringLiteral("#0000ff"));
    QTest::addRow("highlight background") << doc("\\highlight1 b") << "b"
                                          << "bg" << QVariant(QStringLiteral("#ff0000"));
    QTest::addRow("chcbpat background") << doc("\\chcbpat2 b") << "b"
                                        << "bg" << QVariant(QStringLiteral("#0000ff"));
    QTest::addRow("superscript") << doc("\\super s") << "s"
                                 << "valign" << QVariant(int(QTextCharFormat::AlignSuperScript));
    QTest::addRow("subscript") << doc("\\sub s") << "s"
                               << "valign" << QVariant(int(QTextCharFormat::AlignSubScript));
    QTest::addRow("nosupersub") << doc("\\super s\\nosupersub n") << "n"
                                << "valign" << unset;
    QTest::addRow("up is superscript") << doc("\\up6 s") << "s"
                                       << "valign" << QVariant(int(QTextCharFormat::AlignSuperScript));
    QTest::addRow("plain resets") << doc("\\b\\i\\fs40\\cf1 a\\plain p") << "p"
                                  << "bold" << unset;
    // \plain goes back to the \deff font, not to a format without any family, although the other
    // properties become unset.
    QTest::addRow("plain keeps the default font") << doc("\\f1 a\\plain p") << "p"
                                                  << "family" << QVariant(QStringLiteral("Arial"));
    QTest::addRow("group restores bold") << doc("{\\b x}y") << "y"
                                         << "bold" << unset;
    // The closing brace restores the size that was set outside the group, 30 half points, and not
    // the default.
    QTest::addRow("group restores size") << doc("\\fs30{\\fs10 x}y") << "y"
                                         << "size" << QVariant(15.0);
    QTest::addRow("pard keeps character format") << doc("\\b x\\par\\pard y") << "y"
                                                 << "bold" << QVariant(true);
    // After \dbch the size comes from \afs: 22 half points are 11 points, though \fs24 is set too.
    // The row with \loch below has the same numbers and must give the regular 12.
    QTest::addRow("double-byte run takes the associated size") << doc("\\fs24\\dbch\\afs22\\dbch x") << "x"
                                                               << "size" << QVariant(11.0);
    QTest::addRow("double-byte run takes the associated font") << doc("\\dbch\\af1 x") << "x"
                                                               << "family" << QVariant(QStringLiteral("Courier New"));
    QTest::addRow("loch run takes the regular size") << doc("\\fs24\\dbch\\afs22\\loch x") << "x"
                                                     << "size" << QVariant(12.0);
    // \afs is also used for right-to-left text. After \rtlch it must not reach the run, which
    // stays at 24 / 2 = 12 points.
    QTest::addRow("associated size of rtlch not used") << doc("\\fs24\\rtlch\\afs40 x") << "x"
                                                       << "size" << QVariant(12.0);
    // Font names are decoded with the font's own charset: in 1251 the bytes D8 F0 E8 F4 F2 spell
    // Шрифт.
    QTest::addRow("cyrillic font name") << QByteArray(
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset204 \\'d8\\'f0\\'e8\\'f4\\'f2;}}\\f0 x}")
                                        << "x"
                                        << "family" << QVariant(QStringLiteral("Шрифт"));
}

void TestRtf::readCharFormat()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, probe);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QTextDocument doc;
    QVERIFY(Rtf::read(rtf, doc));
    // Without this check a missing probe would give an empty format, and the rows that expect "not
    // set" would pass. The document's text is printed to show what was read instead.
    QVERIFY2(!doc.find(probe).isNull(), qPrintable(text(doc)));
    QCOMPARE(charProperty(formatAt(doc, probe), property), expected);
}

// Indents and spacing are twips in RTF, 1440 to the inch, and pixels in Qt at 96 to the inch, so a
// value is divided by 15: \li720 is 48 pixels.
void TestRtf::readParagraphFormat_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    QTest::addRow("centred") << QByteArray("{\\rtf1\\qc A\\par}") << 0 << "align" << QVariant(int(Qt::AlignHCenter));
    QTest::addRow("right") << QByteArray("{\\rtf1\\qr A}") << 0 << "align" << QVariant(int(Qt::AlignRight));
    QTest::addRow("justified") << QByteArray("{\\rtf1\\qj A}") << 0 << "align" << QVariant(int(Qt::AlignJustify));
    QTest::addRow("left") << QByteArray("{\\rtf1\\ql A}") << 0 << "align" << QVariant(int(Qt::AlignLeft));
    QTest::addRow("alignment not set") << QByteArray("{\\rtf1 A}") << 0 << "align" << QVariant();
    // The alignment comes after the text and still applies to it, because a paragraph's format is
    // the one in force when \par is reached.
    QTest::addRow("set before par applies to the paragraph")
        << QByteArray("{\\rtf1 A\\qc\\par B}") << 0 << "align" << QVariant(int(Qt::AlignHCenter));
    // \par does not reset the paragraph format, so B is centred too; \pard does, as the next row
    // shows.
    QTest::addRow("carries to the next paragraph")
        << QByteArray("{\\rtf1\\qc A\\par B}") << 1 << "align" << QVariant(int(Qt::AlignHCenter));
    QTest::addRow("pard resets") << QByteArray("{\\rtf1\\qc A\\par\\pard B}") << 1 << "align" << QVariant();
    QTest::addRow("left indent in pixels") << QByteArray("{\\rtf1\\li720 A}") << 0 << "left" << QVariant(48.0);
    QTest::addRow("right indent") << QByteArray("{\\rtf1\\ri360 A}") << 0 << "right" << QVariant(24.0);
    QTest::addRow("first-line indent") << QByteArray("{\\rtf1\\li720\\fi-360 A}") << 0 << "indent" << QVariant(-24.0);
    QTest::addRow("space before") << QByteArray("{\\rtf1\\sb240 A}") << 0 << "before" << QVariant(16.0);
    QTest::addRow("space after") << QByteArray("{\\rtf1\\sa120 A}") << 0 << "after" << QVariant(8.0);
    // Block 1 has no characters, so its alignment can come from nowhere but the state at its \par.
    QTest::addRow("empty paragraph keeps its format")
        << QByteArray("{\\rtf1 A\\par\\qr\\par B}") << 1 << "align" << QVariant(int(Qt::AlignRight));
    QTest::addRow("right to left") << QByteArray("{\\rtf1\\rtlpar A}") << 0 << "direction"
                                   << QVariant(int(Qt::RightToLeft));
    // Values are limited to 31680 twips, which is 22 inches or 2112 pixels. The number in the
    // input does not fit in 32 bits, so it must not wrap around while it is parsed.
    QTest::addRow("huge indent clamped") << QByteArray("{\\rtf1\\li99999999999 A}") << 0 << "left"
                                         << QVariant(31680 / 15.0);
}

void TestRtf::readParagraphFormat()
{
    QFETCH(QByteArray, rtf);
    QFETCH(int, block);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QTextDocument doc;
    QVERIFY(Rtf::read(rtf, doc));
    // findBlockByNumber() returns an invalid block past the end, and its empty format would
    // satisfy the rows that expect "not set".
    QVERIFY(block < doc.blockCount());
    QCOMPARE(blockProperty(doc.findBlockByNumber(block).blockFormat(), property), expected);
}

void TestRtf::readTable()
{
    const QByteArray rtf("{\\rtf1\\ansi Before\\par"
                         "\\trowd\\trgaph108\\cellx1500\\cellx3000"
                         "\\pard\\intbl {\\b A1}\\cell\\pard\\intbl\\qc B1\\par second\\cell\\row"
                         "\\trowd\\trgaph108\\cellx1500\\cellx3000"
                         "\\pard\\intbl A2\\cell\\pard\\intbl \\cell\\row"
                         "\\pard After\\par}");
    QTextDocument doc;
    QVERIFY(Rtf::read(rtf, doc));

    QTextTable *table = nullptr;
    // Keeps the first table among the child frames and leaves it alone once found, passing over
    // frames of other kinds.
    for (QTextFrame *f : doc.rootFrame()->childFrames())
        table = table ? table : qobject_cast<QTextTable *>(f);
    QVERIFY(table);
    QCOMPARE(table->rows(), 2);
    QCOMPARE(table->columns(), 2);
    // Selects from the first to the last position inside the cell, which leaves out the cell's own
    // boundary. selectedText() separates paragraphs with U+2029, hence that character in the
    // expected text of the cell with two paragraphs.
    auto cellText = [table](int r, int c) {
        QTextCursor cur = table->cellAt(r, c).firstCursorPosition();
        cur.setPosition(table->cellAt(r, c).lastCursorPosition().position(), QTextCursor::KeepAnchor);
        return cur.selectedText();
    };
    QCOMPARE(cellText(0, 0), QStringLiteral("A1"));
    QCOMPARE(cellText(0, 1), QStringLiteral("B1\u2029second"));
    QCOMPARE(cellText(1, 0), QStringLiteral("A2"));
    QCOMPARE(cellText(1, 1), QString());
    QCOMPARE(table->cellAt(0, 1).firstCursorPosition().blockFormat().alignment(), Qt::AlignHCenter);
    // Looks at the first fragment of the cell, because the bold was set in a group inside the cell
    // and has to stay on the characters.
    QCOMPARE(table->cellAt(0, 0).firstCursorPosition().block().begin().fragment().charFormat().fontWeight(),
             int(QFont::Bold));
    // The first cell ends at 1500 twips, which is 1500 / 15 = 100 pixels. \cellx gives right
    // edges, so the width of a later column would be the difference of two of them.
    QCOMPARE(table->format().columnWidthConstraints().value(0).rawValue(), 100.0);
    // The cell with two paragraphs gives two lines and the empty cell an empty one. The last \par
    // opens no paragraph after "After".
    QCOMPARE(text(doc), QStringLiteral("Before\nA1\nB1\nsecond\nA2\n\nAfter"));
}

void TestRtf::readTableIrregularRows()
{
    // Rows of different lengths, a row with more cells than the limit, and a
    // table that the file leaves unfinished.
    QByteArray rtf("{\\rtf1 \\trowd\\intbl a\\cell b\\cell c\\cell\\row\\trowd\\intbl d\\cell\\row\\trowd\\intbl ");
    // Numbering the cells from 0 shows below where the surplus ones went.
    for (int i = 0; i < 100; ++i)
        rtf += QByteArray::number(i) + "\\cell ";
    // The last row has text but neither \cell nor \row, so the reader has to finish the table by
    // itself at the end of the input.
    rtf += "\\row\\intbl tail";
    QTextDocument doc;
    QVERIFY(Rtf::read(rtf, doc));
    QTextTable *table = qobject_cast<QTextTable *>(doc.rootFrame()->childFrames().value(0));
    QVERIFY(table);
    // A table is limited to 64 columns, and the shorter rows are part of the same grid. The four
    // rows are the three complete ones and the unfinished one.
    QCOMPARE(table->columns(), 64);
    QCOMPARE(table->rows(), 4);
    // Cell 63 is the last that fits. The cells after it are joined to its text with tabs, so going
    // over the limit costs the layout but no content.
    QVERIFY(text(doc).contains(QStringLiteral("63\t64\t65")));
    QVERIFY(text(doc).contains(QStringLiteral("tail")));
}

void TestRtf::readImages_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<QSizeF>("shown");

    // The PNG and the JPEG differ in size, so the pixel check also shows that the right picture
    // was decoded.
    const QByteArray png = RtfTest::imageHex(RtfTest::sampleImage(6, 4), "png");
    const QByteArray jpeg = RtfTest::imageHex(RtfTest::sampleImage(8, 8), "jpeg");
    // The goal size is in twips: 900 / 15 = 60 and 600 / 15 = 40 pixels. It sets the size shown
    // and leaves the 6x4 pixels of the image alone.
    QTest::addRow("png with goal size") << QByteArray(
        "{\\rtf1 a{\\pict\\pngblip\\picw6\\pich4\\picwgoal900\\pichgoal600\r\n" + png + "}b}")
                                        << QSize(6, 4) << QSizeF(60, 40);
    // The scale is a percentage on top of the goal size: 60 at 50 % is 30 and 40 at 200 % is 80.
    QTest::addRow("png scaled") << QByteArray(
        "{\\rtf1 a{\\pict\\pngblip\\picwgoal900\\pichgoal600\\picscalex50\\picscaley200 " + png + "}b}")
                                << QSize(6, 4) << QSizeF(30, 80);
    // With no size in the file the format's width and height read as 0, which leaves Qt to show
    // the image at its own size.
    QTest::addRow("jpeg without size") << QByteArray("{\\rtf1 a{\\pict\\jpegblip " + jpeg + "}b}") << QSize(8, 8)
                                       << QSizeF(0, 0);
    // `png` holds hex digits, two for each byte, so the count after \bin is half its length. The
    // single space after the number is the delimiter and is not part of the data.
    QTest::addRow("png as binary") << QByteArray("{\\rtf1 a{\\pict\\pngblip\\bin" + QByteArray::number(png.size() / 2)
                                                 + " " + QByteArray::fromHex(png) + "}b}")
                                   << QSize(6, 4) << QSizeF(0, 0);
    QTest::addRow("inside shppict") << QByteArray("{\\rtf1 a{\\*\\shppict{\\pict\\pngblip " + png
                                                  + "}}{\\nonshppict{\\pict\\wmetafile8 0102}}b}")
                                    << QSize(6, 4) << QSizeF(0, 0);
    QTest::addRow("object result") << QByteArray("{\\rtf1 a{\\object{\\*\\objdata 01}{\\result{\\pict\\pngblip " + png
                                                 + "}}}b}")
                                   << QSize(6, 4) << QSizeF(0, 0);
}

void TestRtf::readImages()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QSize, pixels);
    QFETCH(QSizeF, shown);
    QTextDocument doc;
    QVERIFY(Rtf::read(rtf, doc));
    // Checked first, because the format lookup below relies on the picture being one U+FFFC
    // between the two letters.
    QCOMPARE(text(doc), QStringLiteral("a\uFFFCb"));
    const QTextCharFormat f = formatAt(doc, QStringLiteral("\uFFFC"));
    QVERIFY(f.isImageFormat());
    const QTextImageFormat img = f.toImageFormat();
    // The format holds just a name; the pixels have to be registered in the document under that
    // name. A missing resource gives a null image with an empty size, which fails the next
    // comparison.
    const QImage image = doc.resource(QTextDocument::ImageResource, QUrl(img.name())).value<QImage>();
    QCOMPARE(image.size(), pixels);
    QCOMPARE(QSizeF(img.width(), img.height()), shown);
}

void TestRtf::readFixture()
{
    // A file laid out as word processors write them: style sheet, info,
    // headers, lists, fields, a table, a picture and Cyrillic text.
    QFile file(QStringLiteral(QUENDAL_TEST_DATA "/rtf/wordprocessor.rtf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTextDocument doc;
    QVERIFY(Rtf::read(file.readAll(), doc));
    // Header, footer and info texts must not appear, list markers and field results are plain
    // text, the four table cells are lines of their own, and the picture opens the last paragraph.
    QCOMPARE(text(doc),
             QStringLiteral("Заголовок отчёта\n"
                            "\u00B7\tFirst point\n"
                            "2.\tВторой пункт\n"
                            "See the site for more.\n"
                            "Name\nValue\nЦена\n10 \u20AC\n"
                            "\uFFFCLast line \u201Cquoted\u201D \u2014 done."));
    const QTextCharFormat title = formatAt(doc, QStringLiteral("Заголовок"));
    QCOMPARE(title.fontWeight(), int(QFont::Bold));
    QCOMPARE(title.fontPointSize(), 16.0);
    QCOMPARE(title.fontFamilies().toStringList().value(0), QStringLiteral("Times New Roman"));
    QCOMPARE(doc.firstBlock().blockFormat().alignment(), Qt::AlignHCenter);
    QCOMPARE(formatAt(doc, QStringLiteral("site")).foreground().color(), QColor(0, 0, 255));
}

// Damaged input is read as far as it makes sense: every row expects read() to succeed, and the
// expected text says what has to survive.
void TestRtf::hostileInput_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");

    QTest::addRow("unclosed groups") << QByteArray("{\\rtf1 {\\b A {\\i B") << QStringLiteral("A B");
    QTest::addRow("extra closing braces") << QByteArray("{\\rtf1 A}}}}B") << QStringLiteral("A");
    QTest::addRow("cut inside a control word") << QByteArray("{\\rtf1 A\\par B\\fs") << QStringLiteral("A\nB");
    QTest::addRow("cut after a backslash") << QByteArray("{\\rtf1 A\\") << QStringLiteral("A");
    // Half an escape at the end of the input yields no character; A before it is kept.
    QTest::addRow("cut inside hex") << QByteArray("{\\rtf1 A\\'4") << QStringLiteral("A");
    QTest::addRow("cut inside bin data") << QByteArray("{\\rtf1 A\\bin100 xy") << QStringLiteral("A");
    QTest::addRow("cut inside a fallback") << QByteArray("{\\rtf1\\uc5\\u1055") << QStringLiteral("П");
    QTest::addRow("cut inside the font table") << QByteArray("{\\rtf1{\\fonttbl{\\f0 Ari") << QString();
    QTest::addRow("cut inside a picture")
        << QByteArray("{\\rtf1 A{\\pict\\pngblip 89504e47") << QStringLiteral("A\uFFFC");
    QTest::addRow("huge numbers") << QByteArray("{\\rtf1\\fs99999999999999999999\\li-99999999999\\cf99999999999 x}")
                                  << QStringLiteral("x");
    QTest::addRow("huge u") << QByteArray("{\\rtf1\\u99999999999 x}") << QStringLiteral("\uFFFD"); // x is the fallback
    // The fallback count is larger than what is left, so the skipping ends with the group and
    // takes the rest of the text with it. A negative count, in the next row, skips nothing.
    QTest::addRow("huge uc") << QByteArray("{\\rtf1\\uc99999999\\u1055 abc}") << QStringLiteral("П");
    QTest::addRow("negative uc") << QByteArray("{\\rtf1\\uc-5\\u1055 abc}") << QStringLiteral("Пabc");
    QTest::addRow("negative bin") << QByteArray("{\\rtf1\\bin-5 x}") << QStringLiteral("x");
    // The data is cut to what is left of the input, so the x and the closing brace are taken as
    // data and the group ends with the file.
    QTest::addRow("huge bin") << QByteArray("{\\rtf1 a\\bin99999999999 x}") << QStringLiteral("a");
    // When no hex digit follows, the \' mark alone is dropped and the characters after it are
    // text. In the next row the 4 is a digit, so it is consumed with the mark and g remains.
    QTest::addRow("invalid hex") << QByteArray("{\\rtf1 \\'zz\\'g1}") << QStringLiteral("zzg1");
    QTest::addRow("half hex") << QByteArray("{\\rtf1\\ansi \\'4g}") << QStringLiteral("g");
    // A reader that called itself for each group could run out of stack at this depth. The y after
    // the last inner brace shows that the depth is still counted right on the way back.
    QTest::addRow("deep nesting") << QByteArray("{\\rtf1 " + repeated("{", 100000) + "x" + repeated("}", 100000) + "y}")
                                  << QStringLiteral("xy");
    QTest::addRow("deep nesting never closed")
        << QByteArray("{\\rtf1 " + repeated("{\\b", 100000) + " x") << QStringLiteral("x");
    QTest::addRow("deep nesting in a skipped group")
        << QByteArray("{\\rtf1 a{\\*\\x " + repeated("{", 1000000) + "}b") << QStringLiteral("a");
    QTest::addRow("deep nesting keeps outer state")
        << QByteArray("{\\rtf1 " + repeated("{", 5000) + "\\b x" + repeated("}", 5000) + "y}") << QStringLiteral("xy");
    QTest::addRow("overlong control word")
        << QByteArray("{\\rtf1 \\" + repeated("a", 100000) + "123 x}") << QStringLiteral("x");
    QTest::addRow("overlong number") << QByteArray("{\\rtf1 \\fs" + repeated("9", 100000) + " x}")
                                     << QStringLiteral("x");
    // The length of 13 is needed because of the NUL byte. The literal is split after \x1f because
    // B is a hex digit too and would otherwise become part of the escape.
    QTest::addRow("nul and control bytes") << QByteArray("{\\rtf1 A\0\x01\x1f"
                                                         "B}",
                                                         13)
                                           << QStringLiteral("AB");
    // -560 and -559 are U+FDD0 and U+FDD1, which Qt uses inside a document to mark the start and
    // end of a frame, and -4 is U+FFFC. As text they would damage the structure, so they become
    // U+FFFD. The paragraph separator 8233 turns into a line break, and the line feed is dropped.
    QTest::addRow("frame markers as u") << QByteArray("{\\rtf1\\u-560?\\u-559?\\u-4?\\u8233?\\u10?x}")
                                        << QStringLiteral("\uFFFD\uFFFD\uFFFD\u2028x");
    // The x after the first half breaks the pair, so both halves are replaced one by one and the x
    // is kept.
    QTest::addRow("lone surrogates") << QByteArray("{\\rtf1\\u-10179?x\\u-8704?}") << QStringLiteral("\uFFFDx\uFFFD");
    QTest::addRow("hex control bytes") << QByteArray("{\\rtf1 a\\'0a\\'0d\\'00b}") << QStringLiteral("ab");
    // A \* followed by something other than a control word still drops its group, nested groups
    // included, and reading goes on after the matching brace.
    QTest::addRow("star without a word") << QByteArray("{\\rtf1 A{\\*}B{\\*{x}y}C{\\* z}D}") << QStringLiteral("ABCD");
    // A font number can be as large as 2147483647, so it can't serve as an index into an array.
    // The same two numbers are defined 20000 times, which must not slow reading down either.
    QTest::addRow("many fonts") << QByteArray(
        "{\\rtf1{\\fonttbl" + repeated("{\\f1\\fcharset204 F;}{\\f2147483647 G;}", 20000) + "}\\f2147483647 x}")
                                << QStringLiteral("x");
    QTest::addRow("many colours") << QByteArray("{\\rtf1{\\colortbl" + repeated(";", 100000) + "}\\cf99999 x}")
                                  << QStringLiteral("x");
    QTest::addRow("garbage picture") << QByteArray("{\\rtf1 a{\\pict\\pngblip zzzz0102}b}")
                                     << QStringLiteral("a\uFFFCb");
    // The image is not decoded, and the picture still holds its place in the text.
    QTest::addRow("picture claiming a huge size")
        << QByteArray("{\\rtf1 a{\\pict\\pngblip " + pngClaiming(100000, 100000).toHex() + "}b}")
        << QStringLiteral("a\uFFFCb");
    QTest::addRow("many cells outside a table")
        << QByteArray("{\\rtf1 " + repeated("\\cell", 10000) + "}") << QString(10000, QLatin1Char('\t'));
    QTest::addRow("row without table") << QByteArray("{\\rtf1 a\\row b}") << QStringLiteral("ab");
    // One row of 64 cells followed by 20000 of one cell would make a grid of 64 x 20001, over 1.2
    // million cells. The expected text has one paragraph for each cell that was really there,
    // ending in a tab, so no such grid is built.
    QTest::addRow("one wide row widening many narrow ones")
        << QByteArray("{\\rtf1 \\intbl " + repeated("x\\cell ", 64) + "\\row" + repeated("\\intbl y\\cell\\row", 20000)
                      + "}")
        << (QStringList(64, QStringLiteral("x\t")) + QStringList(20000, QStringLiteral("y\t"))).join(QLatin1Char('\n'));
    // \intbl alone makes no table: with no \cell or \row the paragraphs come out as ordinary ones.
    QTest::addRow("intbl without cells") << QByteArray("{\\rtf1\\intbl a\\par b\\pard\\par c}")
                                         << QStringLiteral("a\nb\nc");
}

void TestRtf::hostileInput()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QTextDocument doc;
    QVERIFY(Rtf::read(rtf, doc));
    QCOMPARE(text(doc), expected);
}

// Inputs the fuzzer found (fuzz/): each must read, and what was read must
// come back with the same text after a write and a read.
void TestRtf::fuzzFindings_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");
    // The length of 21 carries the NUL byte into the array. Three newlines mean four empty
    // paragraphs, and all four have to come back after a write and a read.
    QTest::addRow("empty paragraph before cell lost in round trip")
        << QByteArray("{\\rtf\\intbl\\par\0\\cell", 21) << QStringLiteral("\n\n\n");
}

void TestRtf::fuzzFindings()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QTextDocument doc;
    QVERIFY(Rtf::read(rtf, doc));
    QCOMPARE(text(doc), expected);
    QTextDocument again;
    // The second document is read from the writer's output and compared with the same expected
    // text, so a loss on either side shows up here.
    QVERIFY(Rtf::read(Rtf::write(doc), again));
    QCOMPARE(text(again), expected);
}

// Inputs the fuzzer found where a save and a reopen changed the document:
// pictures kept as more or less than their own group, a font table inside a
// picture acted on, a font name keeping a blank. Each is read; the text and
// the kept picture are as expected; the writer's output is well formed and
// reads back to the same text and writes the same bytes again; the font of
// `probe` (when given) is `family` after the first read and after a reopen.
// Every row's input is also in fuzz/corpus/rtf, which the fuzz targets replay.
void TestRtf::writtenDocumentIsAFixedPoint_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("family");
    // An empty value switches a check off: the test skips the font check without a probe and the
    // picture check without picture bytes.
    const QString none;

    // \pict later in its group: the text before it stays text, once.
    QTest::addRow("pict later in the outermost group")
        << QByteArray("{\\rtf1 a\\pict b}") << QStringLiteral("a\uFFFC") << QByteArray("{\\pict b}") << none << none;
    // The group was opened for bold text, so it can't be kept as the picture. The kept bytes get
    // an opening brace of their own and begin at \pict, and the b stays in the text.
    QTest::addRow("pict later in an inner group")
        << QByteArray("{\\rtf1 a{\\b b\\pict}c}") << QStringLiteral("ab\uFFFCc") << QByteArray("{\\pict}") << none
        << none;
    QTest::addRow("pict later in a group, cut off")
        << QByteArray("{\\rtf1 Before\\pict") << QStringLiteral("Before\uFFFC") << QByteArray("{\\pict}") << none
        << none;
    // Line breaks between the brace and \pict are not content, so this group is the picture's own
    // and is kept with its line breaks, byte for byte.
    QTest::addRow("pict after line breaks opens its group")
        << QByteArray("{\\rtf1 a{\r\n\\pict\\wmetafile8 01}b}") << QStringLiteral("a\uFFFCb")
        << QByteArray("{\r\n\\pict\\wmetafile8 01}") << none << none;

    // A picture cut off by the end of the input is closed after its last
    // whole token, however many groups are open.
    QTest::addRow("picture cut inside a nested group")
        << QByteArray("{\\rtf1 a{\\pict{") << QStringLiteral("a\uFFFC") << QByteArray("{\\pict{}}") << none << none;
    // A lone backslash is not a whole token and is left out of the kept bytes; kept, it would
    // escape the brace added behind it. The unfinished \bin in the next row is left out for the
    // same reason, as its count would swallow that brace.
    QTest::addRow("picture cut after a backslash")
        << QByteArray("{\\rtf1 a{\\pict\\") << QStringLiteral("a\uFFFC") << QByteArray("{\\pict}") << none << none;
    QTest::addRow("picture cut inside bin data") << QByteArray("{\\rtf1 a{\\pict\\bin9 x") << QStringLiteral("a\uFFFC")
                                                 << QByteArray("{\\pict}") << none << none;
    // The last brace of the input is escaped and closes nothing. Two groups are open at that
    // point, so two braces are added behind it.
    QTest::addRow("picture cut after an escaped brace")
        << QByteArray("{\\rtf1 a{\\pict{\\*\\x \\}") << QStringLiteral("a\uFFFC") << QByteArray("{\\pict{\\*\\x \\}}}")
        << none << none;

    // Nothing inside a picture is acted on, and reading goes on after it.
    QTest::addRow("nested pict turning into a colour table")
        << QByteArray("{\\rtf1 a{\\pict{\\pict\\colortbl;}b}c}") << QStringLiteral("a\uFFFCc")
        << QByteArray("{\\pict{\\pict\\colortbl;}b}") << none << none;
    QTest::addRow("font table inside a picture")
        << QByteArray("{\\rtf1 a{\\pict{\\fonttbl{\\f0 s;}}}b}") << QStringLiteral("a\uFFFCb")
        << QByteArray("{\\pict{\\fonttbl{\\f0 s;}}}") << QStringLiteral("b") << QStringLiteral("DejaVu Sans");
    // The table inside the picture defines font 0 again. Acting on it would turn the font of b
    // into "s" in the middle of the text.
    QTest::addRow("font table inside a picture, font in use")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0 Outer;}}\\f0 a{\\pict{\\fonttbl{\\f0 s;}}}b}")
        << QStringLiteral("a\uFFFCb") << QByteArray("{\\pict{\\fonttbl{\\f0 s;}}}") << QStringLiteral("b")
        << QStringLiteral("Outer");

    // Font names lose their control characters before their blanks.
    QTest::addRow("control byte before a blank in a multi-byte font name")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fcharset128\x01 X;}}\\f0 a}") << QStringLiteral("a") << QByteArray()
        << QStringLiteral("a") << QStringLiteral("X");
    // Without the tab both fonts have the name Tab, so two entries of the table come down to one
    // family.
    QTest::addRow("tab inside a font name")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0 Ta\tb;}{\\f1 Tab;}}\\f0 a\\f1 b}") << QStringLiteral("ab") << QByteArray()
        << QStringLiteral("a") << QStringLiteral("Tab");
    QTest::addRow("paragraph separator inside a font name")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0 P\\u8233?Q;}}\\f0 a}") << QStringLiteral("a") << QByteArray()
        << QStringLiteral("a") << QStringLiteral("PQ");
}

void TestRtf::writtenDocumentIsAFixedPoint()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, expected);
    QFETCH(QByteArray, picture);
    QFETCH(QString, probe);
    QFETCH(QString, family);
    // Both documents get this font, so the runs without a family resolve to the same name before
    // and after the round trip.
    const QFont defaultFont(QStringLiteral("DejaVu Sans"), 11);

    QTextDocument doc;
    doc.setDefaultFont(defaultFont);
    QVERIFY(Rtf::read(rtf, doc));
    QCOMPARE(text(doc), expected);
    // The property holds the bytes of the kept group, which for an input that was cut off already
    // include the added braces.
    if (!picture.isEmpty())
        QCOMPARE(formatAt(doc, QStringLiteral("\uFFFC")).property(Rtf::RawPictureProperty).toByteArray(), picture);
    // resolve() fills in what the run leaves open from the default font. A run without a family
    // therefore reports "DejaVu Sans" here, which some rows expect.
    if (!probe.isEmpty())
        QCOMPARE(formatAt(doc, probe).font().resolve(defaultFont).family(), family);

    const QByteArray written = Rtf::write(doc);
    // Checked before reading back, because the reader copes with unbalanced groups and a wrong
    // brace could go unnoticed in the text.
    QVERIFY2(wellFormed(written), written.constData());
    QTextDocument back;
    back.setDefaultFont(defaultFont);
    QVERIFY(Rtf::read(written, back));
    QCOMPARE(text(back), expected);
    if (!probe.isEmpty())
        QCOMPARE(formatAt(back, probe).font().resolve(defaultFont).family(), family);
    // The first output need not equal the input, but from then on saving and reopening must change
    // nothing, down to the byte.
    QCOMPARE(Rtf::write(back), written);
}

void TestRtf::refusesWhatIsNotRtf()
{
    QTextDocument doc;
    // The old text is there so that the last comparison shows that a successful read replaces the
    // content and does not add to it.
    doc.setPlainText(QStringLiteral("old"));
    QVERIFY(!Rtf::read(QByteArray("just text {\\rtf1 x}"), doc));
    QVERIFY(!Rtf::read(QByteArray(), doc));
    QVERIFY(Rtf::read(QByteArray("{\\rtf"), doc));
    QCOMPARE(text(doc), QString());
}

void TestRtf::writerHeader()
{
    QTextDocument doc;
    doc.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    QTextCursor c(&doc);
    QTextCharFormat red;
    red.setForeground(QColor(255, 0, 0));
    red.setFontFamilies({QStringLiteral("Liberation Mono")});
    // The fixed pitch has to appear in the font table, as \fmodern and \fprq1 instead of \fnil and
    // \fprq2.
    red.setFontFixedPitch(true);
    c.insertText(QStringLiteral("x"), red);
    const QByteArray rtf = Rtf::write(doc);
    // Font 0 is the document's default font, and the fonts of the runs follow. The colour table
    // begins with the empty automatic entry, so the first real colour is number 1.
    QVERIFY2(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204\\fprq2 DejaVu Sans;}"
                            "{\\f1\\fmodern\\fcharset204\\fprq1 Liberation Mono;}}\r\n"
                            "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"),
             rtf.constData());
    QVERIFY(rtf.contains("\\uc1"));
    QVERIFY(rtf.endsWith("}\r\n"));
}

void TestRtf::writerEncodesCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::addRow("cyrillic with its 1251 byte") << QStringLiteral("П") << QByteArray("\\u1055\\'cf");
    QTest::addRow("euro has a 1251 byte") << QStringLiteral("€") << QByteArray("\\u8364\\'88");
    QTest::addRow("latin letter outside 1251") << QStringLiteral("é") << QByteArray("\\u233?");
    QTest::addRow("cjk") << QStringLiteral("中") << QByteArray("\\u20013?");
    // The parameter is a signed 16-bit number: U+FF01 is 65281, and 65281 - 65536 = -255.
    QTest::addRow("above 32767 is negative") << QStringLiteral("\uFF01") << QByteArray("\\u-255?");
    QTest::addRow("emoji as a surrogate pair") << QStringLiteral("\U0001F600") << QByteArray("\\u-10179?\\u-8704?");
    QTest::addRow("braces and backslash") << QStringLiteral("{\\}") << QByteArray("\\{\\\\\\}");
    // The space after \tab ends the control word and is not text. Without it the b would be read
    // as part of the word.
    QTest::addRow("tab") << QStringLiteral("a\tb") << QByteArray("a\\tab b");
    QTest::addRow("line separator") << QStringLiteral("a\u2028b") << QByteArray("a\\line b");
    QTest::addRow("ascii as is") << QStringLiteral("Hello, world!") << QByteArray("Hello, world!");
}

void TestRtf::writerEncodesCharacters()
{
    // This variable hides the helper text() imported at the top, so the helper can't be called by
    // its short name in this function.
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QTextDocument doc;
    QTextCursor(&doc).insertText(text);
    const QByteArray rtf = Rtf::write(doc);
    QVERIFY2(rtf.contains(expected), rtf.constData());
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and would
    // pass the comparison.
    for (const char c : rtf)
        QVERIFY2(uchar(c) < 0x80, "the writer writes ASCII only");
}

void TestRtf::writerGivesEachRunItsEffectiveFont()
{
    // Text without a format of its own is written in the default font, so a
    // reader with other defaults shows the same.
    QTextDocument doc;
    // 15 points are written as \fs30 and the 20 points of the second run as \fs40.
    doc.setDefaultFont(QFont(QStringLiteral("DejaVu Serif"), 15));
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("plain "));
    QTextCharFormat big;
    big.setFontPointSize(20);
    c.insertText(QStringLiteral("big"), big);
    const QByteArray rtf = Rtf::write(doc);
    QVERIFY2(rtf.contains("\\f0\\fs30") && rtf.contains("plain "), rtf.constData());
    QVERIFY2(rtf.contains("\\fs40 big"), rtf.constData());

    QTextDocument other;
    // A default that differs in family and size makes sure that the 15 points and the serif font
    // below can come from the file alone.
    other.setDefaultFont(QFont(QStringLiteral("DejaVu Sans Mono"), 8));
    QVERIFY(Rtf::read(rtf, other));
    QCOMPARE(formatAt(other, QStringLiteral("plain")).fontPointSize(), 15.0);
    QCOMPARE(formatAt(other, QStringLiteral("plain")).fontFamilies().toStringList().value(0),
             QStringLiteral("DejaVu Serif"));
}

void TestRtf::writerEndsParagraphsWithCrLf()
{
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("one\ntwo\n\nfour"));
    const QByteArray rtf = Rtf::write(doc);
    // The last paragraph gets its \par as well, so four lines, one of them empty, give four. The
    // reader opens no further paragraph for the final one.
    QCOMPARE(rtf.count("\\par\r\n"), 4);
    // Equal counts mean that no line feed stands without its carriage return.
    QCOMPARE(rtf.count("\n"), rtf.count("\r\n"));
}

void TestRtf::writerKeepsListMarkersAsText()
{
    QTextDocument doc;
    doc.setHtml(QStringLiteral("<ul><li>first</li><li>second</li></ul><ol><li>one</li><li>two</li></ol>"));
    QTextDocument back;
    QVERIFY(Rtf::read(Rtf::write(doc), back));
    // The markers are not characters of the original's text; the writer puts them out as text with
    // a tab, so they are part of the text after reading back.
    QCOMPARE(text(back), QStringLiteral("\u2022\tfirst\n\u2022\tsecond\n1.\tone\n2.\ttwo"));
}

void TestRtf::roundTrip_data()
{
    QTest::addColumn<QString>("html");
    QTest::addRow("formats") << QStringLiteral(
        "<p><b>Bold</b> <i>italic</i> <u>under</u> <s>strike</s> <span style='font-size:20pt'>big</span>"
        " <span style='font-family:DejaVu Serif'>serif</span> <sup>up</sup><sub>down</sub></p>");
    QTest::addRow("colours") << QStringLiteral(
        "<p><span style='color:#ff0000'>red</span> <span style='background-color:#00ff00'>green</span>"
        " <span style='color:#123456;background-color:#fedcba'>both</span></p>");
    QTest::addRow("underline styles") << QStringLiteral(
        "<p><span style='text-decoration:underline;text-decoration-style:wavy'>w</span></p>");
    // RTF stores these lengths in twips at 15 to the pixel, so whole pixels survive exactly: 48
    // becomes 720 and -12 becomes -180.
    QTest::addRow("alignment and indents") << QStringLiteral(
        "<p align='center'>c</p><p align='right'>r</p><p align='justify'>j</p>"
        "<p style='margin-left:48px;margin-right:24px;text-indent:-12px;margin-top:10px;margin-bottom:5px'>m</p>"
        "<p dir='rtl'>\u05E9\u05DC\u05D5\u05DD</p>");
    QTest::addRow("cyrillic") << QStringLiteral(
        "<p><b>Съешь же ещё этих</b> мягких французских булок, да выпей чаю. Ёё</p>");
    QTest::addRow("latin") << QStringLiteral("<p>Façade naïve coöperate – “quotes” ‘single’ … ß Ø å ł</p>");
    QTest::addRow("cjk") << QStringLiteral("<p>中文字符 日本語のテキスト 한국어 텍스트</p>");
    QTest::addRow("emoji") << QStringLiteral("<p>😀 👍🏽 🇷🇺 𝄞 and text</p>");
    QTest::addRow("empty paragraphs") << QStringLiteral("<p>a</p><p></p><p></p><p>b</p><p></p>");
    QTest::addRow("breaks and tabs") << QStringLiteral("<p>a<br>b\tc&nbsp;d</p>");
    // The text looks like RTF itself. Unescaped, it would come back as groups and commands or end
    // the document early.
    QTest::addRow("markup characters") << QStringLiteral("<p>{\\rtf1 \\par} ; \\'41</p>");
    QTest::addRow("mixed scripts in one run") << QStringLiteral("<p><i>Привет, 世界, Grüße 👋</i></p>");
}

void TestRtf::roundTrip()
{
    QFETCH(QString, html);
    QTextDocument original;
    original.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    original.setHtml(html);
    const QByteArray rtf = Rtf::write(original);

    QTextDocument back;
    // The read runs under another font on purpose: a size or family that the reader took from the
    // document, or that the writer left out, would differ from the original.
    back.setDefaultFont(QFont(QStringLiteral("DejaVu Sans Mono"), 9)); // other defaults
    QVERIFY(Rtf::read(rtf, back));
    back.setDefaultFont(original.defaultFont()); // compare effective formats under one default
    QCOMPARE(text(back), text(original));
    // describe() joins neighbouring runs of equal format, so a text split into more fragments by
    // the trip still compares equal.
    QCOMPARE(RtfTest::describe(back), RtfTest::describe(original));
}

void TestRtf::roundTripPlainText_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addRow("empty") << QString();
    QTest::addRow("one line") << QStringLiteral("Hello");
    // The final newline makes a second, empty paragraph, which must not be taken for the end of
    // the first one.
    QTest::addRow("trailing empty line") << QStringLiteral("Hello\n");
    QTest::addRow("cyrillic lines") << QStringLiteral("Первая строка\nВторая строка\n\nЧетвёртая");
    QTest::addRow("every 1251 letter") << QStringLiteral(
        "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюяЂЃЄЅІЇЈЉЊЋЌЎЏ№");
    // Covers the 95 characters from 0x20 to 0x7E, among them the braces and the backslash that the
    // writer has to escape.
    QTest::addRow("all printable ascii") << [] {
        QString s;
        for (int c = 0x20; c < 0x7F; ++c)
            s += QChar(c);
        return s;
    }();
    QTest::addRow("supplementary planes") << QStringLiteral("\U0001F600\U00020000\U0010FFFD");
}

void TestRtf::roundTripPlainText()
{
    QFETCH(QString, plain);
    QTextDocument original;
    original.setPlainText(plain);
    QTextDocument back;
    QVERIFY(Rtf::read(Rtf::write(original), back));
    QCOMPARE(back.toPlainText(), plain);
    // toPlainText() turns several separators into "\n", so the number of paragraphs is compared
    // too; a line break in place of a paragraph would not show in the text.
    QCOMPARE(back.blockCount(), original.blockCount());
}

void TestRtf::roundTripImage()
{
    QTextDocument original;
    const QImage image = RtfTest::sampleImage(5, 3);
    original.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("mem:img")), image);
    QTextCursor c(&original);
    c.insertText(QStringLiteral("x"));
    QTextImageFormat f;
    f.setName(QStringLiteral("mem:img"));
    // The size shown differs from the 5x3 pixels of the image. At 15 twips to the pixel, 50 and 30
    // give the goal sizes 750 and 450 expected in the output, while \picw and \pich carry the
    // pixel counts.
    f.setWidth(50);
    f.setHeight(30);
    c.insertImage(f);
    c.insertText(QStringLiteral("y"));
    const QByteArray rtf = Rtf::write(original);
    QVERIFY(rtf.contains("{\\pict\\pngblip\\picw5\\pich3\\picwgoal750\\pichgoal450"));

    QTextDocument back;
    QVERIFY(Rtf::read(rtf, back));
    QCOMPARE(text(back), QStringLiteral("x\uFFFCy"));
    const QTextImageFormat img = formatAt(back, QStringLiteral("\uFFFC")).toImageFormat();
    QCOMPARE(img.width(), 50.0);
    QCOMPARE(img.height(), 30.0);
    const QImage read = back.resource(QTextDocument::ImageResource, QUrl(img.name())).value<QImage>();
    // A decoded PNG may use another pixel layout, and images of different formats do not compare
    // equal. PNG loses nothing, so after conversion the pixels must match exactly.
    QCOMPARE(read.convertToFormat(QImage::Format_RGB32), image);
}

void TestRtf::roundTripTable()
{
    QTextDocument original;
    original.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    original.setHtml(
        QStringLiteral("<p>before</p><table><tr><td><b>Имя</b></td><td>Значение</td></tr>"
                       "<tr><td>a<br>b</td><td><p>one</p><p align='right'>two</p></td></tr></table><p>after</p>"));
    QTextDocument back;
    back.setDefaultFont(original.defaultFont());
    QVERIFY(Rtf::read(Rtf::write(original), back));
    QCOMPARE(text(back), text(original));
    // The description marks paragraphs that lie inside a table, so a table that came back as plain
    // paragraphs with the same text would fail here.
    QCOMPARE(RtfTest::describe(back), RtfTest::describe(original));
}

// Pictures that cannot be shown are kept as their RTF group and written back
// byte for byte, with an empty frame of their stated size in their place.
void TestRtf::keptPictures_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QSizeF>("shown");
    // 1500 and 750 twips are 100 and 50 pixels. The line breaks between the digits belong to the
    // group and have to be kept as well.
    QTest::addRow("metafile with goal size")
        << QByteArray("{\\pict\\wmetafile8\\picw2000\\pich1000\\picwgoal1500\\pichgoal750\r\n0100090000036a00\r\n0000}")
        << QSizeF(100, 50);
    QTest::addRow("enhanced metafile, scaled")
        << QByteArray("{\\pict\\emfblip\\picwgoal3000\\pichgoal1500\\picscalex50\\picscaley50 01000000}")
        << QSizeF(100, 50);
    // With no goal size, the picture's own \picw and \pich are taken as pixels without conversion.
    QTest::addRow("bitmap size only") << QByteArray("{\\pict\\dibitmap0\\picw40\\pich20 28000000}") << QSizeF(40, 20);
    QTest::addRow("corrupt PNG") << QByteArray("{\\pict\\pngblip\\picwgoal600\\pichgoal300 89504e470d0a1a0aFFFF}")
                                 << QSizeF(40, 20);
    // Neither a goal size nor a usable image gives a size here, so the frame falls back to 32x32.
    QTest::addRow("PNG beyond the decoding cap")
        << QByteArray("{\\pict\\pngblip " + pngClaiming(100000, 100000).toHex() + "}") << QSizeF(32, 32);
    // The four data bytes contain both braces and a backslash. Finding the end of the group and
    // copying it must both go by the byte count.
    QTest::addRow("binary data with braces")
        << QByteArray("{\\pict\\wmetafile8\\picwgoal150\\pichgoal150\\bin4 {}\\x}") << QSizeF(10, 10);
}

void TestRtf::keptPictures()
{
    QFETCH(QByteArray, group);
    QFETCH(QSizeF, shown);
    // The second picture is the alternative for older readers. The expected text has one U+FFFC,
    // so it must be neither shown nor kept.
    const QByteArray rtf = "{\\rtf1\\ansi a{\\*\\shppict" + group + "}{\\nonshppict{\\pict\\wmetafile8 00}}b\\par}";
    QTextDocument doc;
    Rtf::ReadReport report;
    QVERIFY(Rtf::read(rtf, doc, &report));
    // Being kept without being shown does not count as dropped.
    QCOMPARE(report.droppedPictures, 0);
    QCOMPARE(text(doc), QStringLiteral("a\uFFFCb"));
    const QTextImageFormat img = formatAt(doc, QStringLiteral("\uFFFC")).toImageFormat();
    // The property holds the picture group alone, without the \shppict group around it.
    QCOMPARE(img.property(Rtf::RawPictureProperty).toByteArray(), group);
    QCOMPARE(QSizeF(img.width(), img.height()), shown);
    // The frame is a real image registered in the document, so the picture's place is visible and
    // not a broken reference.
    QVERIFY(!doc.resource(QTextDocument::ImageResource, QUrl(img.name())).value<QImage>().isNull());

    // Written back unchanged, and read back the same again.
    const QByteArray written = Rtf::write(doc);
    QVERIFY2(written.contains(group), written.constData());
    QTextDocument back;
    QVERIFY(Rtf::read(written, back));
    QCOMPARE(text(back), QStringLiteral("a\uFFFCb"));
    QCOMPARE(formatAt(back, QStringLiteral("\uFFFC")).property(Rtf::RawPictureProperty).toByteArray(), group);
}

void TestRtf::pictureBeyondTheLimitIsDroppedAndCounted()
{
    QByteArray rtf = "{\\rtf1 a{\\pict\\wmetafile8 ";
    // The digits alone come to 64 MiB, so together with its braces and control words the group is
    // larger than that.
    rtf += QByteArray(64 * 1024 * 1024, '0');
    rtf += "}b{\\pict\\wmetafile8 0102}c}";
    QTextDocument doc;
    Rtf::ReadReport report;
    QVERIFY(Rtf::read(rtf, doc, &report));
    QCOMPARE(report.droppedPictures, 1);
    // Unlike a kept picture, a dropped one leaves no U+FFFC behind, and the text after it is still
    // read. The count in the report is what tells the caller about the loss.
    QCOMPARE(text(doc), QStringLiteral("ab\uFFFCc")); // the small one stays
}

// A kept picture is written only when it is one whole group: anything else
// would swallow or end the text written after it.
void TestRtf::writerLeavesOutAKeptPictureThatIsNotOneGroup_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");
    // The control row: a whole group with another one nested in it is written, so the "ab" of the
    // other rows comes from their damage and not from the way the test is built.
    QTest::addRow("whole group") << QByteArray("{\\pict\\wmetafile8 {}01}") << QStringLiteral("a\uFFFCb");
    QTest::addRow("unclosed") << QByteArray("{\\pict{") << QStringLiteral("ab");
    QTest::addRow("closes too much") << QByteArray("{\\pict}}") << QStringLiteral("ab");
    // The last brace is escaped and so is a character, which leaves the group open although the
    // bytes end in a brace.
    QTest::addRow("escaped last brace") << QByteArray("{\\pict\\}") << QStringLiteral("ab");
    // Nine bytes are announced and two are left, so the closing brace counts as data and the group
    // stays open; written out, it would go on to swallow the text that follows.
    QTest::addRow("bin data eating the brace") << QByteArray("{\\pict\\bin9 x}") << QStringLiteral("ab");
    QTest::addRow("not a group") << QByteArray("\\pict 01") << QStringLiteral("ab");
}

void TestRtf::writerLeavesOutAKeptPictureThatIsNotOneGroup()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, expected);
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("a"));
    QTextImageFormat f;
    // No image is registered under this name, so the raw bytes are the one source the writer has
    // for the picture.
    f.setName(QStringLiteral("frame"));
    f.setProperty(Rtf::RawPictureProperty, raw);
    c.insertImage(f);
    c.insertText(QStringLiteral("b"));
    const QByteArray written = Rtf::write(doc);
    QVERIFY2(wellFormed(written), written.constData());
    QTextDocument back;
    QVERIFY(Rtf::read(written, back));
    // The b has to survive in every row: a group written unclosed would swallow it, and one brace
    // too many would end the document before it.
    QCOMPARE(text(back), expected);
}

// Defines main() with the application object that fonts and images need. The moc output is
// included after it because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestRtf)
#include "tst_rtf.moc"
