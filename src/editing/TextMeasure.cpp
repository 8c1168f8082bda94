/*
 * Measures text in one font and finds how many screen lines a line of text takes, with a full
 * layout as the last resort. countRows tries summed character advances first, then the arithmetic,
 * then greedyRows over whole word widths, and a QTextLayout only when none of these can decide.
 * Advances, overhangs and word widths are filled on first use and hold for the current font alone,
 * so setFont drops them together. The wrap width is asked for anew on each use and no cache
 * depends on it.
 */
#include "editing/TextMeasure.h"

#include "editing/DisplayLines.h"

#include <QTextLayout>

#include <algorithm>
#include <cmath>

float &UnitMeasures::operator[](char16_t u)
{
    // The high byte picks the block and the low byte the slot: U+0416 is slot 0x16 of block 4.
    std::unique_ptr<float[]> &block = m_blocks[u >> 8];
    if (!block) {
        block.reset(new float[256]);
        std::fill_n(block.get(), 256, -1.0f);
    }
    return block[u & 0xFF];
}

void UnitMeasures::clear()
{
    for (std::unique_ptr<float[]> &block : m_blocks)
        block.reset();
}

TextMeasure::TextMeasure()
{
    // Creates m_metrics, which advance() and overhang() dereference without a test.
    setFont(QFont());
}

void TextMeasure::setFont(const QFont &font)
{
    m_font = font;
    const QFontMetricsF fm(font);
    m_lineH = std::max(1, int(std::ceil(fm.height())));
    m_spaceWidth = fm.horizontalAdvance(QLatin1Char(' '));
    m_tabStop = 8 * m_spaceWidth;
    m_avgAdvance = std::max<qreal>(1, fm.averageCharWidth());
    m_metrics = std::make_unique<QFontMetricsF>(font);
    m_advances.clear();
    m_overhangs.clear();
    m_wordWidths.clear();
    m_arithmetic.setFont(font);
}

qreal TextMeasure::wrapWidth() const
{
    return std::max<qreal>(16, m_width ? m_width() : 16);
}

QTextOption TextMeasure::option(bool wrapped) const
{
    QTextOption o;
    o.setTabStopDistance(m_tabStop);
    o.setWrapMode(wrapped ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    o.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    return o;
}

void TextMeasure::layOut(QTextLayout &layout) const
{
    const qreal width = wrapWidth();
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine tl = layout.createLine();
        if (!tl.isValid())
            break;
        // The width decides how much text this line takes, so it is set before the next
        // createLine().
        tl.setLineWidth(width);
        tl.setPosition(QPointF(0, y));
        y += m_lineH;
    }
    layout.endLayout();
}

bool TextMeasure::fitsOneLine(QStringView text)
{
    // The slack covers what a sum of single advances leaves out, such as kerning: a wrap width of
    // 800 leaves 772.
    const qreal budget = wrapWidth() * 0.97 - 4;
    if (qreal(text.size()) * 0.5 > budget)
        return false;
    qreal sum = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A mark with no letter before it is drawn on a dotted circle its
        // advance does not count.
        if (u < 0x20 || c.isSurrogate() || c.isMark())
            return false;
        sum += advance(c);
        if (sum > budget)
            return false;
    }
    return true;
}

qreal TextMeasure::advance(QChar c)
{
    float &a = m_advances[c.unicode()];
    if (a < 0)
        a = float(m_metrics->horizontalAdvance(c));
    return a;
}

// How far the glyph of `c` reaches right of its advance (a negative right
// bearing): the layout counts it when it decides whether a word still fits.
qreal TextMeasure::overhang(QChar c)
{
    float &o = m_overhangs[c.unicode()];
    // Clamped at 0, since a negative value would read as not yet measured.
    if (o < 0)
        o = float(std::max<qreal>(0, -m_metrics->rightBearing(c)));
    return o;
}

namespace {
quint64 wordKey(QStringView w)
{
    return quint64(qHash(w, 0x51ed)) ^ (quint64(w.size()) << 52);
}
} // namespace

// A word's width measured whole (with its kerning), kept.
std::optional<qreal> TextMeasure::knownWord(QStringView w) const
{
    const auto it = m_wordWidths.find(wordKey(w));
    if (it == m_wordWidths.end())
        return std::nullopt;
    return it->second;
}

qreal TextMeasure::measureWord(QStringView w)
{
    if (auto known = knownWord(w))
        return *known;
    // Cleared before the new width goes in, so the word just measured is kept.
    if (m_wordWidths.size() > 300000)
        m_wordWidths.clear();
    const qreal v = m_metrics->horizontalAdvance(w.toString());
    m_wordWidths.emplace(wordKey(w), float(v));
    return v;
}

// With width 100, blanks of 5, no overhangs and words of 40, 50 and 30, the second word ends at 95
// and fits; the third would end at 130, so it starts a new row and the line restarts at 30.
std::optional<std::vector<qint64>> TextMeasure::greedyRows(QStringView text, bool knownOnly)
{
    // With knownOnly, eight unmeasured words are let through and the ninth gives up. A new word
    // that repeats counts once, as it is measured right away.
    int unknownLeft = 8;
    if (!breaksOnlyAtBlanks(text))
        return std::nullopt;
    const qreal width = wrapWidth();
    const qreal margin = 0.05;
    std::vector<qint64> starts{0};
    qreal line = 0;
    bool empty = true;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype blanks = 0;
        while (i < n && text[i] == QLatin1Char(' '))
            ++blanks, ++i;
        // Blanks at the end of the text hang and start no row, so a text of blanks alone gives one
        // row.
        if (i == n)
            break;
        const qsizetype start = i;
        while (i < n && text[i] != QLatin1Char(' '))
            ++i;
        // A word of several screen lines' worth of characters breaks inside
        // itself, which only a layout finds: not worth measuring.
        if (qreal(i - start) * m_avgAdvance > 2 * width)
            return std::nullopt;
        const QStringView w = text.sliced(start, i - start);
        if (knownOnly && !knownWord(w) && --unknownLeft < 0)
            return std::nullopt;
        const qreal word = measureWord(w);
        const qreal over = overhang(text[i - 1]);
        // The overhang is tested but not added to the line: it matters only for the glyph that
        // ends the row.
        const qreal wanted = line + qreal(blanks) * m_spaceWidth + word;
        if (std::abs(wanted + over - width) < margin)
            return std::nullopt;
        if (wanted + over <= width) {
            line = wanted;
        } else if (empty) {
            return std::nullopt;
        } else {
            // The row starts at the word; the blanks before it stay hanging on the previous row.
            starts.push_back(start);
            if (word + over > width - margin)
                return std::nullopt;
            line = word;
        }
        empty = false;
    }
    return starts;
}

int TextMeasure::countRows(QStringView text)
{
    if (text.isEmpty())
        return 1;
    if (fitsOneLine(text))
        return 1;
    if (const auto rows = m_arithmetic.rows(text, wrapWidth()))
        return *rows;
    if (auto rows = greedyRows(text))
        return int(rows->size());
    QTextLayout lay(text.toString(), m_font);
    lay.setTextOption(option(true));
    layOut(lay);
    return std::max(1, lay.lineCount());
}
