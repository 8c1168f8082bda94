#include "document/text/TextBuffer.h"

#include "document/text/ByteSearch.h"

#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

using PlainText::Encoding;
using PlainText::isUtf16;

namespace {

// Original chunks are cut at about this many bytes; added text is held in
// pieces of at most this many units. No lookup scans more than one piece.
constexpr qsizetype ChunkBytes = 64 * 1024;
constexpr qsizetype AddBlockUnits = 64 * 1024;

constexpr char16_t LineSeparator = 0x2028;
constexpr char16_t ParagraphSeparator = 0x2029;

// What a piece (or a chunk) is known to hold.
enum Flag : quint8 {
    Added = 1,       // a run of the add buffer (UTF-16, breaks already '\n')
    NoCr = 2,        // no CR
    Ascii = 4,       // UTF-8 bytes all below 0x80
    NoSeparator = 8, // no U+2028 or U+2029
    Invalid = 16,    // not valid in the encoding the file was read in
};
constexpr int EncodingShift = 5; // two bits: the encoding the bytes are decoded in

quint8 encodingBits(Encoding e)
{
    return quint8(int(e) << EncodingShift);
}

Encoding encodingOf(quint8 flags)
{
    return Encoding((flags >> EncodingShift) & 3);
}

// --- counting bytes, eight at a time ------------------------------------------

constexpr quint64 Ones = 0x0101010101010101ULL;
constexpr quint64 Highs = 0x8080808080808080ULL;
constexpr quint64 Lows = 0x7F7F7F7F7F7F7F7FULL;

inline quint64 load64(const char *p)
{
    quint64 x;
    std::memcpy(&x, p, 8);
    return x;
}

// A high bit in every byte of x that equals c.
inline quint64 equalBytes(quint64 x, unsigned char c)
{
    const quint64 t = x ^ (Ones * c);
    return ~(((t & Lows) + Lows) | t | Lows);
}

// The number of bytes of x that have their high bit set (x has no other bits),
// without a population-count instruction, which not every x86-64 has.
inline qint64 byteSum(quint64 x) // each byte at most 255
{
    x = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL);
    return qint64((x * 0x0001000100010001ULL) >> 48);
}

inline qint64 highBits(quint64 x)
{
    return byteSum(x >> 7);
}

// Sums of bytes that are 0 or 1, eight lanes at a time, emptied before a
// lane can overflow.
struct LaneCounter {
    quint64 lanes = 0;
    qint64 total = 0;
    int words = 0;

    void add(quint64 highBitsMask)
    {
        lanes += highBitsMask >> 7;
        if (++words == 255)
            flush();
    }
    void flush()
    {
        total += byteSum(lanes);
        lanes = 0;
        words = 0;
    }
    qint64 sum()
    {
        flush();
        return total;
    }
};

qint64 countByte(const char *d, qsizetype n, unsigned char c)
{
    LaneCounter count;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8)
        count.add(equalBytes(load64(d + i), c));
    qint64 total = count.sum();
    for (; i < n; ++i)
        total += static_cast<unsigned char>(d[i]) == c;
    return total;
}

qint64 countCrLf(const char *d, qsizetype n)
{
    qint64 count = 0;
    const char *end = d + n;
    for (const char *p = d; p < end;) {
        p = static_cast<const char *>(std::memchr(p, '\r', end - p));
        if (!p)
            break;
        if (p + 1 < end && p[1] == '\n')
            ++count;
        ++p;
    }
    return count;
}

// U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
bool isUtf8Separator(const char *p, const char *end)
{
    return end - p >= 3 && p[0] == '\xE2' && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9');
}

qint64 countUtf8Separators(const char *d, qsizetype n)
{
    qint64 count = 0;
    const char *end = d + n;
    for (const char *p = d; p < end;) {
        p = static_cast<const char *>(std::memchr(p, '\xE2', end - p));
        if (!p)
            break;
        count += isUtf8Separator(p, end);
        ++p;
    }
    return count;
}

// UTF-16 units of UTF-8 without CR: one per lead byte, two for a four-byte one.
qint64 utf8Units(const char *d, qsizetype n)
{
    LaneCounter contLanes, fourLanes;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        const quint64 x = load64(d + i);
        const quint64 h = x & Highs;
        if (h) {
            contLanes.add(h & ~(x << 1));
            fourLanes.add(x & (x << 1) & (x << 2) & (x << 3) & Highs);
        }
    }
    qint64 cont = contLanes.sum(), four = fourLanes.sum();
    for (; i < n; ++i) {
        const unsigned char b = d[i];
        cont += (b & 0xC0) == 0x80;
        four += b >= 0xF0;
    }
    return n - cont + four;
}

inline char16_t unitAt(const char *p, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<char16_t>(p) : qFromLittleEndian<char16_t>(p);
}

// Whether d[0, n) is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF (what Qt's decoder takes without replacing). An
// automaton of nine states, each six bits wide in a word per byte value, so
// that a step is one load and one shift; runs of ASCII are passed sixteen
// bytes at a time.
bool validUtf8(const char *data, qsizetype n)
{
    enum State : quint64 {
        Accept = 0,
        Need1 = 6,
        Need2 = 12,
        Need3 = 18,
        AfterE0 = 24,
        AfterED = 30,
        AfterF0 = 36,
        AfterF4 = 42,
        Reject = 48
    };
    static const std::array<quint64, 256> rows = [] {
        std::array<quint64, 256> r{};
        for (int b = 0; b < 256; ++b) {
            auto next = [b](quint64 state) -> quint64 {
                const bool cont = b >= 0x80 && b < 0xC0;
                switch (state) {
                case Accept:
                    if (b < 0x80)
                        return Accept;
                    if (b >= 0xC2 && b < 0xE0)
                        return Need1;
                    if (b == 0xE0)
                        return AfterE0;
                    if (b == 0xED)
                        return AfterED;
                    if (b > 0xE0 && b < 0xF0)
                        return Need2;
                    if (b == 0xF0)
                        return AfterF0;
                    if (b > 0xF0 && b < 0xF4)
                        return Need3;
                    if (b == 0xF4)
                        return AfterF4;
                    return Reject;
                case Need1:
                    return cont ? Accept : Reject;
                case Need2:
                    return cont ? Need1 : Reject;
                case Need3:
                    return cont ? Need2 : Reject;
                case AfterE0:
                    return b >= 0xA0 && b < 0xC0 ? Need1 : Reject;
                case AfterED:
                    return b >= 0x80 && b < 0xA0 ? Need1 : Reject;
                case AfterF0:
                    return b >= 0x90 && b < 0xC0 ? Need2 : Reject;
                case AfterF4:
                    return b >= 0x80 && b < 0x90 ? Need2 : Reject;
                default:
                    return Reject;
                }
            };
            for (quint64 state = Accept; state <= Reject; state += 6)
                r[size_t(b)] |= next(state) << state;
        }
        return r;
    }();
    const auto *d = reinterpret_cast<const unsigned char *>(data);
    quint64 state = Accept;
    qsizetype i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time where they hold only ASCII and two-byte
    // sequences (Latin, Cyrillic, Greek...): each continuation byte must
    // follow a lead of C2..DF, and each such lead be followed by one. Other
    // sixteens go through the automaton.
    const __m128i below80 = _mm_set1_epi8(char(0xC0)); // signed: 80..BF lie below it
    const __m128i aboveC1 = _mm_set1_epi8(char(0xC1));
    const __m128i belowE0 = _mm_set1_epi8(char(0xE0));
    auto lead2 = [&](__m128i v) { return _mm_and_si128(_mm_cmpgt_epi8(v, aboveC1), _mm_cmplt_epi8(v, belowE0)); };
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        const int high = _mm_movemask_epi8(x);
        if (high == 0 && state == Accept)
            continue;
        const bool afterLead2 = i > 0 && d[i - 1] >= 0xC2 && d[i - 1] < 0xE0;
        if (i > 0 && state == (afterLead2 ? Need1 : Accept)) {
            const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i - 1));
            const __m128i cont = _mm_cmplt_epi8(x, below80);
            const __m128i leads = lead2(x);
            const int other = high & ~_mm_movemask_epi8(_mm_or_si128(cont, leads));
            if (other == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(cont, lead2(prev))) == 0xFFFF) {
                state = d[i + 15] >= 0xC2 && d[i + 15] < 0xE0 ? Need1 : Accept;
                continue;
            }
        }
        for (int k = 0; k < 16; ++k)
            state = (rows[d[i + k]] >> state) & 63;
        if (state == Reject)
            return false;
    }
#endif
    for (; i < n; ++i)
        state = (rows[d[i]] >> state) & 63;
    return state == Accept;
}

struct Counts {
    qint64 chars = 0;
    qint64 breaks = 0;
    quint8 flags = 0;
};

// The characters and breaks of bytes that begin and end at safe cuts, as
// PlainText::decodeBody() gives them. UTF-8 that is not valid is taken as
// Windows-1251 (and marked Invalid).
Counts countBytes(const char *d, qsizetype n, Encoding encoding)
{
    Counts c;
    if (isUtf16(encoding)) {
        const bool be = encoding == Encoding::Utf16BE;
        const qsizetype units = n / 2;
        qint64 breaks = 0, crlf = 0;
        bool cr = false, separator = false, invalid = n % 2 != 0;
        for (qsizetype i = 0; i < units; ++i) {
            const char16_t u = unitAt(d + 2 * i, be);
            if ((u > u'\r' && u < LineSeparator) || (u > ParagraphSeparator && u < 0xD800))
                continue;
            if (u == u'\n') {
                ++breaks;
            } else if (u == u'\r') {
                ++breaks;
                cr = true;
                if (i + 1 < units && unitAt(d + 2 * i + 2, be) == u'\n') {
                    ++crlf;
                    ++i;
                }
            } else if (u == LineSeparator || u == ParagraphSeparator) {
                ++breaks;
                separator = true;
            } else if (QChar::isHighSurrogate(u)) {
                if (i + 1 < units && QChar::isLowSurrogate(unitAt(d + 2 * i + 2, be)))
                    ++i;
                else
                    invalid = true;
            } else if (QChar::isLowSurrogate(u)) {
                invalid = true;
            }
        }
        c.chars = units + n % 2 - crlf;
        c.breaks = breaks;
        c.flags = encodingBits(encoding) | (cr ? 0 : NoCr) | (separator ? 0 : NoSeparator) | (invalid ? Invalid : 0);
        return c;
    }

    LaneCounter lfLanes, crLanes, contLanes, fourLanes;
    quint64 high = 0;
    qsizetype i = 0;
    qint64 crlfBefore = 0; // CR LF pairs that begin before crlfEnd
    qsizetype crlfEnd = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time: each count in byte lanes (a lane takes -1
    // for each byte that counts), summed before a lane can overflow.
    {
        qint64 sums[5] = {};
        int highMask = 0;
        const __m128i lfByte = _mm_set1_epi8('\n');
        const __m128i crByte = _mm_set1_epi8('\r');
        const __m128i contLimit = _mm_set1_epi8(char(0xC0)); // signed: 0x80..0xBF lie below it
        const __m128i fourFloor = _mm_set1_epi8(char(0xEF)); // signed: 0xF0..0xFF lie above it
        const __m128i zero = _mm_setzero_si128();
        // (The byte after each is read too, for CR LF: the last sixteen
        // bytes are left to the loop below.)
        while (i + 17 <= n) {
            __m128i lf = zero, cr = zero, cont = zero, four = zero, crlf = zero;
            const qsizetype stop = std::min<qsizetype>(n - 16, i + 16 * 255);
            for (; i < stop; i += 16) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
                const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i + 1));
                lf = _mm_add_epi8(lf, _mm_cmpeq_epi8(x, lfByte));
                const __m128i isCr = _mm_cmpeq_epi8(x, crByte);
                cr = _mm_add_epi8(cr, isCr);
                crlf = _mm_add_epi8(crlf, _mm_and_si128(isCr, _mm_cmpeq_epi8(next, lfByte)));
                const int h = _mm_movemask_epi8(x);
                if (h) {
                    highMask |= h;
                    cont = _mm_add_epi8(cont, _mm_cmplt_epi8(x, contLimit));
                    four = _mm_add_epi8(four, _mm_and_si128(_mm_cmpgt_epi8(x, fourFloor), _mm_cmplt_epi8(x, zero)));
                }
            }
            const __m128i lanes[5] = {lf, cr, cont, four, crlf};
            for (int k = 0; k < 5; ++k) {
                // Each lane holds minus its count: 256 - lane summed.
                const __m128i negated = _mm_sub_epi8(zero, lanes[k]);
                const __m128i s2 = _mm_sad_epu8(negated, zero);
                sums[k] += _mm_cvtsi128_si32(s2) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(s2, s2));
            }
        }
        lfLanes.total = sums[0];
        crLanes.total = sums[1];
        contLanes.total = sums[2];
        fourLanes.total = sums[3];
        crlfBefore = sums[4];
        crlfEnd = i;
        high = highMask ? Highs : 0;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        const quint64 x = load64(d + i);
        lfLanes.add(equalBytes(x, '\n'));
        crLanes.add(equalBytes(x, '\r'));
        const quint64 h = x & Highs;
        if (h) {
            high |= h;
            contLanes.add(h & ~(x << 1));
            fourLanes.add(x & (x << 1) & (x << 2) & (x << 3) & Highs);
        }
    }
    qint64 lf = lfLanes.sum(), cr = crLanes.sum(), cont = contLanes.sum(), four = fourLanes.sum();
    bool ascii = high == 0;
    for (; i < n; ++i) {
        const unsigned char b = d[i];
        lf += b == '\n';
        cr += b == '\r';
        if (b >= 0x80) {
            ascii = false;
            cont += (b & 0xC0) == 0x80;
            four += b >= 0xF0;
        }
    }
    bool invalid = false;
    if (encoding == Encoding::Utf8 && !ascii && !validUtf8(d, n)) {
        invalid = true;
        encoding = Encoding::Windows1251;
    }
    const qint64 crlf = cr ? crlfBefore + countCrLf(d + crlfEnd, n - crlfEnd) : 0;
    const qint64 separators = encoding == Encoding::Utf8 && !ascii ? countUtf8Separators(d, n) : 0;
    c.chars = (encoding == Encoding::Utf8 ? n - cont + four : n) - crlf;
    c.breaks = lf + cr - crlf + separators;
    c.flags = encodingBits(encoding) | (cr ? 0 : NoCr) | (separators ? 0 : NoSeparator) | (ascii ? Ascii : 0)
        | (invalid ? Invalid : 0);
    return c;
}

// Whether the bytes [0, pos) and [pos, size) of d may be decoded apart: not
// inside a character, a surrogate pair or a CR LF pair. At pos == size the
// bytes that follow are unknown unless `final`.
bool safeCut(const char *d, qsizetype size, qsizetype pos, Encoding encoding, bool final)
{
    if (pos <= 0)
        return true;
    if (isUtf16(encoding)) {
        if (pos % 2)
            return false;
        const bool be = encoding == Encoding::Utf16BE;
        const char16_t before = unitAt(d + pos - 2, be);
        if (pos + 2 > size)
            return pos == size && (final || (before != u'\r' && !QChar::isHighSurrogate(before)));
        const char16_t after = unitAt(d + pos, be);
        return !(before == u'\r' && after == u'\n')
            && !(QChar::isHighSurrogate(before) && QChar::isLowSurrogate(after));
    }
    if (pos >= size) {
        if (final)
            return true;
        if (d[size - 1] == '\r')
            return false;
        if (encoding == Encoding::Utf8) {
            // The last character whole?
            qsizetype lead = size - 1;
            while (lead > 0 && size - lead < 4 && (d[lead] & 0xC0) == 0x80)
                --lead;
            const unsigned char b = d[lead];
            const qsizetype need = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return size - lead >= need;
        }
        return true;
    }
    if (d[pos - 1] == '\r' && d[pos] == '\n')
        return false;
    if (encoding == Encoding::Utf8 && (d[pos] & 0xC0) == 0x80) {
        // Inside a sequence, unless this is a run of stray continuation bytes.
        for (qsizetype k = pos - 1; k >= 0 && pos - k <= 3; --k) {
            if ((d[k] & 0xC0) != 0x80)
                return static_cast<unsigned char>(d[k]) < 0xC0;
        }
        return true;
    }
    return true;
}

// Cuts [from, to) of d into chunks and counts them. Unless `final`, bytes at
// the end that may belong with what follows are left out: *end tells where
// the chunks stop.
void cutChunks(const char *d, qsizetype from, qsizetype to, Encoding encoding, bool final,
               std::vector<TextBuffer::Chunk> &chunks, qsizetype *end)
{
    // Where the certain part ends.
    qsizetype e = to;
    if (!final) {
        const char *base = d + from;
        const qsizetype size = to - from;
        qsizetype cut = size;
        while (cut > 0 && !safeCut(base, size, cut, encoding, false)) {
            if (--cut < size - 8) {
                cut = size; // stray bytes: nothing that a following part could complete
                break;
            }
        }
        e = from + cut;
    }
    *end = e;
    const size_t first = chunks.size();
    qsizetype p = from;
    while (p < e) {
        qsizetype q = p + ChunkBytes;
        if (q >= e) {
            q = e;
        } else {
            if (isUtf16(encoding) && (q - from) % 2)
                ++q;
            // The first safe cut from q on; the end of the certain part is
            // always one. Stray bytes with no cut near are cut where they are.
            const qsizetype limit = qMin(e, q + 8);
            qsizetype r = q;
            while (r < limit && !safeCut(d + from, e - from, r - from, encoding, true))
                r += isUtf16(encoding) ? 2 : 1;
            q = r < limit || r == e ? r : qMin(q, e);
        }
        chunks.push_back(TextBuffer::Chunk{p, qint32(q - p), 0, 0, 0});
        p = q;
    }
    // The chunks are counted apart from each other: a large part on two
    // threads.
    auto count = [&](size_t a, size_t b) {
        for (size_t i = a; i < b; ++i) {
            TextBuffer::Chunk &c = chunks[i];
            const Counts counts = countBytes(d + c.offset, c.length, encoding);
            c.chars = qint32(counts.chars);
            c.breaks = qint32(counts.breaks);
            c.flags = counts.flags;
        }
    };
    const size_t n = chunks.size() - first;
    if (n >= 16 && std::thread::hardware_concurrency() > 1) {
        const size_t half = first + n / 2;
        std::thread other(count, half, chunks.size());
        count(first, half);
        other.join();
    } else {
        count(first, chunks.size());
    }
}

// --- finding the n-th line break ----------------------------------------------

// The bits set in a 16-bit mask (without the processor's popcount, which the
// baseline instruction set lacks: the compiler would call a function).
inline int bits16(unsigned m)
{
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0F0Fu;
    return int((m + (m >> 8)) & 0x1Fu);
}

// Where the k-th '\n' of text ends (k >= 1; the text's end when it has fewer).
// Sixteen bytes are passed at a time while the break lies further on.
// The search may start after an earlier break: at unit `start`, with `seen`
// breaks before it.
qsizetype afterNthLineFeed(QStringView text, qint64 k, qsizetype start = 0, qint64 seen = 0)
{
    const char16_t *t = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = start;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi16(short(u'\n'));
    for (; i + 8 <= n; i += 8) {
        unsigned m =
            unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + i)), lf)));
        const int count = bits16(m) / 2;
        if (seen + count < k) {
            seen += count;
            continue;
        }
        for (; m; m &= m - 1) {
            const int bit = __builtin_ctz(m);
            m &= m - 1; // each unit takes two bits
            if (++seen == k)
                return i + bit / 2 + 1;
        }
    }
#endif
    for (; i < n; ++i)
        if (t[i] == u'\n' && ++seen == k)
            return i + 1;
    return n;
}

// Where the k-th break of one-byte text ends, its breaks LF, CR and CR LF
// (one break): the byte offset, and the CR LF pairs before it.
// The search may start after an earlier break: at byte `start`, with `seen`
// breaks and `pairs` pairs before it.
std::pair<qsizetype, qint64> afterNthByteBreak(const char *d, qsizetype n, qint64 k, qsizetype start = 0,
                                               qint64 seen = 0, qint64 pairs = 0)
{
    // The break at j, if any: false when the byte is the LF of a CR LF.
    auto visit = [&](qsizetype j, qsizetype *end) {
        if (d[j] == '\n') {
            if (j > 0 && d[j - 1] == '\r') {
                ++pairs;
                return false;
            }
            *end = j + 1;
        } else {
            *end = j + 1;
            if (j + 1 < n && d[j + 1] == '\n') {
                // Its LF is counted as a pair when reached; this break ends after it.
                *end = j + 2;
            }
        }
        return ++seen == k;
    };
    qsizetype i = start, end = n;
#ifdef __SSE2__
    const __m128i lfByte = _mm_set1_epi8('\n');
    const __m128i crByte = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        const unsigned lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lfByte)));
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, crByte)));
        // The breaks that begin in these sixteen: every LF and CR, but the
        // LF of a CR LF pair (whose CR may end the sixteen before).
        const bool pairAcross = (lfs & 1) && i > 0 && d[i - 1] == '\r';
        const int pairCount = bits16(crs & (lfs >> 1)) + (pairAcross ? 1 : 0);
        const int count = bits16(lfs) + bits16(crs) - pairCount;
        if (seen + count < k) {
            seen += count;
            pairs += pairCount;
            continue;
        }
        for (unsigned m = lfs | crs; m; m &= m - 1) {
            if (visit(i + __builtin_ctz(m), &end))
                return {end, pairs + (end - i - __builtin_ctz(m) == 2 ? 1 : 0)};
        }
    }
#endif
    for (; i < n; ++i) {
        if ((d[i] == '\n' || d[i] == '\r') && visit(i, &end))
            return {end, pairs + (end - i == 2 ? 1 : 0)};
    }
    return {n, pairs};
}

// --- the tree -----------------------------------------------------------------

struct Piece {
    qint64 offset = 0; // bytes into the source, or units into the add block
    qint32 source = 0;
    qint32 length = 0; // bytes, or units
    qint32 chars = 0;
    qint32 breaks = 0;
    quint8 flags = 0;

    bool added() const { return flags & Added; }
    Encoding encoding() const { return encodingOf(flags); }
    // One byte (two in UTF-16) per character.
    bool simple() const
    {
        return (flags & Added) || ((flags & NoCr) && (encoding() != Encoding::Utf8 || (flags & Ascii)));
    }
};

struct Node {
    Piece piece;
    qint32 left = -1;
    qint32 right = -1;
    quint32 priority = 0;
    qint64 chars = 0;
    qint64 breaks = 0;
    qint64 bytes = 0;
};

// Where a number of characters from the start of a piece ends.
struct Walk {
    qint64 byte = 0;         // bytes (units for added text) passed
    qint64 breaks = 0;       // breaks passed
    bool insidePair = false; // between the halves of a four-byte UTF-8 sequence at `byte`
};

// One edit as undo and redo replay it.
struct Edit {
    qint64 position = 0;
    qint64 removedChars = 0;
    qint64 addedChars = 0;
    std::vector<Piece> removed;
    std::vector<Piece> added;
};

struct Step {
    std::vector<Edit> edits;
    qint64 lengthBefore = 0;
    qint64 lengthAfter = 0;
    qint64 start = 0; // the text before it is the same before and after the step
    qint64 tail = 0;  // and so are this many characters at the end
};

} // namespace

struct TextBuffer::Impl {
    TextBuffer *q = nullptr;

    PlainText::Format format = PlainText::systemDefault();     // written in
    PlainText::Format readFormat = PlainText::systemDefault(); // the bytes read in
    std::vector<QByteArray> sources;
    std::vector<QByteArray> parts; // the parts as given, in order (they share the sources' bytes)
    std::vector<QString> addBlocks;

    std::vector<Node> nodes;
    std::vector<qint32> freeNodes;
    qint32 root = -1;
    quint64 random = 0x9E3779B97F4A7C15ULL;

    // Where the last walk through bytes with CRs or multi-byte characters
    // ended: the lines of a screen are looked up one after another, and the
    // next walk in the same bytes goes on from there.
    struct WalkMemo {
        const char *data = nullptr;
        Encoding encoding = Encoding::Utf8;
        qint64 chars = 0;
        Walk walk;
    };
    mutable WalkMemo lastWalk;
    // The same for the last line break found in such bytes: the k-th ends at
    // `byte`, after `pairs` CR LF pairs and `units` UTF-16 units.
    struct BreakMemo {
        const char *data = nullptr;
        Encoding encoding = Encoding::Utf8;
        qint64 k = 0;
        qsizetype byte = 0;
        qint64 pairs = 0;
        qint64 units = 0;
        bool added = false; // in added text: `byte` counts units
    };
    mutable BreakMemo lastBreak;

    // Loading.
    bool complete = true;
    bool atStart = false; // the file's mark, if any, not yet passed
    QByteArray pending;   // bytes of the file not yet in the text
    qint64 invalidChunks = 0;
    bool edited = false;

    // Undo.
    std::vector<Step> steps;
    qsizetype applied = 0;
    qsizetype clean = 0; // -1: the clean state cannot come back
    int groupDepth = 0;
    bool groupOpen = false;
    // The run the top step is open to (see TextBuffer::Merge): its kind and
    // where the next edit of the run must be (typing: where the next
    // insert goes; Backspace: where the next removal ends; Delete: where it
    // starts).
    TextBuffer::Merge runKind = TextBuffer::Merge::None;
    qint64 runAt = -1;

    // --- nodes ----------------------------------------------------------------

    quint32 nextPriority()
    {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return quint32(random >> 16);
    }

    qint64 chars(qint32 t) const { return t < 0 ? 0 : nodes[t].chars; }
    qint64 breaks(qint32 t) const { return t < 0 ? 0 : nodes[t].breaks; }
    qint64 byteCount(qint32 t) const { return t < 0 ? 0 : nodes[t].bytes; }

    static qint64 bytesOf(const Piece &p) { return p.added() ? 2 * qint64(p.length) : p.length; }

    qint32 newNode(const Piece &p)
    {
        qint32 t;
        if (!freeNodes.empty()) {
            t = freeNodes.back();
            freeNodes.pop_back();
        } else {
            t = qint32(nodes.size());
            nodes.emplace_back();
        }
        Node &n = nodes[t];
        n.piece = p;
        n.left = n.right = -1;
        n.priority = nextPriority();
        n.chars = p.chars;
        n.breaks = p.breaks;
        n.bytes = bytesOf(p);
        return t;
    }

    void update(qint32 t)
    {
        Node &n = nodes[t];
        n.chars = n.piece.chars + chars(n.left) + chars(n.right);
        n.breaks = n.piece.breaks + breaks(n.left) + breaks(n.right);
        n.bytes = bytesOf(n.piece) + byteCount(n.left) + byteCount(n.right);
    }

    qint32 merge(qint32 a, qint32 b)
    {
        if (a < 0)
            return b;
        if (b < 0)
            return a;
        if (nodes[a].priority > nodes[b].priority) {
            const qint32 r = merge(nodes[a].right, b);
            nodes[a].right = r;
            update(a);
            return a;
        }
        const qint32 l = merge(a, nodes[b].left);
        nodes[b].left = l;
        update(b);
        return b;
    }

    // A tree of the pieces in order, in linear time: each new node goes on
    // the right edge, above the nodes there of lower priority.
    qint32 build(const std::vector<Piece> &pieces)
    {
        std::vector<qint32> edge;
        for (const Piece &p : pieces) {
            if (p.length <= 0)
                continue;
            const qint32 t = newNode(p);
            qint32 below = -1;
            while (!edge.empty() && nodes[edge.back()].priority < nodes[t].priority) {
                below = edge.back();
                edge.pop_back();
            }
            nodes[t].left = below;
            if (!edge.empty())
                nodes[edge.back()].right = t;
            edge.push_back(t);
        }
        if (edge.empty())
            return -1;
        sum(edge.front());
        return edge.front();
    }

    // Lowers the priorities of t's subtree to at most `priority` (the order
    // among them stays a heap order).
    void capPriority(qint32 t, quint32 priority)
    {
        if (t < 0)
            return;
        nodes[t].priority = qMin(nodes[t].priority, priority);
        capPriority(nodes[t].left, priority);
        capPriority(nodes[t].right, priority);
    }

    // Sets the counts of t's subtree from its pieces.
    void sum(qint32 t)
    {
        if (t < 0)
            return;
        sum(nodes[t].left);
        sum(nodes[t].right);
        update(t);
    }

    // Splits t into the first `pos` characters and the rest; a piece across
    // the cut is cut in two.
    void split(qint32 t, qint64 pos, qint32 &a, qint32 &b)
    {
        if (t < 0) {
            a = b = -1;
            return;
        }
        const qint64 lc = chars(nodes[t].left);
        const qint64 pc = nodes[t].piece.chars;
        if (pos <= lc) {
            qint32 l, r;
            split(nodes[t].left, pos, l, r);
            nodes[t].left = r;
            update(t);
            a = l;
            b = t;
        } else if (pos >= lc + pc) {
            qint32 l, r;
            split(nodes[t].right, pos - lc - pc, l, r);
            nodes[t].right = l;
            update(t);
            a = t;
            b = r;
        } else {
            std::vector<Piece> before, after;
            cutPiece(nodes[t].piece, pos - lc, before, after);
            const qint32 l = nodes[t].left, r = nodes[t].right;
            const quint32 priority = nodes[t].priority;
            freeNodes.push_back(t);
            // The parts take no higher place than the node they replace:
            // the caller hangs them where it was.
            const qint32 first = build(before);
            capPriority(first, priority);
            a = merge(l, first);
            const qint32 second = build(after);
            capPriority(second, priority);
            b = merge(second, r);
        }
    }

    void collect(qint32 t, std::vector<Piece> &out) const
    {
        if (t < 0)
            return;
        collect(nodes[t].left, out);
        out.push_back(nodes[t].piece);
        collect(nodes[t].right, out);
    }

    void release(qint32 t)
    {
        if (t < 0)
            return;
        release(nodes[t].left);
        release(nodes[t].right);
        freeNodes.push_back(t);
    }

    // Calls f(piece, start) for every piece that ends after `from`, in order,
    // while f returns true.
    template<typename F>
    bool visit(qint32 t, qint64 base, qint64 from, F &f) const
    {
        while (t >= 0) {
            const Node &n = nodes[t];
            const qint64 lc = chars(n.left);
            if (from < base + lc && !visit(n.left, base, from, f))
                return false;
            const qint64 start = base + lc;
            if (start + n.piece.chars > from && !f(n.piece, start))
                return false;
            base = start + n.piece.chars;
            t = n.right;
        }
        return true;
    }

    template<typename F>
    void forEachPiece(qint64 from, F &&f) const
    {
        visit(root, 0, from, f);
    }

    // Extends the last piece of t by p when p's text follows it in the add
    // buffer (typing at one place).
    bool extendLast(qint32 t, const Piece &p)
    {
        if (t < 0)
            return false;
        if (nodes[t].right >= 0) {
            if (!extendLast(nodes[t].right, p))
                return false;
            update(t);
            return true;
        }
        Piece &last = nodes[t].piece;
        // Only added text joins added text: a piece of the file's bytes may
        // have the same source number and follow on by offset, but lies in
        // another store.
        if (!last.added() || !p.added() || last.source != p.source || last.offset + last.length != p.offset
            || qint64(last.length) + p.length > AddBlockUnits)
            return false;
        last.length += p.length;
        last.chars += p.chars;
        last.breaks += p.breaks;
        update(t);
        return true;
    }

    // --- inside a piece ---------------------------------------------------------

    const char *data(const Piece &p) const { return sources[p.source].constData() + p.offset; }
    QStringView addedText(const Piece &p) const { return QStringView(addBlocks[p.source]).sliced(p.offset, p.length); }

    // Where `target` characters from the start of p end (0 <= target <= chars).
    Walk walk(const Piece &p, qint64 target) const
    {
        Walk w;
        if (target <= 0)
            return w;
        if (target >= p.chars) {
            w.byte = p.length;
            w.breaks = p.breaks;
            return w;
        }
        if (p.added()) {
            w.byte = target;
            w.breaks = addedText(p).first(target).count(u'\n');
            return w;
        }
        const char *d = data(p);
        const qsizetype n = p.length;
        const Encoding e = p.encoding();
        if (isUtf16(e)) {
            const bool be = e == Encoding::Utf16BE;
            qsizetype i = 0;
            qint64 c = 0;
            const qsizetype units = n / 2;
            while (c < target && i < units) {
                const char16_t u = unitAt(d + 2 * i, be);
                if (u == u'\n' || u == LineSeparator || u == ParagraphSeparator) {
                    ++w.breaks;
                } else if (u == u'\r') {
                    ++w.breaks;
                    if (i + 1 < units && unitAt(d + 2 * i + 2, be) == u'\n')
                        ++i;
                }
                ++i;
                ++c;
            }
            w.byte = qMin<qint64>(2 * i, n);
            return w;
        }
        if (p.simple()) {
            w.byte = target;
            w.breaks = countByte(d, target, '\n');
            return w;
        }
        const bool utf8 = e == Encoding::Utf8;
        const char *end = d + n;
        qsizetype i = 0;
        qint64 c = 0;
        if (lastWalk.data == d && lastWalk.encoding == e && lastWalk.chars <= target && lastWalk.walk.byte <= n) {
            i = lastWalk.walk.byte;
            c = lastWalk.chars;
            w.breaks = lastWalk.walk.breaks;
        }
        while (c < target && i < n) {
            if (c + 8 <= target && i + 8 <= n) {
                const quint64 x = load64(d + i);
                if (!(x & Highs) && !equalBytes(x, '\r')) {
                    w.breaks += highBits(equalBytes(x, '\n'));
                    i += 8;
                    c += 8;
                    continue;
                }
            }
            const unsigned char b = d[i];
            if (b < 0x80 || !utf8) {
                if (b == '\n') {
                    ++w.breaks;
                } else if (b == '\r') {
                    ++w.breaks;
                    if (i + 1 < n && d[i + 1] == '\n')
                        ++i;
                }
                ++i;
                ++c;
            } else if (b >= 0xF0) {
                if (c + 1 == target) {
                    w.byte = i;
                    w.insidePair = true;
                    return w;
                }
                i += 4;
                c += 2;
            } else if (b >= 0xE0) {
                w.breaks += isUtf8Separator(d + i, end);
                i += 3;
                ++c;
            } else {
                i += 2;
                ++c;
            }
        }
        w.byte = qMin<qsizetype>(i, n);
        lastWalk = WalkMemo{d, e, c, w};
        return w;
    }

    // The characters of p up to the end of its k-th break (1 <= k <= breaks).
    qint64 afterBreak(const Piece &p, qint64 k) const
    {
        if (p.added()) {
            const QStringView text = addedText(p);
            const char *key = reinterpret_cast<const char *>(text.utf16());
            BreakMemo from;
            if (lastBreak.data == key && lastBreak.added && lastBreak.k <= k && lastBreak.byte <= text.size()) {
                if (lastBreak.k == k)
                    return lastBreak.byte;
                from = lastBreak;
            }
            const qsizetype end = afterNthLineFeed(text, k, from.byte, from.k);
            lastBreak = BreakMemo{key, Encoding::Utf8, k, end, 0, end, true};
            return end;
        }
        const char *d = data(p);
        const qsizetype n = p.length;
        const Encoding e = p.encoding();
        if (!isUtf16(e) && (e != Encoding::Utf8 || (p.flags & NoSeparator))) {
            // Lines are mostly looked up one after another: go on from the
            // last break found in these bytes when it lies before.
            BreakMemo from;
            if (lastBreak.data == d && !lastBreak.added && lastBreak.encoding == e && lastBreak.k <= k
                && lastBreak.byte <= n) {
                if (lastBreak.k == k)
                    return lastBreak.units - lastBreak.pairs;
                from = lastBreak;
            }
            const auto [bytes, pairs] = afterNthByteBreak(d, n, k, from.byte, from.k, from.pairs);
            const bool multiByte = e == Encoding::Utf8 && !(p.flags & Ascii);
            const qint64 units =
                from.units + (multiByte ? utf8Units(d + from.byte, bytes - from.byte) : bytes - from.byte);
            lastBreak = BreakMemo{d, e, k, bytes, pairs, units};
            return units - pairs;
        }
        // The general case: character by character.
        qint64 c = 0, seen = 0;
        if (isUtf16(e)) {
            const bool be = e == Encoding::Utf16BE;
            const qsizetype units = n / 2;
            for (qsizetype i = 0; i < units; ++i, ++c) {
                const char16_t u = unitAt(d + 2 * i, be);
                if (u == u'\r' && i + 1 < units && unitAt(d + 2 * i + 2, be) == u'\n')
                    ++i;
                if (u == u'\n' || u == u'\r' || u == LineSeparator || u == ParagraphSeparator) {
                    if (++seen == k)
                        return c + 1;
                }
            }
            return p.chars;
        }
        const bool utf8 = e == Encoding::Utf8;
        const char *end = d + n;
        for (qsizetype i = 0; i < n;) {
            const unsigned char b = d[i];
            bool isBreak = false;
            if (b < 0x80 || !utf8) {
                isBreak = b == '\n' || b == '\r';
                if (b == '\r' && i + 1 < n && d[i + 1] == '\n')
                    ++i;
                ++i;
                ++c;
            } else if (b >= 0xF0) {
                i += 4;
                c += 2;
            } else if (b >= 0xE0) {
                isBreak = isUtf8Separator(d + i, end);
                i += 3;
                ++c;
            } else {
                i += 2;
                ++c;
            }
            if (isBreak && ++seen == k)
                return c;
        }
        return p.chars;
    }

    Piece subPiece(const Piece &p, qint64 fromByte, qint64 toByte) const
    {
        Piece s = p;
        s.offset = p.offset + fromByte;
        s.length = qint32(toByte - fromByte);
        if (p.added()) {
            s.chars = s.length;
            s.breaks = qint32(addedText(s).count(u'\n'));
        } else {
            const Counts c = countBytes(data(s), s.length, p.encoding());
            s.chars = qint32(c.chars);
            s.breaks = qint32(c.breaks);
        }
        return s;
    }

    // Cuts p after `offset` characters (0 < offset < chars). A cut between
    // the halves of a four-byte UTF-8 character turns that character into
    // added text, whose halves may then be parted.
    void cutPiece(const Piece &p, qint64 offset, std::vector<Piece> &before, std::vector<Piece> &after)
    {
        const Walk w = walk(p, offset);
        if (!w.insidePair) {
            Piece a = p, b = p;
            a.length = qint32(w.byte);
            a.chars = qint32(offset);
            a.breaks = qint32(w.breaks);
            b.offset = p.offset + w.byte;
            b.length = p.length - a.length;
            b.chars = p.chars - a.chars;
            b.breaks = p.breaks - a.breaks;
            before.push_back(a);
            after.push_back(b);
            return;
        }
        QString pair;
        PlainText::decodeBody(QByteArrayView(data(p) + w.byte, 4), Encoding::Utf8, pair);
        const std::vector<Piece> halves = addText(pair);
        Piece high = halves.front();
        high.length = high.chars = 1;
        Piece low = high;
        low.offset += 1;
        if (w.byte > 0)
            before.push_back(subPiece(p, 0, w.byte));
        before.push_back(high);
        after.push_back(low);
        if (w.byte + 4 < p.length)
            after.push_back(subPiece(p, w.byte + 4, p.length));
    }

    // Appends the characters [from, to) of p to out.
    void appendText(const Piece &p, qint64 from, qint64 to, QString &out) const
    {
        if (from >= to)
            return;
        if (p.added()) {
            out.append(addedText(p).sliced(from, to - from));
            return;
        }
        qint64 fromByte = 0, toByte = p.length;
        bool dropFirst = false, dropLast = false;
        if (from > 0) {
            const Walk w = walk(p, from);
            fromByte = w.byte;
            dropFirst = w.insidePair;
        }
        if (to < p.chars) {
            const Walk w = walk(p, to);
            toByte = w.byte + (w.insidePair ? 4 : 0);
            dropLast = w.insidePair;
        }
        const qsizetype start = out.size();
        PlainText::decodeBody(QByteArrayView(data(p) + fromByte, toByte - fromByte), p.encoding(), out);
        if (dropLast)
            out.chop(1);
        if (dropFirst)
            out.remove(start, 1);
    }

    void textInto(qint64 position, qint64 length, QString &out) const
    {
        out.truncate(0);
        const qint64 end = position + length;
        forEachPiece(position, [&](const Piece &p, qint64 start) {
            appendText(p, qMax<qint64>(position - start, 0), qMin<qint64>(end - start, p.chars), out);
            return start + p.chars < end;
        });
    }

    // --- added text -----------------------------------------------------------

    // Appends text to the add buffer, each break as '\n', and gives its pieces.
    std::vector<Piece> addText(QStringView given)
    {
        QString converted;
        QStringView text = given;
        if (given.contains(u'\r') || given.contains(QChar(LineSeparator)) || given.contains(QChar(ParagraphSeparator))) {
            converted = PlainText::withLineFeeds(given.toString());
            text = converted;
        }
        std::vector<Piece> pieces;
        qsizetype i = 0;
        while (i < text.size()) {
            const bool pairNext = i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate();
            if (addBlocks.empty() || addBlocks.back().size() >= AddBlockUnits - (pairNext ? 1 : 0)) {
                addBlocks.emplace_back();
                addBlocks.back().reserve(AddBlockUnits);
            }
            QString &block = addBlocks.back();
            const qsizetype room = AddBlockUnits - block.size();
            Piece p;
            p.flags = Added | NoCr | NoSeparator;
            p.source = qint32(addBlocks.size() - 1);
            p.offset = block.size();
            qsizetype taken = 0;
            while (i < text.size() && taken < room) {
                const char16_t c = text[i].unicode();
                ++i;
                // Keep a surrogate pair in one piece.
                if (QChar::isHighSurrogate(c) && taken + 1 == room && i < text.size() && text[i].isLowSurrogate()) {
                    --i;
                    break;
                }
                block.append(QChar(c));
                ++taken;
                p.breaks += c == u'\n';
            }
            p.length = p.chars = qint32(taken);
            if (taken > 0)
                pieces.push_back(p);
        }
        return pieces;
    }

    // --- editing ----------------------------------------------------------------

    // Replaces `remove` characters at pos by `insert`; the removed pieces go
    // to *removed when given.
    void apply(qint64 pos, qint64 remove, const std::vector<Piece> &insert, std::vector<Piece> *removed)
    {
        qint32 a, b, m, c;
        split(root, pos, a, b);
        if (remove > 0) {
            split(b, remove, m, c);
            if (removed)
                collect(m, *removed);
            release(m);
        } else {
            c = b;
        }
        if (insert.size() == 1 && extendLast(a, insert.front()))
            root = merge(a, c);
        else
            root = merge(merge(a, build(insert)), c);
    }

    // Whether an edit of kind `merge` continues the open run.
    bool continuesRun(const Edit &e, TextBuffer::Merge merge) const
    {
        using M = TextBuffer::Merge;
        if (merge == M::None || merge != runKind || groupDepth > 0 || steps.empty()
            || applied != qsizetype(steps.size()))
            return false;
        switch (merge) {
        case M::Typing:
            return e.removedChars == 0 && e.position == runAt;
        case M::Backspace:
            return e.addedChars == 0 && e.position + e.removedChars == runAt;
        case M::Delete:
            return e.addedChars == 0 && e.position == runAt;
        case M::None:
            break;
        }
        return false;
    }

    static void appendPieces(std::vector<Piece> &to, const std::vector<Piece> &from)
    {
        for (const Piece &p : from) {
            if (!to.empty()) {
                Piece &last = to.back();
                // Typed characters lie one after another in the add block:
                // a run keeps them as one piece.
                if (last.added() && p.added() && last.source == p.source && last.offset + last.length == p.offset
                    && qint64(last.length) + p.length <= AddBlockUnits) {
                    last.length += p.length;
                    last.chars += p.chars;
                    last.breaks += p.breaks;
                    continue;
                }
            }
            to.push_back(p);
        }
    }

    // Adds an edit of a run to the step's last edit when they make one
    // replacement together; false when they do not.
    static bool joinEdit(Edit &last, Edit &e, TextBuffer::Merge merge)
    {
        using M = TextBuffer::Merge;
        if (merge == M::Typing && e.removedChars == 0 && e.position == last.position + last.addedChars) {
            appendPieces(last.added, e.added);
            last.addedChars += e.addedChars;
            return true;
        }
        if (last.addedChars != 0 || e.addedChars != 0)
            return false;
        if (merge == M::Backspace && e.position + e.removedChars == last.position) {
            appendPieces(e.removed, last.removed);
            last.removed = std::move(e.removed);
            last.position = e.position;
            last.removedChars += e.removedChars;
            return true;
        }
        if (merge == M::Delete && e.position == last.position) {
            appendPieces(last.removed, e.removed);
            last.removedChars += e.removedChars;
            return true;
        }
        return false;
    }

    void closeRun()
    {
        runKind = TextBuffer::Merge::None;
        runAt = -1;
    }

    void record(Edit &&edit, qint64 lengthBefore, qint64 lengthAfter, TextBuffer::Merge merge = TextBuffer::Merge::None)
    {
        edited = true;
        const bool joins = continuesRun(edit, merge);
        if (!groupOpen && !joins) {
            if (clean > applied)
                clean = -1;
            steps.resize(applied);
            steps.emplace_back();
            ++applied;
            Step &s = steps.back();
            s.lengthBefore = lengthBefore;
            s.start = edit.position;
            s.tail = lengthBefore - edit.position - edit.removedChars;
            groupOpen = groupDepth > 0;
        }
        Step &s = steps.back();
        s.start = qMin(s.start, edit.position);
        s.tail = qMin(s.tail, lengthBefore - edit.position - edit.removedChars);
        s.lengthAfter = lengthAfter;
        if (merge != TextBuffer::Merge::None && groupDepth == 0) {
            runKind = merge;
            runAt = merge == TextBuffer::Merge::Typing ? edit.position + edit.addedChars : edit.position;
        } else {
            closeRun();
        }
        if (joins && !s.edits.empty() && joinEdit(s.edits.back(), edit, merge))
            return;
        s.edits.push_back(std::move(edit));
    }

    // Whether `pos` lies between the two halves of a surrogate pair.
    bool splitsPair(qint64 pos) const
    {
        if (pos <= 0 || pos >= chars(root))
            return false;
        bool result = false;
        bool atEnd = false; // pos - 1 is the last character of a piece
        QString one;
        forEachPiece(pos - 1, [&](const Piece &p, qint64 start) {
            const bool mayHold = p.added() || isUtf16(p.encoding())
                || (p.encoding() == Encoding::Utf8 && !(p.flags & Ascii));
            if (atEnd) {
                if (mayHold) {
                    one.truncate(0);
                    appendText(p, 0, 1, one);
                    result = !one.isEmpty() && one.front().isLowSurrogate();
                }
                return false;
            }
            if (!mayHold)
                return false;
            const qint64 offset = pos - start;
            if (offset < p.chars) {
                if (p.added()) {
                    const QStringView t = addedText(p);
                    result = t[offset - 1].isHighSurrogate() && t[offset].isLowSurrogate();
                } else if (p.encoding() == Encoding::Utf8) {
                    result = walk(p, offset).insidePair;
                } else {
                    const Walk w = walk(p, offset);
                    const bool be = p.encoding() == Encoding::Utf16BE;
                    result = w.byte >= 2 && w.byte + 2 <= p.length
                        && QChar::isHighSurrogate(unitAt(data(p) + w.byte - 2, be))
                        && QChar::isLowSurrogate(unitAt(data(p) + w.byte, be));
                }
                return false;
            }
            one.truncate(0);
            appendText(p, p.chars - 1, p.chars, one);
            atEnd = !one.isEmpty() && one.front().isHighSurrogate();
            return atEnd;
        });
        return result;
    }

    // Widens [pos, pos + remove) so that it parts no surrogate pair; an
    // insertion inside a pair goes before it.
    void wholeCharacters(qint64 &pos, qint64 &remove) const
    {
        if (splitsPair(pos)) {
            --pos;
            if (remove > 0)
                ++remove;
        }
        if (remove > 0 && splitsPair(pos + remove))
            ++remove;
    }

    void edit(qint64 pos, qint64 remove, QStringView text, TextBuffer::Merge merge = TextBuffer::Merge::None)
    {
        const qint64 length = chars(root);
        pos = qBound<qint64>(0, pos, length);
        remove = qBound<qint64>(0, remove, length - pos);
        wholeCharacters(pos, remove);
        if (remove == 0 && text.isEmpty())
            return;
        Edit e;
        e.position = pos;
        e.removedChars = remove;
        e.added = addText(text);
        for (const Piece &p : e.added)
            e.addedChars += p.chars;
        apply(pos, remove, e.added, &e.removed);
        const qint64 added = e.addedChars;
        record(std::move(e), length, chars(root), merge);
        Q_EMIT q->contentsChange(pos, remove, added);
    }

    // The ranges are checked by the caller (ascending, apart, inside).
    void editEach(const std::vector<std::pair<qint64, qint64>> &ranges, QStringView text)
    {
        const qint64 total = chars(root);
        const qint64 from = ranges.front().first;
        const qint64 to = ranges.back().first + ranges.back().second;
        const std::vector<Piece> added = addText(text);
        qint64 addedChars = 0;
        for (const Piece &p : added)
            addedChars += p.chars;
        qint32 left, rest, middle, right;
        split(root, from, left, rest);
        split(rest, to - from, middle, right);
        // The pieces of the span, to be taken in order: the next on top.
        std::vector<Piece> queue;
        collect(middle, queue);
        release(middle);
        std::reverse(queue.begin(), queue.end());
        qint64 at = from;
        std::vector<Piece> before, after;
        auto take = [&](qint64 upTo, std::vector<Piece> &out) {
            while (at < upTo) {
                const Piece p = queue.back();
                queue.pop_back();
                if (p.chars <= upTo - at) {
                    out.push_back(p);
                    at += p.chars;
                    continue;
                }
                before.clear();
                after.clear();
                cutPiece(p, upTo - at, before, after);
                for (const Piece &b : before) {
                    out.push_back(b);
                    at += b.chars;
                }
                for (auto it = after.rbegin(); it != after.rend(); ++it)
                    queue.push_back(*it);
            }
        };
        std::vector<Piece> span;
        span.reserve(ranges.size() * (added.size() + 2) + queue.size());
        qint64 delta = 0;
        for (const auto &[start, length] : ranges) {
            take(start, span);
            if (length == 0 && addedChars == 0)
                continue;
            Edit e;
            e.position = start + delta;
            e.removedChars = length;
            take(start + length, e.removed);
            e.added = added;
            e.addedChars = addedChars;
            span.insert(span.end(), added.begin(), added.end());
            const qint64 before = total + delta;
            delta += addedChars - length;
            record(std::move(e), before, total + delta);
        }
        root = merge(merge(left, build(span)), right);
        Q_EMIT q->contentsChange(from, to - from, to - from + delta);
    }

    // --- loading ------------------------------------------------------------------

    void clearAll()
    {
        lastWalk = WalkMemo();
        lastBreak = BreakMemo();
        sources.clear();
        parts.clear();
        addBlocks.clear();
        nodes.clear();
        freeNodes.clear();
        root = -1;
        pending.clear();
        invalidChunks = 0;
        edited = false;
        steps.clear();
        applied = 0;
        clean = 0;
        groupOpen = false;
        closeRun();
    }

    void begin(const PlainText::Format &f)
    {
        clearAll();
        format = f;
        readFormat = f;
        complete = false;
        atStart = true;
    }

    void appendChunks(qint32 source, const std::vector<TextBuffer::Chunk> &chunks, size_t first = 0)
    {
        for (size_t i = first; i < chunks.size(); ++i) {
            const TextBuffer::Chunk &c = chunks[i];
            if (c.length == 0)
                continue;
            Piece p;
            p.offset = c.offset;
            p.source = source;
            p.length = c.length;
            p.chars = c.chars;
            p.breaks = c.breaks;
            p.flags = c.flags;
            if (p.flags & Invalid)
                ++invalidChunks;
            root = merge(root, newNode(p));
        }
    }

    // Takes in [from, to) of a source whose cut at `to` is known to be safe.
    void appendRange(qint32 source, qsizetype from, qsizetype to)
    {
        if (atStart && readFormat.bom) {
            const QByteArray mark = PlainText::byteOrderMark(readFormat.encoding);
            if (QByteArrayView(sources[source]).sliced(from, to - from).startsWith(mark))
                from += mark.size();
        }
        atStart = false;
        std::vector<TextBuffer::Chunk> chunks;
        qsizetype end;
        cutChunks(sources[source].constData(), from, to, readFormat.encoding, true, chunks, &end);
        appendChunks(source, chunks);
    }

    qint32 addSource(const QByteArray &bytes)
    {
        sources.push_back(bytes);
        return qint32(sources.size() - 1);
    }

    void appendPart(TextBuffer::Prepared &&prepared)
    {
        parts.push_back(prepared.bytes);
        if (prepared.encoding != readFormat.encoding)
            prepared = TextBuffer::prepare(std::move(prepared.bytes), readFormat);
        takeIn(std::move(prepared));
    }

    void takeIn(TextBuffer::Prepared &&prepared)
    {
        const Encoding encoding = readFormat.encoding;
        if (isUtf16(encoding) && pending.size() % 2) {
            // The part begins inside a unit: it is taken in joined to what
            // was held back.
            const QByteArray joined = pending + prepared.bytes;
            pending.clear();
            takeIn(TextBuffer::prepare(joined, readFormat));
            return;
        }
        const qint32 source = addSource(prepared.bytes);
        // A copy (shared, not deep): adding sources below may move the list.
        const QByteArray bytes = sources[source];
        const qsizetype size = bytes.size();
        size_t first = 0;   // the first of the part's own chunks taken as they are
        qsizetype from = 0; // where the part's text begins after what joins the bytes before
        if (!pending.isEmpty() || (atStart && readFormat.bom)) {
            if (!pending.isEmpty()) {
                // The first safe cut after the bytes held back.
                const QByteArray window = pending + bytes.first(qMin<qsizetype>(size, 16));
                const bool wholePart = window.size() == pending.size() + size;
                qsizetype cut = -1;
                for (qsizetype k = pending.size(); k <= window.size(); ++k) {
                    if (k == window.size() && !wholePart)
                        break;
                    if (safeCut(window.constData(), window.size(), k, encoding, false)) {
                        cut = k;
                        break;
                    }
                }
                if (cut < 0 && wholePart) {
                    pending = window; // the part is all an unfinished end
                    return;
                }
                if (cut < 0)
                    cut = pending.size();
                from = cut - pending.size();
                const QByteArray joined = window.first(cut);
                pending.clear();
                if (!joined.isEmpty())
                    appendRange(addSource(joined), 0, joined.size());
            }
            // The rest of the chunk the join ends in (or that holds the mark)
            // is cut and counted again.
            while (first < prepared.chunks.size()
                   && prepared.chunks[first].offset + prepared.chunks[first].length <= from)
                ++first;
            if (first < prepared.chunks.size()) {
                const qsizetype to = prepared.chunks[first].offset + prepared.chunks[first].length;
                ++first;
                appendRange(source, from, to);
                from = to;
            }
        }
        atStart = atStart && from == 0 && prepared.chunks.empty();
        appendChunks(source, prepared.chunks, first);
        const qsizetype tail = qMax(from, prepared.end);
        if (tail < size)
            pending = bytes.sliced(tail);
    }

    void finish()
    {
        if (!pending.isEmpty()) {
            const QByteArray rest = pending;
            pending.clear();
            const qint32 s = addSource(rest);
            appendRange(s, 0, rest.size());
        }
        atStart = false;
        complete = true;
    }

    // --- writing ------------------------------------------------------------------

    template<typename Sink>
    bool writeTo(const PlainText::Format &target, Sink &&out) const
    {
        // A lone CR that edits brought before a lone LF would read back as
        // one CR LF break, and a line would be lost: that LF is written as
        // CR LF (as CR when CR is the convention) instead.
        const bool utf16 = isUtf16(target.encoding);
        const qsizetype unit = utf16 ? 2 : 1;
        const bool be = target.encoding == Encoding::Utf16BE;
        auto isUnit = [&](const char *p, char16_t c) { return utf16 ? unitAt(p, be) == c : *p == char(c); };
        const QByteArray lfInstead = [&] {
            const PlainText::LineBreak kind =
                target.lineBreak == PlainText::LineBreak::Cr ? PlainText::LineBreak::Cr : PlainText::LineBreak::CrLf;
            PlainText::Format f = target;
            f.bom = false;
            f.lineBreak = kind;
            return PlainText::encode(u"\n", f).value_or(QByteArray());
        }();
        bool endsInCr = false;
        auto sink = [&](QByteArrayView bytes) {
            while (endsInCr && bytes.size() >= unit && isUnit(bytes.data(), u'\n')) {
                if (!out(lfInstead))
                    return false;
                bytes = bytes.sliced(unit);
                endsInCr = isUnit(lfInstead.constData() + lfInstead.size() - unit, u'\r');
            }
            if (bytes.size() < unit)
                return bytes.isEmpty() || out(bytes);
            endsInCr = isUnit(bytes.data() + bytes.size() - unit, u'\r');
            return out(bytes);
        };
        if (target.bom && !out(PlainText::byteOrderMark(target.encoding)))
            return false;
        const bool copy = target.encoding == readFormat.encoding;
        PlainText::Format plain = target;
        plain.bom = false;
        // Text decoded from the file's bytes keeps each line's own break;
        // added text takes the convention.
        PlainText::LineBreaks pieceBreaks;
        qsizetype breakRun = 0, breakUsed = 0;
        auto nextBreak = [&]() {
            while (breakRun < pieceBreaks.runs.size() && breakUsed == pieceBreaks.runs.at(breakRun).count) {
                ++breakRun;
                breakUsed = 0;
            }
            if (breakRun == pieceBreaks.runs.size())
                return target.lineBreak;
            ++breakUsed;
            return pieceBreaks.runs.at(breakRun).kind;
        };
        std::optional<PlainText::ChunkEncoder> encoder;
        // A run of the file's bytes to copy, joined while the pieces follow
        // each other in one source.
        qint32 runSource = -1;
        qint64 runOffset = 0, runLength = 0;
        bool ok = true;
        auto flushRun = [&] {
            if (runLength > 0)
                ok = ok && sink(QByteArrayView(sources[runSource].constData() + runOffset, runLength));
            runLength = 0;
        };
        auto endEncoding = [&] {
            if (encoder) {
                const std::optional<QByteArray> last = encoder->finish();
                ok = ok && last && sink(*last);
                encoder.reset();
            }
        };
        QString decoded;
        forEachPiece(0, [&](const Piece &p, qint64) {
            if (!p.added() && copy) {
                endEncoding();
                if (runLength > 0 && p.source == runSource && p.offset == runOffset + runLength
                    && runLength < (qint64(1) << 28)) {
                    runLength += p.length;
                } else {
                    flushRun();
                    runSource = p.source;
                    runOffset = p.offset;
                    runLength = p.length;
                }
                return ok;
            }
            flushRun();
            if (!encoder)
                encoder.emplace(plain, nextBreak);
            QStringView text;
            pieceBreaks.runs.clear();
            breakRun = breakUsed = 0;
            if (p.added()) {
                text = addedText(p);
            } else {
                decoded.truncate(0);
                appendText(p, 0, p.chars, decoded);
                text = decoded;
                PlainText::Format own;
                own.encoding = p.encoding();
                own.bom = false;
                pieceBreaks = PlainText::lineBreaks(QByteArrayView(data(p), p.length), own);
            }
            const std::optional<QByteArray> bytes = encoder->next(text);
            ok = ok && bytes && sink(*bytes);
            return ok;
        });
        flushRun();
        endEncoding();
        return ok;
    }
};

// --- TextBuffer ---------------------------------------------------------------------

TextBuffer::TextBuffer(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->q = this;
}

TextBuffer::~TextBuffer() = default;

void TextBuffer::setText(const QString &text, const PlainText::Format &format)
{
    d->begin(format);
    d->atStart = false;
    d->complete = true;
    d->root = d->build(d->addText(text));
    Q_EMIT reset();
}

void TextBuffer::setBytes(QByteArray bytes, const PlainText::Format &format)
{
    d->begin(format);
    d->appendPart(prepare(std::move(bytes), format));
    d->finish();
    Q_EMIT reset();
}

void TextBuffer::beginBytes(const PlainText::Format &format)
{
    d->begin(format);
    Q_EMIT reset();
}

TextBuffer::Prepared TextBuffer::prepare(QByteArray part, const PlainText::Format &format)
{
    Prepared p;
    p.encoding = format.encoding;
    p.bytes = std::move(part);
    cutChunks(p.bytes.constData(), 0, p.bytes.size(), p.encoding, false, p.chunks, &p.end);
    return p;
}

void TextBuffer::appendPrepared(Prepared prepared)
{
    const qint64 before = length();
    d->appendPart(std::move(prepared));
    if (length() > before)
        Q_EMIT appended(before, length() - before);
}

void TextBuffer::appendBytes(QByteArray part)
{
    appendPrepared(prepare(std::move(part), d->readFormat));
}

void TextBuffer::complete()
{
    const qint64 before = length();
    d->finish();
    if (length() > before)
        Q_EMIT appended(before, length() - before);
}

bool TextBuffer::isComplete() const
{
    return d->complete;
}

bool TextBuffer::bytesValid() const
{
    return d->invalidChunks == 0;
}

bool TextBuffer::reinterpret(const PlainText::Format &format)
{
    if (d->edited || !d->addBlocks.empty())
        return false;
    std::vector<QByteArray> parts = d->parts;
    const bool wasComplete = d->complete;
    d->begin(format);
    for (QByteArray &part : parts)
        d->appendPart(prepare(std::move(part), format));
    if (wasComplete)
        d->finish();
    Q_EMIT reset();
    return true;
}

const PlainText::Format &TextBuffer::format() const
{
    return d->format;
}

void TextBuffer::setFormat(const PlainText::Format &format)
{
    d->format = format;
}

qint64 TextBuffer::length() const
{
    return d->chars(d->root);
}

qint64 TextBuffer::lineCount() const
{
    return d->breaks(d->root) + 1;
}

QString TextBuffer::text(qint64 position, qint64 length) const
{
    const qint64 total = this->length();
    position = qBound<qint64>(0, position, total);
    length = qBound<qint64>(0, length, total - position);
    QString out;
    if (length > 0) {
        out.reserve(length);
        d->textInto(position, length, out);
    }
    return out;
}

QChar TextBuffer::charAt(qint64 position) const
{
    if (position < 0 || position >= length())
        return QChar();
    QString one;
    d->textInto(position, 1, one);
    return one.isEmpty() ? QChar() : one.at(0);
}

qint64 TextBuffer::lineOf(qint64 position) const
{
    const qint64 total = length();
    if (position >= total)
        return d->breaks(d->root);
    if (position <= 0)
        return 0;
    qint64 line = 0;
    qint32 t = d->root;
    qint64 base = 0;
    while (t >= 0) {
        const Node &n = d->nodes[t];
        const qint64 lc = d->chars(n.left);
        if (position < base + lc) {
            t = n.left;
            continue;
        }
        line += d->breaks(n.left);
        const qint64 start = base + lc;
        if (position < start + n.piece.chars)
            return line + d->walk(n.piece, position - start).breaks;
        line += n.piece.breaks;
        base = start + n.piece.chars;
        t = n.right;
    }
    return line;
}

qint64 TextBuffer::lineStart(qint64 line) const
{
    if (line <= 0)
        return 0;
    qint64 k = qMin(line, d->breaks(d->root));
    qint32 t = d->root;
    qint64 base = 0;
    while (t >= 0) {
        const Node &n = d->nodes[t];
        const qint64 lb = d->breaks(n.left);
        if (k <= lb) {
            t = n.left;
            continue;
        }
        k -= lb;
        const qint64 start = base + d->chars(n.left);
        if (k <= n.piece.breaks)
            return start + d->afterBreak(n.piece, k);
        k -= n.piece.breaks;
        base = start + n.piece.chars;
        t = n.right;
    }
    return base;
}

qint64 TextBuffer::lineLength(qint64 line) const
{
    if (line < 0 || line >= lineCount())
        return 0;
    const qint64 start = lineStart(line);
    const qint64 end = line + 1 < lineCount() ? lineStart(line + 1) - 1 : length();
    return end - start;
}

QString TextBuffer::lineText(qint64 line) const
{
    if (line < 0 || line >= lineCount())
        return QString();
    const qint64 start = lineStart(line);
    const qint64 end = line + 1 < lineCount() ? lineStart(line + 1) - 1 : length();
    return text(start, end - start);
}

// Both read a window of at least 64 Ki characters at a time, so that small
// pieces do not each look their position up again.
constexpr qint64 ReadWindow = 64 * 1024;

void TextBuffer::read(qint64 position, qint64 chunk, const std::function<bool(qint64, QStringView)> &reader) const
{
    const qint64 total = length();
    position = qBound<qint64>(0, position, total);
    chunk = qMax<qint64>(chunk, 1);
    QString window;
    while (position < total) {
        const qint64 windowEnd = qMin(total, position + qMax(chunk, ReadWindow));
        // One character more, to see a surrogate pair across the end.
        d->textInto(position, windowEnd - position + (windowEnd < total ? 1 : 0), window);
        qint64 p = position;
        while (p < windowEnd) {
            qint64 e = qMin(windowEnd, p + chunk);
            if (e < total && QChar::isHighSurrogate(window.at(e - 1 - position).unicode())
                && QChar::isLowSurrogate(window.at(e - position).unicode()))
                e += e - 1 > p ? -1 : 1;
            if (!reader(p, QStringView(window).sliced(p - position, e - p)))
                return;
            p = e;
        }
        position = p;
    }
}

void TextBuffer::readBackwards(qint64 position, qint64 chunk,
                               const std::function<bool(qint64, QStringView)> &reader) const
{
    position = qBound<qint64>(0, position, length());
    chunk = qMax<qint64>(chunk, 1);
    QString window;
    while (position > 0) {
        const qint64 windowStart = qMax<qint64>(0, position - qMax(chunk, ReadWindow));
        // One character more, to see a surrogate pair across the start.
        const qint64 from = windowStart > 0 ? windowStart - 1 : 0;
        d->textInto(from, position - from, window);
        qint64 e = position;
        while (e > windowStart) {
            qint64 s = qMax(windowStart, e - chunk);
            if (s > from && QChar::isLowSurrogate(window.at(s - from).unicode())
                && QChar::isHighSurrogate(window.at(s - 1 - from).unicode()))
                s += e - s > 1 ? 1 : -1;
            if (!reader(s, QStringView(window).sliced(s - from, e - s)))
                return;
            e = s;
        }
        position = e;
    }
}

// A decoded search reads this many characters at a time.
constexpr qint64 FindWindow = 1 << 20;

namespace {

// The characters beside an occurrence found in a run of a file's bytes
// (whole characters, no CR LF parted), read from the bytes themselves: a
// line break as '\n', of a four-byte UTF-8 character the half that touches
// the occurrence. At a place that is no occurrence they may be anything, but
// are read within the bytes.
QChar breakAsLineFeed(char32_t c)
{
    return c == u'\r' || c == u'\n' || c == LineSeparator || c == ParagraphSeparator ? QChar(u'\n') : QChar(char16_t(c));
}

// Windows-1251's characters for the bytes 0x80 to 0xFF, as the decoder reads them.
const std::array<char16_t, 128> &cp1251High()
{
    static const std::array<char16_t, 128> table = [] {
        std::array<char16_t, 128> t{};
        QByteArray bytes(128, '\0');
        for (int i = 0; i < 128; ++i)
            bytes[i] = char(0x80 + i);
        QString text;
        PlainText::decodeBody(bytes, Encoding::Windows1251, text);
        for (int i = 0; i < 128 && i < text.size(); ++i)
            t[size_t(i)] = text.at(i).unicode();
        return t;
    }();
    return table;
}

// The code point of the UTF-8 sequence d[0, length) (a lead byte and its
// continuation bytes); U+FFFD for anything else.
char32_t utf8CodePoint(const char *d, qsizetype length)
{
    const auto b = [d](qsizetype i) { return char32_t(static_cast<unsigned char>(d[i])); };
    switch (length) {
    case 2:
        return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
        return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    case 4:
        return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    default:
        return 0xFFFD;
    }
}

qsizetype utf8Length(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

// The character that ends at byte `at` of d (0 < at).
QChar charEndingAt(const char *d, qsizetype at, Encoding e)
{
    if (isUtf16(e))
        return breakAsLineFeed(unitAt(d + at - 2, e == Encoding::Utf16BE));
    const unsigned char b = static_cast<unsigned char>(d[at - 1]);
    if (b < 0x80)
        return breakAsLineFeed(b);
    if (e != Encoding::Utf8)
        return QChar(cp1251High()[b - 0x80]);
    qsizetype start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(d[start]) & 0xC0) == 0x80)
        --start;
    const char32_t c = utf8CodePoint(d + start, at - start);
    return c >= 0x10000 ? QChar(QChar::lowSurrogate(c)) : breakAsLineFeed(c);
}

// The character that begins at byte `at` of d[0, size) (at < size).
QChar charStartingAt(const char *d, qsizetype at, qsizetype size, Encoding e)
{
    if (isUtf16(e))
        return breakAsLineFeed(unitAt(d + at, e == Encoding::Utf16BE));
    const unsigned char b = static_cast<unsigned char>(d[at]);
    if (b < 0x80)
        return breakAsLineFeed(b);
    if (e != Encoding::Utf8)
        return QChar(cp1251High()[b - 0x80]);
    const char32_t c = utf8CodePoint(d + at, qMin(utf8Length(b), size - at));
    return c >= 0x10000 ? QChar(QChar::highSurrogate(c)) : breakAsLineFeed(c);
}

// The bytes of `chars` characters from byte `at` of d[0, size), none of
// them a break or a four-byte UTF-8 character (what a needle searched for
// in bytes can match).
qsizetype bytesOfChars(const char *d, qsizetype at, qsizetype size, qint64 chars, Encoding e)
{
    if (isUtf16(e))
        return 2 * chars;
    if (e != Encoding::Utf8)
        return chars;
    qsizetype i = at;
    for (qint64 c = 0; c < chars && i < size; ++c)
        i += utf8Length(static_cast<unsigned char>(d[i]));
    return i - at;
}

} // namespace

qint64 TextBuffer::find(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                        const std::function<bool(qint64)> &accept, qint64 endLimit) const
{
    return find(
        position, needle, cs, [&](const TextOccurrence &o) { return accept(o.position); }, endLimit);
}

qint64 TextBuffer::findBackward(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                                const std::function<bool(qint64)> &accept) const
{
    return findBackward(position, needle, cs, [&](const TextOccurrence &o) { return accept(o.position); });
}

qint64 TextBuffer::find(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                        const std::function<bool(const TextOccurrence &)> &accept, qint64 endLimit,
                        const BesideTest &beside) const
{
    const qint64 total = endLimit < 0 ? length() : qBound<qint64>(0, endLimit, length());
    const qint64 n = needle.size();
    const qint64 from = qBound<qint64>(0, position, total);
    if (n == 0 || n > total - from)
        return -1;

    // A character beside an occurrence that the bytes or the window at hand
    // do not hold (at the edge of a run, or past `endLimit`).
    const qint64 textLength = length();
    QString one;
    auto charAtPosition = [&](qint64 at) {
        if (at < 0 || at >= textLength)
            return QChar();
        d->textInto(at, 1, one);
        return one.isEmpty() ? QChar() : one.front();
    };

    // Decoded: the matches that start in [first, last) and end by `limit`.
    QString window;
    auto decoded = [&](qint64 first, qint64 last, qint64 limit) -> qint64 {
        first = qMax(first, from);
        while (first < last) {
            const qint64 stop = qMin(last, first + FindWindow);
            // One character before, for a pair that begins there.
            const qint64 readFrom = first > 0 ? first - 1 : 0;
            const qint64 readTo = qMin(limit, stop + n - 1);
            if (readTo - first < n)
                return -1;
            d->textInto(readFrom, readTo - readFrom, window);
            const QStringView s(window);
            for (qsizetype at = s.indexOf(needle, first - readFrom, cs); at >= 0 && readFrom + at < stop;
                 at = s.indexOf(needle, at + 1, cs)) {
                const qint64 found = readFrom + at;
                const TextOccurrence o{found, at > 0 ? s.at(at - 1) : charAtPosition(found - 1),
                                       at + n < s.size() ? s.at(at + n) : charAtPosition(found + n)};
                if (accept(o))
                    return found;
            }
            first = stop;
        }
        return -1;
    };
    if (needle.contains(u'\n'))
        return decoded(from, total - n + 1, total);

    // The pieces are taken as runs: bytes of one source that follow each
    // other, searched as bytes, or anything else, decoded. A match across
    // the end of a run is looked for in a window around it.
    std::array<std::unique_ptr<BytePattern>, 4> patterns;
    auto patternFor = [&](Encoding e) -> const BytePattern & {
        std::unique_ptr<BytePattern> &p = patterns[size_t(e)];
        if (!p)
            p = std::make_unique<BytePattern>(needle, cs, e);
        return *p;
    };
    struct Run {
        bool bytes = false;
        qint32 source = 0;
        Encoding encoding = Encoding::Utf8;
        qint64 byteFrom = 0, byteTo = 0; // in the source
        qint64 charFrom = 0, charTo = 0;
        std::vector<std::pair<qint64, qint64>> marks; // where each piece begins: byte, character
    };
    Run run;
    bool open = false;
    qint64 found = -1;

    auto searchBytes = [&](const Run &r) -> qint64 {
        const BytePattern &pattern = patternFor(r.encoding);
        const char *data = d->sources[size_t(r.source)].constData() + r.byteFrom;
        const qsizetype size = r.byteTo - r.byteFrom;
        size_t k = 0;
        qint64 byte = 0, chars = r.charFrom;
        for (qsizetype at = pattern.next(data, 0, size); at >= 0; at = pattern.next(data, at + 1, size)) {
            // Where an occurrence here would end, and whether the run holds
            // the characters on both sides of it.
            const qsizetype end = at + bytesOfChars(data, at, size, n, r.encoding);
            if (beside && at > 0 && end < size
                && !beside(charEndingAt(data, at, r.encoding), charStartingAt(data, end, size, r.encoding)))
                continue;
            if (!pattern.matchesAt(data, at, size))
                continue;
            while (k + 1 < r.marks.size() && r.marks[k + 1].first - r.byteFrom <= at) {
                ++k;
                byte = r.marks[k].first - r.byteFrom;
                chars = r.marks[k].second;
            }
            chars += countBytes(data + byte, at - byte, r.encoding).chars;
            byte = at;
            // The characters beside it from the run's bytes, unless the
            // run ends there.
            const TextOccurrence o{chars, at > 0 ? charEndingAt(data, at, r.encoding) : charAtPosition(chars - 1),
                                   end < size ? charStartingAt(data, end, size, r.encoding) : charAtPosition(chars + n)};
            if (accept(o))
                return chars;
        }
        return -1;
    };
    auto finish = [&]() -> bool {
        if (!open)
            return false;
        open = false;
        found = run.bytes ? searchBytes(run) : decoded(run.charFrom, run.charTo, run.charTo);
        if (found < 0 && run.charTo < total)
            found = decoded(run.charTo - n + 1, run.charTo, qMin(total, run.charTo + n - 1));
        return found >= 0;
    };

    d->forEachPiece(from, [&](const Piece &p, qint64 start) {
        const bool asBytes = !p.added() && !(p.flags & Invalid) && patternFor(p.encoding()).usable();
        qint64 byte = 0, at = start;
        if (from > start) {
            const Walk w = d->walk(p, from - start);
            byte = w.byte + (w.insidePair ? 4 : 0);
            at = from + (w.insidePair ? 1 : 0);
        }
        // A piece across the end looked at is taken up to it only.
        const bool last = start + p.chars >= total;
        const qint64 end = qMin(start + p.chars, total);
        const qint64 byteEnd = end < start + p.chars ? d->walk(p, end - start).byte : p.length;
        if (open && asBytes == run.bytes
            && (!asBytes
                || (run.source == p.source && run.encoding == p.encoding() && run.byteTo == p.offset && byte == 0))) {
            if (asBytes) {
                run.marks.emplace_back(p.offset, start);
                run.byteTo = p.offset + byteEnd;
            }
            run.charTo = end;
            return !last;
        }
        if (finish())
            return false;
        run = Run();
        open = true;
        run.bytes = asBytes;
        // A decoded run may begin between the halves of a pair; bytes only
        // at a character, as a needle without surrogates does.
        run.charFrom = asBytes ? at : qMax(start, from);
        run.charTo = end;
        if (asBytes) {
            run.source = p.source;
            run.encoding = p.encoding();
            run.byteFrom = p.offset + byte;
            run.byteTo = p.offset + std::max(byte, byteEnd);
            run.marks.emplace_back(run.byteFrom, at);
        }
        return !last;
    });
    if (found < 0)
        finish();
    return found;
}

qint64 TextBuffer::findBackward(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                                const std::function<bool(const TextOccurrence &)> &accept,
                                const BesideTest &beside) const
{
    const qint64 n = needle.size();
    const qint64 end = qBound<qint64>(0, position, length());
    if (n == 0 || n > end)
        return -1;
    // Stretches of starts from the end back, short first so that a match
    // near costs little, each searched forward for its last match.
    qint64 last = end - n + 1; // starts before this
    qint64 stretch = 256;
    while (last > 0) {
        const qint64 first = qMax<qint64>(0, last - stretch);
        qint64 found = -1;
        find(
            first, needle, cs,
            [&](const TextOccurrence &o) {
                if (accept(o))
                    found = o.position;
                return false;
            },
            last + n - 1, beside);
        if (found >= 0)
            return found;
        last = first;
        stretch = qMin<qint64>(stretch * 4, qint64(1) << 24);
    }
    return -1;
}

void TextBuffer::insert(qint64 position, const QString &text, Merge merge)
{
    d->edit(position, 0, text, merge);
}

void TextBuffer::remove(qint64 position, qint64 length, Merge merge)
{
    d->edit(position, length, QStringView(), merge);
}

void TextBuffer::replace(qint64 position, qint64 length, const QString &text, Merge merge)
{
    d->edit(position, length, text, merge);
}

void TextBuffer::closeUndoStep()
{
    d->closeRun();
}

void TextBuffer::replaceEach(const std::vector<std::pair<qint64, qint64>> &ranges, const QString &text)
{
    const qint64 total = length();
    qint64 end = 0;
    bool ordered = true;
    for (const auto &[start, count] : ranges) {
        if (start < end || count < 0 || start + count > total) {
            ordered = false;
            break;
        }
        end = start + count;
    }
    if (ordered) {
        // No range may part a surrogate pair: each is widened to whole
        // characters, and ranges that then meet are joined.
        std::vector<std::pair<qint64, qint64>> whole;
        bool widened = false;
        for (auto [start, count] : ranges) {
            const qint64 oldStart = start, oldCount = count;
            d->wholeCharacters(start, count);
            widened = widened || start != oldStart || count != oldCount;
            if (!whole.empty() && start < whole.back().first + whole.back().second) {
                whole.back().second = qMax(whole.back().first + whole.back().second, start + count) - whole.back().first;
                continue;
            }
            whole.emplace_back(start, count);
        }
        if (widened) {
            replaceEach(whole, text);
            return;
        }
    }
    const bool nothing =
        text.isEmpty() && std::all_of(ranges.begin(), ranges.end(), [](const auto &r) { return r.second == 0; });
    if (ranges.empty() || nothing)
        return;
    if (ordered) {
        d->editEach(ranges, text);
        return;
    }
    // Anything else goes one by one, each range where it stands then.
    qint64 delta = 0;
    for (const auto &[start, count] : ranges) {
        const qint64 before = length();
        d->edit(start + delta, count, text);
        delta += length() - before;
    }
}

void TextBuffer::beginUndoGroup()
{
    ++d->groupDepth;
    d->closeRun();
}

void TextBuffer::endUndoGroup()
{
    if (d->groupDepth > 0 && --d->groupDepth == 0)
        d->groupOpen = false;
}

bool TextBuffer::canUndo() const
{
    return d->applied > 0;
}

bool TextBuffer::canRedo() const
{
    return d->applied < qsizetype(d->steps.size());
}

std::optional<TextBuffer::Change> TextBuffer::undo()
{
    if (!canUndo())
        return std::nullopt;
    d->groupOpen = false;
    d->closeRun();
    const Step &s = d->steps[--d->applied];
    for (auto e = s.edits.rbegin(); e != s.edits.rend(); ++e)
        d->apply(e->position, e->addedChars, e->removed, nullptr);
    Change change{s.start, s.lengthAfter - s.tail - s.start, s.lengthBefore - s.tail - s.start};
    Q_EMIT contentsChange(change.position, change.removed, change.added);
    return change;
}

std::optional<TextBuffer::Change> TextBuffer::redo()
{
    if (!canRedo())
        return std::nullopt;
    d->groupOpen = false;
    d->closeRun();
    const Step &s = d->steps[d->applied++];
    for (const Edit &e : s.edits)
        d->apply(e.position, e.removedChars, e.added, nullptr);
    Change change{s.start, s.lengthBefore - s.tail - s.start, s.lengthAfter - s.tail - s.start};
    Q_EMIT contentsChange(change.position, change.removed, change.added);
    return change;
}

void TextBuffer::clearUndo()
{
    d->clean = d->clean == d->applied ? 0 : -1;
    d->steps.clear();
    d->applied = 0;
    d->groupOpen = false;
    d->closeRun();
}

bool TextBuffer::isClean() const
{
    return d->clean == d->applied;
}

void TextBuffer::markClean()
{
    // A step saved is not changed afterwards: the next edit starts one.
    d->closeRun();
    d->clean = d->applied;
}

qint64 TextBuffer::firstUnencodable(const PlainText::Format &format) const
{
    const bool skipOriginal = format.encoding == d->readFormat.encoding;
    const bool cp1251 = format.encoding == Encoding::Windows1251;
    qint64 found = -1;
    qint64 pendingHigh = -1; // a high surrogate at the end of the piece before
    QString decoded;
    d->forEachPiece(0, [&](const Piece &p, qint64 start) {
        if (!p.added() && skipOriginal) {
            if (pendingHigh >= 0) {
                found = pendingHigh;
                return false;
            }
            // The file's own bytes are representable, unless a cut parted
            // a pair at the piece's ends.
            if (isUtf16(p.encoding()) && p.length >= 2) {
                const bool be = p.encoding() == Encoding::Utf16BE;
                if (QChar::isLowSurrogate(unitAt(d->data(p), be))) {
                    found = start;
                    return false;
                }
                if (QChar::isHighSurrogate(unitAt(d->data(p) + p.length - 2, be))) {
                    found = start + p.chars - 1;
                    return false;
                }
            }
            return true;
        }
        QStringView text;
        if (p.added()) {
            text = d->addedText(p);
        } else {
            decoded.truncate(0);
            d->appendText(p, 0, p.chars, decoded);
            text = decoded;
        }
        qsizetype from = 0;
        if (pendingHigh >= 0) {
            if (cp1251 || text.isEmpty() || !text.front().isLowSurrogate()) {
                found = pendingHigh;
                return false;
            }
            pendingHigh = -1;
            from = 1;
        }
        const qsizetype i = PlainText::firstUnencodable(text.sliced(from), format.encoding);
        if (i < 0)
            return true;
        if (!cp1251 && from + i == text.size() - 1 && text.back().isHighSurrogate()) {
            pendingHigh = start + from + i;
            return true;
        }
        found = start + from + i;
        return false;
    });
    return found >= 0 ? found : pendingHigh;
}

bool TextBuffer::write(QIODevice &device, const PlainText::Format &format) const
{
    return d->writeTo(
        format, [&device](QByteArrayView bytes) { return device.write(bytes.data(), bytes.size()) == bytes.size(); });
}

QByteArray TextBuffer::bytes(const PlainText::Format &format) const
{
    QByteArray out;
    out.reserve(d->byteCount(d->root) + 16);
    const bool ok = d->writeTo(format, [&out](QByteArrayView bytes) {
        out.append(bytes);
        return true;
    });
    return ok ? out : QByteArray();
}

qint64 TextBuffer::memoryUse() const
{
    qint64 total = 0;
    for (const QByteArray &s : d->sources)
        total += s.capacity();
    total += d->pending.capacity();
    for (const QString &b : d->addBlocks)
        total += 2 * b.capacity();
    total += qint64(d->nodes.capacity()) * sizeof(Node);
    for (const Step &s : d->steps) {
        total += sizeof(Step) + qint64(s.edits.capacity()) * sizeof(Edit);
        for (const Edit &e : s.edits)
            total += qint64(e.removed.capacity() + e.added.capacity()) * sizeof(Piece);
    }
    return total;
}


QString TextBuffer::checkInvariants() const
{
    QStringList faults;
    auto fault = [&](const QString &what) {
        if (faults.size() < 8)
            faults.append(what);
    };
    const Impl &b = *d;
    // The tree: counts and heap order, every node reached once.
    std::vector<char> seen(b.nodes.size(), 0);
    std::vector<Piece> pieces;
    std::function<void(qint32, quint32)> node = [&](qint32 t, quint32 above) {
        if (t < 0)
            return;
        if (t >= qint32(b.nodes.size()) || seen[t]) {
            fault(QStringLiteral("node %1 out of range or reached twice").arg(t));
            return;
        }
        seen[t] = 1;
        const Node &n = b.nodes[t];
        if (n.priority > above)
            fault(QStringLiteral("node %1 above its parent in priority").arg(t));
        node(n.left, n.priority);
        pieces.push_back(n.piece);
        node(n.right, n.priority);
        const qint64 chars = n.piece.chars + b.chars(n.left) + b.chars(n.right);
        const qint64 breaks = n.piece.breaks + b.breaks(n.left) + b.breaks(n.right);
        const qint64 bytes = Impl::bytesOf(n.piece) + b.byteCount(n.left) + b.byteCount(n.right);
        if (n.chars != chars || n.breaks != breaks || n.bytes != bytes)
            fault(QStringLiteral("node %1 counts %2/%3/%4, its subtree %5/%6/%7")
                      .arg(t)
                      .arg(n.chars)
                      .arg(n.breaks)
                      .arg(n.bytes)
                      .arg(chars)
                      .arg(breaks)
                      .arg(bytes));
    };
    node(b.root, std::numeric_limits<quint32>::max());
    for (qint32 f : b.freeNodes)
        if (f >= 0 && f < qint32(seen.size()) && seen[f])
            fault(QStringLiteral("node %1 in the tree and free").arg(f));

    // The pieces: inside their store, whole characters, true counts.
    QString first, last; // of the piece, decoded
    QChar before;        // the last character of the piece before
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece &p = pieces[i];
        const QString where = QStringLiteral("piece %1").arg(i);
        if (p.length <= 0 || p.chars <= 0) {
            fault(where + QStringLiteral(" is empty"));
            continue;
        }
        if (p.added()) {
            if (p.source < 0 || size_t(p.source) >= b.addBlocks.size() || p.offset < 0
                || p.offset + p.length > b.addBlocks[p.source].size()) {
                fault(where + QStringLiteral(" outside the added text"));
                continue;
            }
            const QStringView t = b.addedText(p);
            if (p.chars != p.length || p.breaks != t.count(u'\n'))
                fault(where + QStringLiteral(" (added) counts wrong"));
            if (t.contains(u'\r') || t.contains(QChar(LineSeparator)) || t.contains(QChar(ParagraphSeparator)))
                fault(where + QStringLiteral(" (added) holds a break other than LF"));
        } else {
            if (p.source < 0 || size_t(p.source) >= b.sources.size() || p.offset < 0
                || p.offset + p.length > b.sources[p.source].size()) {
                fault(where + QStringLiteral(" outside the file's bytes"));
                continue;
            }
            const QByteArray &src = b.sources[p.source];
            const Encoding e = p.encoding();
            for (const qint64 at : {p.offset, p.offset + p.length}) {
                if (!safeCut(src.constData(), src.size(), at, e, true))
                    fault(where + QStringLiteral(" cut inside a character or a CR LF at byte %1").arg(at));
            }
            const Counts c = countBytes(b.data(p), p.length, e);
            if (c.chars != p.chars || c.breaks != p.breaks)
                fault(where + QStringLiteral(" counts %1/%2, its bytes %3/%4")
                                  .arg(p.chars)
                                  .arg(p.breaks)
                                  .arg(c.chars)
                                  .arg(c.breaks));
            const quint8 known = NoCr | NoSeparator | Ascii;
            if ((p.flags & known & ~c.flags) != 0)
                fault(where + QStringLiteral(" claims more than its bytes hold"));
        }
        first.clear();
        last.clear();
        b.appendText(p, 0, 1, first);
        b.appendText(p, p.chars - 1, p.chars, last);
        if (first.size() != 1 || last.size() != 1) {
            fault(where + QStringLiteral(" does not read back"));
            continue;
        }
        if (before.isHighSurrogate() && first.front().isLowSurrogate())
            fault(where + QStringLiteral(" begins with the second half of a pair whose first half ends the piece before"));
        before = last.front();
    }
    qint64 total = 0;
    for (const Piece &p : pieces)
        total += p.chars;
    if (total != length())
        fault(QStringLiteral("the pieces hold %1 characters, the text %2").arg(total).arg(length()));
    if (d->applied < 0 || d->applied > qsizetype(d->steps.size()))
        fault(QStringLiteral("undo position outside its steps"));
    return faults.join(QLatin1Char('\n'));
}

#include "moc_TextBuffer.cpp"
