#include "document/text/ByteSearch.h"

#include <algorithm>
#include <bitset>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

using PlainText::Encoding;
using PlainText::isUtf16;

namespace {

// Byte positions past this are never probed.
constexpr int Tracked = 64;

using Form = QByteArray;

// The bytes of one character in the encoding; empty when it has none.
Form bytesOf(char16_t c, Encoding encoding)
{
    Form f;
    switch (encoding) {
    case Encoding::Utf8:
        if (c < 0x80) {
            f.append(char(c));
        } else if (c < 0x800) {
            f.append(char(0xC0 | (c >> 6)));
            f.append(char(0x80 | (c & 0x3F)));
        } else {
            f.append(char(0xE0 | (c >> 12)));
            f.append(char(0x80 | ((c >> 6) & 0x3F)));
            f.append(char(0x80 | (c & 0x3F)));
        }
        break;
    case Encoding::Windows1251: {
        const int b = PlainText::windows1251Byte(c);
        if (b >= 0)
            f.append(char(b));
        break;
    }
    case Encoding::Utf16LE:
        f.append(char(c & 0xFF));
        f.append(char(c >> 8));
        break;
    case Encoding::Utf16BE:
        f.append(char(c >> 8));
        f.append(char(c & 0xFF));
        break;
    }
    return f;
}

bool breakOrSurrogate(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || QChar::isSurrogate(c);
}

// Every character that a comparison with `cs` takes as c.
std::vector<char16_t> matchingCharacters(char16_t c, Qt::CaseSensitivity cs)
{
    if (cs == Qt::CaseSensitive)
        return {c};
    // Every character of the first plane by what it folds to, made once.
    static const std::vector<std::pair<char16_t, char16_t>> byFold = [] {
        std::vector<std::pair<char16_t, char16_t>> all;
        for (char32_t u = 0; u < 0x10000; ++u)
            if (!QChar::isSurrogate(u))
                all.emplace_back(char16_t(QChar::toCaseFolded(u)), char16_t(u));
        std::sort(all.begin(), all.end());
        return all;
    }();
    const char16_t folded = char16_t(QChar::toCaseFolded(char32_t(c)));
    auto first = std::lower_bound(byFold.begin(), byFold.end(), std::make_pair(folded, char16_t(0)));
    std::vector<char16_t> all;
    for (; first != byFold.end() && first->first == folded; ++first)
        all.push_back(first->second);
    return all;
}

// How often a byte is met in ordinary text, roughly: probes avoid the
// common ones.
int commonness(unsigned char b)
{
    switch (b) {
    case 0x00: // the high byte of ASCII in UTF-16
    case 0x04: // of Cyrillic in UTF-16
    case 0xD0: // Cyrillic leads in UTF-8
    case 0xD1:
    case ' ':
        return 12;
    case 'e':
    case 't':
    case 'a':
    case 'o':
    case 'i':
    case 'n':
    case 's':
    case 'r':
    case 'h':
    case 'l':
    case 'd':
        return 6;
    default:
        break;
    }
    if (b >= 0x80)
        return 4;
    if (b >= 'a' && b <= 'z')
        return 3;
    return 1;
}

} // namespace

BytePattern::BytePattern(QStringView needle, Qt::CaseSensitivity cs, Encoding encoding)
    : m_needle(needle.toString()), m_cs(cs), m_encoding(encoding)
{
    if (needle.isEmpty())
        return;
    for (QChar c : needle)
        if (breakOrSurrogate(c.unicode()))
            return;

    // The bytes each position of an occurrence may hold, following every way
    // the characters' forms can line up.
    std::array<std::bitset<256>, Tracked> sets;
    std::vector<qsizetype> starts{0};
    for (QChar c : needle) {
        std::vector<Form> forms;
        for (char16_t m : matchingCharacters(c.unicode(), cs)) {
            if (breakOrSurrogate(m))
                continue;
            Form f = bytesOf(m, encoding);
            if (!f.isEmpty() && std::find(forms.begin(), forms.end(), f) == forms.end())
                forms.push_back(f);
        }
        if (forms.empty()) {
            // The encoding cannot hold this character: nothing matches.
            m_usable = true;
            m_never = true;
            return;
        }
        std::vector<qsizetype> ends;
        for (qsizetype s : starts) {
            for (const Form &f : forms) {
                for (qsizetype i = 0; i < f.size(); ++i)
                    if (s + i < Tracked)
                        sets[s + i].set(static_cast<unsigned char>(f[i]));
                if (std::find(ends.begin(), ends.end(), s + f.size()) == ends.end())
                    ends.push_back(s + f.size());
            }
        }
        starts = std::move(ends);
    }
    m_minBytes = *std::min_element(starts.begin(), starts.end());
    m_maxBytes = *std::max_element(starts.begin(), starts.end());

    // Offset 0 is always probed, so that a place found starts a character;
    // the two others are the least common bytes among the rest.
    const int tracked = int(std::min<qsizetype>(m_minBytes, Tracked));
    if (sets[0].count() > SetSize)
        return;
    std::vector<std::pair<int, int>> scored; // (score, -offset)
    for (int j = 1; j < tracked; ++j) {
        if (sets[j].count() > SetSize)
            continue;
        int score = 0;
        for (int b = 0; b < 256; ++b)
            if (sets[j].test(b))
                score += commonness(static_cast<unsigned char>(b));
        scored.emplace_back(score, -j);
    }
    std::sort(scored.begin(), scored.end());
    m_offsets.fill(0);
    // Neighbouring bytes often come together ("42", a letter's two bytes):
    // probes apart tell more, so a neighbour of one taken is taken last.
    int taken = 1;
    for (int pass = 0; pass < 2 && taken < Probes; ++pass) {
        for (const auto &[score, negative] : scored) {
            const int offset = -negative;
            if (taken == Probes)
                break;
            if (std::find(m_offsets.begin(), m_offsets.begin() + taken, offset) != m_offsets.begin() + taken)
                continue;
            const bool nextToOne = std::any_of(m_offsets.begin(), m_offsets.begin() + taken,
                                               [offset](int o) { return std::abs(o - offset) <= 1; });
            if (pass == 0 && nextToOne)
                continue;
            m_offsets[taken++] = offset;
        }
    }
    for (int k = 0; k < Probes; ++k) {
        const std::bitset<256> &set = sets[m_offsets[k]];
        int filled = 0;
        for (int b = 0; b < 256; ++b)
            if (set.test(b))
                m_sets[k][filled++] = static_cast<unsigned char>(b);
        for (int i = filled; i < SetSize; ++i)
            m_sets[k][i] = m_sets[k][0];
        m_lastProbe = std::max<qsizetype>(m_lastProbe, m_offsets[k]);
    }
    m_usable = true;
}

bool BytePattern::probe(const char *p) const
{
    for (int k = 0; k < Probes; ++k) {
        const unsigned char b = static_cast<unsigned char>(p[m_offsets[k]]);
        const auto &set = m_sets[k];
        if (b != set[0] && b != set[1] && b != set[2] && b != set[3])
            return false;
    }
    return true;
}

qsizetype BytePattern::next(const char *data, qsizetype from, qsizetype to) const
{
    if (m_never || !m_usable)
        return -1;
    const bool utf16 = isUtf16(m_encoding);
    qsizetype i = from;
#ifdef __SSE2__
    __m128i sets[Probes][SetSize];
    for (int k = 0; k < Probes; ++k)
        for (int s = 0; s < SetSize; ++s)
            sets[k][s] = _mm_set1_epi8(char(m_sets[k][s]));
    auto in = [&](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + m_offsets[k]));
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, sets[k][0]), _mm_cmpeq_epi8(v, sets[k][1])),
                            _mm_or_si128(_mm_cmpeq_epi8(v, sets[k][2]), _mm_cmpeq_epi8(v, sets[k][3])));
    };
    for (; i + m_lastProbe + 16 <= to; i += 16) {
        unsigned bits = unsigned(_mm_movemask_epi8(_mm_and_si128(in(0), _mm_and_si128(in(1), in(2)))));
        if (utf16)
            bits &= (i & 1) ? 0xAAAAu : 0x5555u;
        if (bits)
            return i + __builtin_ctz(bits);
    }
#endif
    for (; i + m_minBytes <= to; ++i) {
        if (utf16 && (i & 1))
            continue;
        if (probe(data + i))
            return i;
    }
    return -1;
}

bool BytePattern::matchesAt(const char *data, qsizetype at, qsizetype to) const
{
    if (m_never || !m_usable)
        return false;
    qsizetype end = std::min(to, at + m_maxBytes);
    if (end - at < m_minBytes)
        return false;
    // Decode whole characters only, and never half of a CR LF pair.
    if (isUtf16(m_encoding)) {
        end -= (end - at) & 1;
        const bool be = m_encoding == Encoding::Utf16BE;
        while (end > at) {
            const unsigned char lo = static_cast<unsigned char>(data[end - (be ? 1 : 2)]);
            const unsigned char hi = static_cast<unsigned char>(data[end - (be ? 2 : 1)]);
            const char16_t u = char16_t(hi << 8 | lo);
            if (u != u'\r' && !QChar::isHighSurrogate(u))
                break;
            end -= 2;
        }
    } else {
        // (A run ends at a character: only a cut before it can part one.)
        while (m_encoding == Encoding::Utf8 && end > at && end < to
               && (static_cast<unsigned char>(data[end]) & 0xC0) == 0x80)
            --end;
        while (end > at && data[end - 1] == '\r')
            --end;
    }
    m_scratch.truncate(0);
    PlainText::decodeBody(QByteArrayView(data + at, end - at), m_encoding, m_scratch);
    return m_scratch.size() >= m_needle.size()
        && QStringView(m_scratch).first(m_needle.size()).compare(m_needle, m_cs) == 0;
}
