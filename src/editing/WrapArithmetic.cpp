#include "editing/WrapArithmetic.h"

#include "editing/DisplayLines.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <climits>
#include <numeric>

namespace {

// The characters measured: printable ASCII, the basic Cyrillic block,
// Latin-1's printable characters (« », accented letters; not the no-break
// space or the soft hyphen, which the layout treats apart), the dashes,
// quotes, bullets and ellipsis of general punctuation, №, € and ₽.
constexpr int Units = 313;
constexpr qint32 Unknown = INT_MIN;
constexpr qint32 Joined = INT_MIN + 1; // the pair makes one glyph (a ligature)

enum Script { Common = 0, Latin = 1, Cyrillic = 2, Other = 3 };

QChar unitChar(int i)
{
    if (i < 95)
        return QChar(char16_t(0x20 + i));
    if (i < 191)
        return QChar(char16_t(0x400 + i - 95));
    if (i < 286)
        return QChar(char16_t(0xA1 + i - 191));
    if (i < 310)
        return QChar(char16_t(0x2010 + i - 286));
    static const char16_t last[] = {0x2116, 0x20AC, 0x20BD};
    return QChar(last[i - 310]);
}

// The script each character sets for its run; blanks, digits and
// punctuation (Common) take the run's.
struct Scripts {
    qint8 of[Units];
    Scripts()
    {
        for (int k = 0; k < Units; ++k) {
            switch (unitChar(k).script()) {
            case QChar::Script_Common: of[k] = Common; break;
            case QChar::Script_Latin: of[k] = Latin; break;
            case QChar::Script_Cyrillic: of[k] = Cyrillic; break;
            default: of[k] = Other; break;
            }
        }
    }
};
const Scripts scripts;

inline int scriptOf(int i)
{
    return scripts.of[i];
}

// The glyphs `text` is shaped into.
qsizetype glyphCount(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype n = 0;
    for (const QGlyphRun &run : layout.glyphRuns())
        n += run.glyphIndexes().size();
    return n;
}

// A length in pixels as the layout takes it: truncated to 1/64.
qint32 fixed(qreal v)
{
    return qint32(v * 64);
}

} // namespace

WrapArithmetic::WrapArithmetic()
{
    setFont(QFont());
}

WrapArithmetic::~WrapArithmetic() = default;

void WrapArithmetic::setFont(const QFont &font)
{
    m_font = font;
    m_metrics = std::make_unique<QFontMetricsF>(font);
    m_probed = 0;
    m_minOverhang = -std::min(fixed(m_metrics->minRightBearing()), 0);
    m_alone.assign(Units, Unknown);
    m_overhang.assign(Units, Unknown);
    for (std::vector<qint32> &pairs : m_pairs)
        pairs.clear();
}

int WrapArithmetic::indexOf(char16_t u)
{
    int i = -1;
    if (u >= 0x20 && u <= 0x7E)
        i = u - 0x20;
    else if (u >= 0x400 && u <= 0x45F)
        i = 95 + (u - 0x400);
    else if (u >= 0xA1 && u <= 0xFF && u != 0xAD)
        i = 191 + (u - 0xA1);
    else if (u >= 0x2010 && u <= 0x2027)
        i = 286 + (u - 0x2010);
    else if (u == 0x2116 || u == 0x20AC || u == 0x20BD)
        i = u == 0x2116 ? 310 : u == 0x20AC ? 311 : 312;
    return i >= 0 && scriptOf(i) != Other ? i : -1;
}

qint32 WrapArithmetic::measure(const QString &s) const
{
    return qint32(qRound(m_metrics->horizontalAdvance(s) * 64));
}

qint32 WrapArithmetic::alone(int i)
{
    qint32 &a = m_alone[size_t(i)];
    if (a == Unknown)
        a = measure(QString(unitChar(i)));
    return a;
}

// The advance of `i` where `next` follows it in a run of `script`: the
// width of the pair less that of `next` as the last glyph; Joined when the
// two make one glyph. A pair of characters that set no script of their own
// is measured behind a letter of the run's script (the script selects the
// font's kerning and ligatures), that letter's own share taken off again.
qint32 WrapArithmetic::before(int script, int i, int next)
{
    std::vector<qint32> &pairs = m_pairs[script];
    if (pairs.empty())
        pairs.assign(size_t(Units) * Units, Unknown);
    qint32 &a = pairs[size_t(i) * Units + size_t(next)];
    if (a == Unknown) {
        const QString pair = QString(unitChar(i)) + unitChar(next);
        if (script == Common || scriptOf(i) != Common || scriptOf(next) != Common) {
            a = glyphCount(pair, m_font) == 2 ? measure(pair) - alone(next) : Joined;
        } else {
            const QString lead = script == Latin ? QStringLiteral("n") : QStringLiteral("н");
            a = glyphCount(lead + pair, m_font) == 3
                    ? measure(lead + pair) - measure(lead + unitChar(i)) + alone(i) - alone(next)
                    : Joined;
        }
    }
    return a;
}

// Each character's index, its run's script and the advance of its glyph
// where it stands; false for a character outside the set or a ligature.
bool WrapArithmetic::glyphs(QStringView text, qint16 *idx, qint8 *sc, qint32 *g)
{
    const qsizetype n = text.size();
    int first = -1;
    for (qsizetype k = 0; k < n; ++k) {
        const int i = indexOf(text[k].unicode());
        if (i < 0)
            return false;
        idx[k] = qint16(i);
        if (first < 0 && scriptOf(i) != Common)
            first = scriptOf(i);
    }
    // Script runs as the layout itemizes: a character without a script of
    // its own joins the run before it (the first run's script at the start).
    int run = std::max(first, 0);
    for (qsizetype k = 0; k < n; ++k) {
        if (const int s = scriptOf(idx[k]); s != Common)
            run = s;
        sc[k] = qint8(run);
    }
    for (qsizetype k = 0; k < n; ++k) {
        g[k] = k + 1 < n && sc[k] == sc[k + 1] ? before(sc[k], idx[k], idx[k + 1]) : alone(idx[k]);
        if (g[k] == Joined)
            return false;
    }
    return true;
}

qint32 WrapArithmetic::overhang(int i)
{
    qint32 &o = m_overhang[size_t(i)];
    if (o == Unknown)
        o = -std::min(fixed(m_metrics->rightBearing(unitChar(i))), 0);
    return o;
}

bool WrapArithmetic::usable()
{
    if (m_probed == 0) {
        // Kerning, and the scripts' runs, each against the width of the
        // whole string shaped at once (a string with a ligature is left to
        // the layout anyway).
        static const char16_t *const probes[] = {
            u"office affluent waffle fjord fi fl ffi ffl",
            u"AVATAR Wavy To. Yo, LT P. \"quoted\" 'r' y,",
            u"Тест ТАК ГОСТ Ъъ Уу, Г. Ярослав ЁЖ",
            u"2026-12-18 00:00:00.011 [x] /api/v1 id=42 --> <= != === ... www",
            u"mixed: Соединение OK, retry=3; Запрос/GET /login/892896 ok",
        };
        m_probed = 1;
        for (const char16_t *probe : probes) {
            const QString s = QString::fromUtf16(probe);
            QVarLengthArray<qint16, 128> idx(s.size());
            QVarLengthArray<qint8, 128> sc(s.size());
            QVarLengthArray<qint32, 128> g(s.size());
            if (!glyphs(s, idx.data(), sc.data(), g.data()))
                continue;
            if (std::accumulate(g.begin(), g.end(), qint64(0)) != measure(s)) {
                m_probed = -1;
                break;
            }
        }
    }
    return m_probed > 0;
}

std::optional<int> WrapArithmetic::rows(QStringView text, qreal width, std::vector<qint64> *starts)
{
    const qsizetype n = text.size();
    if (n == 0)
        return 1;
    if (n > MaxLength || !usable())
        return std::nullopt;
    QVarLengthArray<qint16, 512> idx(n);
    QVarLengthArray<qint8, 512> sc(n);
    QVarLengthArray<qint32, 512> g(n);
    if (!glyphs(text, idx.data(), sc.data(), g.data()))
        return std::nullopt;
    qint64 total = 0;
    qint64 widest = 0; // the widest start of the line
    qint32 widestOverhang = 0;
    for (qsizetype k = 0; k < n; ++k) {
        total += g[k];
        widest = std::max(widest, total);
        widestOverhang = std::max(widestOverhang, overhang(idx[k]));
    }
    const qint64 w = fixed(width);
    // A sum that ends this close to the width is left to the layout: its
    // shaping may place glyphs a fraction of a pixel otherwise than the
    // advances measured alone, more so the more glyphs a line holds (a word
    // of 220 letters was seen to differ by over half a pixel).
    const qint64 Margin = 64 + n;
    auto nearEdge = [w, Margin](qint64 x) { return x > w - Margin && x <= w + Margin; };
    // Fits whatever its breaks: no word, with its last glyph's reach, can
    // end past the width.
    if (widest + widestOverhang <= w - Margin)
        return 1;

    // Break opportunities inside runs of non-blanks, as the layout finds
    // them (from the whole line: quotes look across blanks), looked for
    // once a run may not fit whole where it stands.
    QVarLengthArray<quint8, 512> breakAt(n + 1);
    std::fill(breakAt.begin(), breakAt.end(), quint8(0));
    bool breaksFound = false;
    qsizetype runsSeenTo = 0;
    auto findBreaks = [&] {
        QVarLengthArray<unsigned char, 2048> buffer((n + 1) * 4);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, reinterpret_cast<const QChar *>(text.utf16()), n,
                                   buffer.data(), buffer.size());
        for (qsizetype p = finder.toNextBoundary(); p > 0 && p < n; p = finder.toNextBoundary())
            breakAt[p] = 1;
        breaksFound = true;
    };
    // The glyph the layout takes for "the one before" a piece of a word
    // starting at `k`: it looks the character before up in the piece's own
    // run, by its place in its run (the same character unless a run begins
    // at `k`); -1 for none.
    auto runStart = [&](qsizetype k) {
        while (k > 0 && sc[k - 1] == sc[k])
            --k;
        return k;
    };
    auto glyphBefore = [&](qsizetype k) -> qsizetype {
        if (k == 0)
            return -1;
        if (sc[k - 1] == sc[k])
            return k - 1;
        const qsizetype inRun = (k - 1) - runStart(k - 1);
        qsizetype end = k;
        while (end < n && sc[end] == sc[k])
            ++end;
        return k + inRun < end ? k + inRun : -1;
    };

    int count = 1;
    qint64 line = 0;   // accepted words and the blanks between them
    qint64 blanks = 0; // blanks after them
    bool lineHasText = false;
    bool endsInWord = false;
    qsizetype pos = 0;
    while (pos < n) {
        if (text[pos] == QLatin1Char(' ')) {
            while (pos < n && text[pos] == QLatin1Char(' '))
                blanks += g[pos++];
            if (blanks > w)
                return std::nullopt; // blanks wider than the line end it there
            endsInWord = false;
            continue;
        }
        if (!breaksFound && pos >= runsSeenTo) {
            // A new run: whole, with the reach of any of its glyphs, it
            // either surely fits after what the line holds (no break inside
            // it matters) or the breaks are looked for.
            qsizetype end = pos;
            qint64 run = 0;
            qint32 reach = 0;
            for (; end < n && text[end] != QLatin1Char(' '); ++end) {
                run += g[end];
                reach = std::max(reach, overhang(idx[end]));
            }
            // A word of letters, digits and the punctuation that binds them
            // has no break inside it.
            if (line + blanks + run + reach > w && !breaksOnlyAtBlanks(text.sliced(pos, end - pos)))
                findBreaks();
            runsSeenTo = end;
        }
        const qsizetype start = pos;
        qsizetype piece = start; // where the word's last script run begins
        qint64 word = 0;
        do {
            if (pos > start && sc[pos] != sc[pos - 1])
                piece = pos;
            word += g[pos++];
        } while (pos < n && text[pos] != QLatin1Char(' ') && !breakAt[pos]);
        qint64 reach = 0;
        if (line + word + blanks + m_minOverhang > w)
            reach = overhang(idx[pos - 1]);
        if (lineHasText && nearEdge(line + word + blanks + reach))
            return std::nullopt;
        if (lineHasText && line + word + blanks + reach > w) {
            const qsizetype before = glyphBefore(piece);
            const qint64 held = line + (before >= 0 ? overhang(idx[before]) : 0);
            if (held > w - Margin)
                return std::nullopt; // the layout breaks that line anywhere
            ++count;
            if (starts)
                starts->push_back(start);
            line = 0;
            blanks = 0;
            lineHasText = false;
            pos = start;
            continue;
        }
        line += word + blanks;
        blanks = 0;
        lineHasText = true;
        endsInWord = true;
    }
    // The last line as wide as its words (and the last glyph's reach, when
    // a word ends it): wider than the line, the layout breaks it anywhere.
    if (line + (endsInWord ? overhang(idx[n - 1]) : 0) > w - Margin)
        return std::nullopt;
    return count;
}
