#include "document/text/PlainText.h"

#include <QStringDecoder>
#include <QtEndian>

#include <array>
#include <cstring>

namespace PlainText {

namespace {

constexpr char16_t LineSeparator = 0x2028;
constexpr char16_t ParagraphSeparator = 0x2029;
constexpr char16_t ReplacementCharacter = 0xFFFD;

// Windows-1251, bytes 0x80..0xFF. 0x98 is unassigned in the code page; it stands for U+0098 so
// that every byte reads and writes back unchanged.
constexpr char16_t Cp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, // F8
};

// The character of each byte.
constexpr std::array<char16_t, 256> Cp1251 = [] {
    std::array<char16_t, 256> table{};
    for (int i = 0; i < 128; ++i) {
        table[i] = char16_t(i);
        table[128 + i] = Cp1251High[i];
    }
    return table;
}();

// The byte of each BMP character; 0 where the code page has none (U+0000 is byte 0 all the same).
constexpr std::array<unsigned char, 0x10000> Cp1251Reverse = [] {
    std::array<unsigned char, 0x10000> table{};
    for (int b = 0; b < 256; ++b)
        table[Cp1251[b]] = static_cast<unsigned char>(b);
    return table;
}();

} // namespace

int windows1251Byte(char16_t c)
{
    const unsigned char byte = Cp1251Reverse[c];
    return byte || c == 0 ? byte : -1;
}

namespace {

bool isBreak(char16_t c)
{
    return c == u'\n' || c == LineSeparator || c == ParagraphSeparator;
}

// --- Line breaks in a file's units -----------------------------------------------------------

char16_t unitAt(const char *p, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<char16_t>(p) : qFromLittleEndian<char16_t>(p);
}

// A file's body as units: bytes (UTF-8, Windows-1251) or UTF-16 units. at(i) reads unit i of n;
// next(from) gives the first position from `from` on where a break may start (n when none);
// separatorAt(i, kind) gives the length of a U+2028 or U+2029 that starts at i (0 when none).
struct ByteUnits {
    const char *d;
    qsizetype n;
    bool utf8;
    // The next CR, LF and E2 byte found, each kept until the walk passes it, so that every byte
    // is searched once (with memchr).
    qsizetype nextCr = -1, nextLf = -1, nextE2 = -1;

    char16_t at(qsizetype i) const { return static_cast<unsigned char>(d[i]); }
    qsizetype nextOf(qsizetype &cached, qsizetype from, char c) const
    {
        if (cached < from) {
            const void *p = from < n ? std::memchr(d + from, c, n - from) : nullptr;
            cached = p ? static_cast<const char *>(p) - d : n;
        }
        return cached;
    }
    qsizetype next(qsizetype from)
    {
        const qsizetype at = qMin(nextOf(nextCr, from, '\r'), nextOf(nextLf, from, '\n'));
        return utf8 ? qMin(at, nextOf(nextE2, from, '\xE2')) : at;
    }
    // E2 80 A8 and E2 80 A9 in UTF-8.
    int separatorAt(qsizetype i, LineBreak &kind) const
    {
        if (!utf8 || d[i] != '\xE2' || i + 2 >= n || d[i + 1] != '\x80' || (d[i + 2] != '\xA8' && d[i + 2] != '\xA9'))
            return 0;
        kind = d[i + 2] == '\xA8' ? LineBreak::LineSeparator : LineBreak::ParagraphSeparator;
        return 3;
    }
};

struct Utf16Units {
    const char *d;
    qsizetype n;
    bool bigEndian;
    // Whether every surrogate met so far is paired.
    bool wellFormed = true;

    char16_t at(qsizetype i) const { return unitAt(d + 2 * i, bigEndian); }
    qsizetype next(qsizetype from)
    {
        for (qsizetype i = from; i < n; ++i) {
            const char16_t c = at(i);
            if (c == u'\r' || c == u'\n' || c == LineSeparator || c == ParagraphSeparator)
                return i;
            if (QChar::isSurrogate(c)) {
                if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(at(i + 1)))
                    ++i;
                else
                    wellFormed = false;
            }
        }
        return n;
    }
    int separatorAt(qsizetype i, LineBreak &kind) const
    {
        const char16_t c = at(i);
        if (c != LineSeparator && c != ParagraphSeparator)
            return 0;
        kind = c == LineSeparator ? LineBreak::LineSeparator : LineBreak::ParagraphSeparator;
        return 1;
    }
};

// Hands each line break of the units to `found`, in order, until `found` returns false: CR LF is
// one break, a CR or an LF alone another, U+2028 and U+2029 are separators.
template<typename Units, typename Found>
void walkBreaks(Units &units, Found &&found)
{
    const qsizetype n = units.n;
    for (qsizetype i = units.next(0); i < n; i = units.next(i)) {
        const char16_t c = units.at(i);
        LineBreak kind;
        int length = 1;
        if (c == u'\r') {
            const bool crLf = i + 1 < n && units.at(i + 1) == u'\n';
            kind = crLf ? LineBreak::CrLf : LineBreak::Cr;
            length = crLf ? 2 : 1;
        } else if (c == u'\n') {
            kind = LineBreak::Lf;
        } else if (!(length = units.separatorAt(i, kind))) {
            ++i;
            continue;
        }
        i += length;
        if (!found(kind))
            return;
    }
}

// The line breaks of a file's body (after its mark) read in `encoding`, handed to `found` as
// walkBreaks() does. Returns whether the body is well-formed where the encoding can tell: UTF-16
// of an even length with every surrogate paired (as far as the walk went).
template<typename Found>
bool forEachBreak(QByteArrayView body, Encoding encoding, Found &&found)
{
    if (isUtf16(encoding)) {
        Utf16Units units{body.data(), body.size() / 2, encoding == Encoding::Utf16BE};
        walkBreaks(units, found);
        return units.wellFormed && body.size() % 2 == 0;
    }
    ByteUnits units{body.data(), body.size(), encoding == Encoding::Utf8};
    walkBreaks(units, found);
    return true;
}

// --- Detection -------------------------------------------------------------------------------

// The kinds of line break met in a file.
struct BreakTally {
    enum Kind { CrLf = 1, Lf = 2, Cr = 4, Separator = 8 };
    int kinds = 0;
    LineBreak first = LineBreak::Lf;
    bool hasConvention = false;

    void add(LineBreak kind)
    {
        // By LineBreak: CrLf, Lf, Cr, LineSeparator, ParagraphSeparator.
        static constexpr int Kinds[] = {CrLf, Lf, Cr, Separator, Separator};
        const int k = Kinds[int(kind)];
        if (!hasConvention && k != Separator) {
            hasConvention = true;
            first = kind;
        }
        kinds |= k;
    }
    bool mixed() const
    {
        // More than one kind, or a separator at all.
        return (kinds & (kinds - 1)) != 0 || (kinds & Separator) != 0;
    }
    // Whether more breaks can change nothing of what detection reports.
    bool settled() const { return mixed() && hasConvention; }
};

// U+2028 and U+2029 in valid UTF-8: E2 80 A8 and E2 80 A9.
bool hasUtf8Separator(QByteArrayView body)
{
    const char *p = body.data();
    const char *end = p + body.size();
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '\xE2', end - p));
        if (!p)
            return false;
        if (end - p >= 3 && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9'))
            return true;
        ++p;
    }
    return false;
}

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// --- Decoding --------------------------------------------------------------------------------

// Turns every CR LF and lone CR from `from` on into '\n' in place (lone LFs already are).
void normaliseBreaks(QString &text, qsizetype from)
{
    qsizetype r = text.indexOf(u'\r', from);
    if (r < 0)
        return;
    const qsizetype n = text.size();
    char16_t *d = reinterpret_cast<char16_t *>(text.data());
    qsizetype w = r;
    while (r < n) { // d[r] is a CR
        d[w++] = u'\n';
        ++r;
        if (r < n && d[r] == u'\n')
            ++r;
        const qsizetype next = QStringView(d + r, n - r).indexOf(u'\r');
        const qsizetype segmentEnd = next < 0 ? n : r + next;
        if (w != r)
            std::memmove(d + w, d + r, (segmentEnd - r) * sizeof(char16_t));
        w += segmentEnd - r;
        r = segmentEnd;
    }
    text.truncate(w);
}

void appendDecoded(QByteArrayView bytes, Encoding encoding, QString &text)
{
    const qsizetype start = text.size();
    switch (encoding) {
    case Encoding::Utf8: {
        // Stateless: a piece never ends inside a sequence. ConvertInitialBom: a U+FEFF at the
        // start of a piece is text (the file's mark was taken off before).
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        text.resize(start + decoder.requiredSpace(bytes.size()));
        QChar *end = decoder.appendToBuffer(text.data() + start, bytes);
        text.truncate(end - text.constData());
        break;
    }
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        const qsizetype units = bytes.size() / 2;
        const bool odd = bytes.size() % 2 != 0;
        text.resize(start + units + (odd ? 1 : 0));
        char16_t *out = reinterpret_cast<char16_t *>(text.data()) + start;
        if (encoding == Encoding::Utf16LE)
            qFromLittleEndian<char16_t>(bytes.data(), units, out);
        else
            qFromBigEndian<char16_t>(bytes.data(), units, out);
        if (odd) // only when the caller chose UTF-16 for content that is not
            out[units] = ReplacementCharacter;
        break;
    }
    case Encoding::Windows1251: {
        text.resize(start + bytes.size());
        char16_t *out = reinterpret_cast<char16_t *>(text.data()) + start;
        for (char c : bytes)
            *out++ = Cp1251[static_cast<unsigned char>(c)];
        break;
    }
    }
    normaliseBreaks(text, start);
    // The Unicode separators are line breaks too (cheap checks first: they are rare).
    const QStringView added = QStringView(text).sliced(start);
    const bool separators = encoding == Encoding::Utf8 ? hasUtf8Separator(bytes)
                                                       : encoding != Encoding::Windows1251
            && (added.contains(QChar(LineSeparator)) || added.contains(QChar(ParagraphSeparator)));
    if (separators) {
        char16_t *d = reinterpret_cast<char16_t *>(text.data());
        for (qsizetype i = start; i < text.size(); ++i) {
            if (d[i] == LineSeparator || d[i] == ParagraphSeparator)
                d[i] = u'\n';
        }
    }
}

} // namespace

void toLineFeeds(QString &text, bool separators)
{
    normaliseBreaks(text, 0);
    if (!separators)
        return;
    const qsizetype first = QStringView(text).indexOf(QChar(LineSeparator));
    const qsizetype second = QStringView(text).indexOf(QChar(ParagraphSeparator));
    if (first < 0 && second < 0)
        return;
    char16_t *d = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = qMin(first < 0 ? second : first, second < 0 ? first : second); i < text.size(); ++i) {
        if (d[i] == LineSeparator || d[i] == ParagraphSeparator)
            d[i] = u'\n';
    }
}

namespace {

QString decodeRange(QByteArrayView bytes, Encoding encoding)
{
    QString text;
    appendDecoded(bytes, encoding, text);
    return text;
}

QByteArrayView withoutMark(QByteArrayView bytes, const Format &format)
{
    if (format.bom) {
        const QByteArray mark = byteOrderMark(format.encoding);
        if (bytes.startsWith(mark))
            return bytes.sliced(mark.size());
    }
    return bytes;
}

// --- Encoding --------------------------------------------------------------------------------

struct Utf8Writer {
    char *w;

    bool put(char32_t cp)
    {
        if (cp < 0x80) {
            *w++ = char(cp);
        } else if (cp < 0x800) {
            *w++ = char(0xC0 | (cp >> 6));
            *w++ = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *w++ = char(0xE0 | (cp >> 12));
            *w++ = char(0x80 | ((cp >> 6) & 0x3F));
            *w++ = char(0x80 | (cp & 0x3F));
        } else {
            *w++ = char(0xF0 | (cp >> 18));
            *w++ = char(0x80 | ((cp >> 12) & 0x3F));
            *w++ = char(0x80 | ((cp >> 6) & 0x3F));
            *w++ = char(0x80 | (cp & 0x3F));
        }
        return true;
    }
};

struct Utf16Writer {
    char *w;
    bool bigEndian;

    void unit(char16_t u)
    {
        if (bigEndian)
            qToBigEndian(u, w);
        else
            qToLittleEndian(u, w);
        w += 2;
    }
    bool put(char32_t cp)
    {
        if (QChar::requiresSurrogates(cp)) {
            unit(QChar::highSurrogate(cp));
            unit(QChar::lowSurrogate(cp));
        } else {
            unit(char16_t(cp));
        }
        return true;
    }
};

struct Cp1251Writer {
    char *w;

    bool put(char32_t cp)
    {
        const int byte = cp < 0x10000 ? windows1251Byte(char16_t(cp)) : -1;
        if (byte < 0)
            return false;
        *w++ = char(byte);
        return true;
    }
};

// The most bytes one UTF-16 unit can take: three in UTF-8, four for a CR LF in UTF-16, two for a
// CR LF in Windows-1251. (A surrogate pair carried over from the previous piece adds up to four.)
qsizetype maxBytesPerUnit(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return 3;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        return 4;
    case Encoding::Windows1251:
        break;
    }
    return 2;
}

// Writes a line break; a separator the encoding cannot hold is written as the convention.
template<typename Writer>
void putBreak(Writer &writer, LineBreak kind, LineBreak convention)
{
    switch (kind) {
    case LineBreak::CrLf:
        writer.put(u'\r');
        writer.put(u'\n');
        return;
    case LineBreak::Lf:
        writer.put(u'\n');
        return;
    case LineBreak::Cr:
        writer.put(u'\r');
        return;
    case LineBreak::LineSeparator:
        if (writer.put(LineSeparator))
            return;
        break;
    case LineBreak::ParagraphSeparator:
        if (writer.put(ParagraphSeparator))
            return;
        break;
    }
    putBreak(writer, convention, convention);
}

// Encodes [p, end) through the writer. pendingHigh carries a high surrogate from the end of one
// piece to the low surrogate at the start of the next. False at the first character the writer
// cannot represent or an unpaired surrogate.
template<typename Writer, typename NextBreak>
bool encodeUnits(const char16_t *p, const char16_t *end, Writer &writer, char16_t &pendingHigh, LineBreak convention,
                 NextBreak &&nextBreak)
{
    if (pendingHigh && p < end) {
        if (!QChar::isLowSurrogate(*p) || !writer.put(QChar::surrogateToUcs4(pendingHigh, *p)))
            return false;
        pendingHigh = 0;
        ++p;
    }
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80 && c != u'\n') {
            if (!writer.put(c))
                return false;
        } else if (c == u'\n' || c == ParagraphSeparator) {
            putBreak(writer, nextBreak(), convention);
        } else if (c == LineSeparator) {
            putBreak(writer, convention, convention);
        } else if (QChar::isSurrogate(c)) {
            if (QChar::isLowSurrogate(c))
                return false;
            if (p == end) {
                pendingHigh = c;
                return true;
            }
            if (!QChar::isLowSurrogate(*p) || !writer.put(QChar::surrogateToUcs4(c, *p)))
                return false;
            ++p;
        } else if (!writer.put(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

// --- Public ----------------------------------------------------------------------------------

bool Format::operator==(const Format &other) const
{
    return encoding == other.encoding && bom == other.bom && lineBreak == other.lineBreak;
}

Format systemDefault()
{
    Format format;
#ifdef Q_OS_WIN
    format.encoding = Encoding::Windows1251;
    format.lineBreak = LineBreak::CrLf;
#else
    format.encoding = Encoding::Utf8;
    format.lineBreak = LineBreak::Lf;
#endif
    return format;
}

QByteArray byteOrderMark(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return QByteArray("\xEF\xBB\xBF");
    case Encoding::Utf16LE:
        return QByteArray("\xFF\xFE");
    case Encoding::Utf16BE:
        return QByteArray("\xFE\xFF");
    case Encoding::Windows1251:
        break;
    }
    return QByteArray();
}

Format detect(QByteArrayView bytes)
{
    const Format system = systemDefault();
    Format format;
    BreakTally tally;

    auto markedUtf16 = [&](Encoding encoding) {
        const QByteArray mark = byteOrderMark(encoding);
        if (!bytes.startsWith(mark))
            return false;
        BreakTally scanned;
        const bool wellFormed = forEachBreak(bytes.sliced(mark.size()), encoding, [&](LineBreak kind) {
            scanned.add(kind);
            return true;
        });
        if (!wellFormed)
            return false;
        format.encoding = encoding;
        format.bom = true;
        tally = scanned;
        return true;
    };

    const QByteArray utf8Mark = byteOrderMark(Encoding::Utf8);
    if (bytes.startsWith(utf8Mark) && bytes.sliced(utf8Mark.size()).isValidUtf8()) {
        format.encoding = Encoding::Utf8;
        format.bom = true;
    } else if (markedUtf16(Encoding::Utf16LE) || markedUtf16(Encoding::Utf16BE)) {
        // tallied while checking
    } else if (bytes.isValidUtf8()) {
        format.encoding = system.encoding != Encoding::Utf8 && isAscii(bytes) ? system.encoding : Encoding::Utf8;
    } else {
        format.encoding = Encoding::Windows1251;
    }

    if (format.encoding == Encoding::Utf8 || format.encoding == Encoding::Windows1251) {
        const QByteArrayView body = withoutMark(bytes, format);
        forEachBreak(body, format.encoding, [&tally](LineBreak kind) {
            tally.add(kind);
            return !tally.settled();
        });
    }

    format.lineBreak = tally.hasConvention ? tally.first : system.lineBreak;
    format.mixedLineBreaks = tally.mixed();
    return format;
}

void decodeBody(QByteArrayView body, Encoding encoding, QString &text)
{
    appendDecoded(body, encoding, text);
}

QString decode(QByteArrayView bytes, const Format &format)
{
    return decodeRange(withoutMark(bytes, format), format.encoding);
}

void LineBreaks::append(LineBreak kind)
{
    if (!runs.isEmpty() && runs.last().kind == kind)
        ++runs.last().count;
    else
        runs.append(Run{kind, 1});
}

qsizetype LineBreaks::size() const
{
    qsizetype n = 0;
    for (const Run &run : runs)
        n += run.count;
    return n;
}

bool LineBreaks::operator==(const LineBreaks &o) const
{
    if (runs.size() != o.runs.size())
        return false;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (runs.at(i).kind != o.runs.at(i).kind || runs.at(i).count != o.runs.at(i).count)
            return false;
    }
    return true;
}

LineBreaks lineBreaks(QByteArrayView bytes, const Format &format)
{
    LineBreaks breaks;
    forEachBreak(withoutMark(bytes, format), format.encoding, [&breaks](LineBreak kind) {
        breaks.append(kind);
        return true;
    });
    return breaks;
}

ChunkDecoder::ChunkDecoder(QByteArrayView bytes, const Format &format)
    : m_body(withoutMark(bytes, format)), m_encoding(format.encoding)
{
}

bool ChunkDecoder::atEnd() const
{
    return m_pos >= m_body.size();
}

QString ChunkDecoder::next(qsizetype maxChars)
{
    if (atEnd())
        return QString();
    maxChars = qMax<qsizetype>(maxChars, 1);
    const char *data = m_body.data();
    const qsizetype size = m_body.size();
    qsizetype end;

    if (isUtf16(m_encoding)) {
        // Positions in units; an odd last byte counts as one more unit.
        const bool bigEndian = m_encoding == Encoding::Utf16BE;
        const qsizetype units = (size + 1) / 2;
        const qsizetype wholeUnits = size / 2;
        const qsizetype pos = m_pos / 2;
        qsizetype e = pos + qMin(maxChars, units - pos);
        auto unit = [&](qsizetype i) { return unitAt(data + 2 * i, bigEndian); };
        if (e < wholeUnits && QChar::isHighSurrogate(unit(e - 1)) && QChar::isLowSurrogate(unit(e)))
            e += e - 1 > pos ? -1 : 1;
        if (e < wholeUnits && unit(e - 1) == u'\r' && unit(e) == u'\n')
            ++e;
        end = qMin(2 * e, size);
    } else {
        // UTF-8 turns n bytes into at most n units, Windows-1251 into exactly n.
        end = m_pos + qMin(maxChars, size - m_pos);
        if (m_encoding == Encoding::Utf8 && end < size) {
            auto continuation = [&](qsizetype i) { return (data[i] & 0xC0) == 0x80; };
            qsizetype back = end;
            while (back > m_pos && end - back < 3 && continuation(back))
                --back;
            if (back > m_pos) {
                end = back;
            } else { // the first character alone is longer than maxChars
                while (end < size && end - m_pos < 4 && continuation(end))
                    ++end;
            }
        }
        if (end < size && data[end - 1] == '\r' && data[end] == '\n')
            ++end;
    }

    const QByteArrayView piece = m_body.sliced(m_pos, end - m_pos);
    m_pos = end;
    return decodeRange(piece, m_encoding);
}

qsizetype firstUnencodable(QStringView text, Encoding encoding)
{
    const bool cp1251 = encoding == Encoding::Windows1251;
    const qsizetype n = text.size();
    const char16_t *d = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i];
        if (c < 0x80 || isBreak(c))
            continue;
        if (QChar::isSurrogate(c)) {
            if (cp1251 || !QChar::isHighSurrogate(c) || i + 1 == n || !QChar::isLowSurrogate(d[i + 1]))
                return i;
            ++i;
        } else if (cp1251 && windows1251Byte(c) < 0) {
            return i;
        }
    }
    return -1;
}

bool canEncode(QStringView text, Encoding encoding)
{
    return firstUnencodable(text, encoding) < 0;
}

std::optional<QByteArray> encode(QStringView text, const Format &format, bool withBom, const LineBreaks *breaks)
{
    Format marked = format;
    marked.bom = format.bom && withBom;
    ChunkEncoder::BreakSource source;
    if (breaks) {
        source = [breaks, run = qsizetype(0), used = qsizetype(0), convention = format.lineBreak]() mutable {
            while (run < breaks->runs.size() && used == breaks->runs.at(run).count) {
                ++run;
                used = 0;
            }
            if (run == breaks->runs.size())
                return convention;
            ++used;
            return breaks->runs.at(run).kind;
        };
    }
    ChunkEncoder encoder(marked, std::move(source));
    std::optional<QByteArray> bytes = encoder.next(text);
    if (!bytes || !encoder.finish())
        return std::nullopt;
    return bytes;
}

ChunkEncoder::ChunkEncoder(const Format &format, BreakSource breaks) : m_format(format), m_breaks(std::move(breaks)) {}

std::optional<QByteArray> ChunkEncoder::next(QStringView text)
{
    if (m_failed)
        return std::nullopt;

    const QByteArray mark = m_markWritten || !m_format.bom ? QByteArray() : byteOrderMark(m_format.encoding);
    m_markWritten = true;
    QByteArray out;
    out.resize(maxBytesPerUnit(m_format.encoding) * text.size() + 4 + mark.size());
    char *start = out.data();
    std::memcpy(start, mark.constData(), mark.size());

    const char16_t *p = text.utf16();
    const char16_t *end = p + text.size();
    const LineBreak convention = m_format.lineBreak;
    auto nextBreak = [this, convention] { return m_breaks ? m_breaks() : convention; };
    bool ok = true;
    char *w = start + mark.size();
    switch (m_format.encoding) {
    case Encoding::Utf8: {
        Utf8Writer writer{w};
        ok = encodeUnits(p, end, writer, m_pendingHigh, convention, nextBreak);
        w = writer.w;
        break;
    }
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        Utf16Writer writer{w, m_format.encoding == Encoding::Utf16BE};
        ok = encodeUnits(p, end, writer, m_pendingHigh, convention, nextBreak);
        w = writer.w;
        break;
    }
    case Encoding::Windows1251: {
        Cp1251Writer writer{w};
        ok = encodeUnits(p, end, writer, m_pendingHigh, convention, nextBreak);
        w = writer.w;
        break;
    }
    }
    if (!ok) {
        m_failed = true;
        return std::nullopt;
    }
    out.truncate(w - start);
    return out;
}

std::optional<QByteArray> ChunkEncoder::finish()
{
    if (m_failed || m_pendingHigh)
        return std::nullopt;
    if (!m_markWritten && m_format.bom) {
        m_markWritten = true;
        return byteOrderMark(m_format.encoding);
    }
    return QByteArray();
}

} // namespace PlainText
