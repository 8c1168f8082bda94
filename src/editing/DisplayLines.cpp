#include "editing/DisplayLines.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

QTextLayout *laidOut(const QTextDocument &doc, const QTextBlock &block)
{
    QAbstractTextDocumentLayout *layout = doc.documentLayout();
    if (auto *plain = qobject_cast<QPlainTextDocumentLayout *>(layout))
        plain->ensureBlockLayout(block);
    else
        layout->blockBoundingRect(block);
    return block.layout();
}

void DisplayLines::reset(const QTextDocument *doc, bool wrapping)
{
    m_doc = doc;
    m_wrapping = wrapping;
    m_counts.assign(size_t(doc->blockCount()), -1);
    m_prefix.assign(m_counts.size() + 1, 0);
    m_prefixValid = 0;
}

void DisplayLines::syncSize()
{
    if (m_counts.size() != size_t(m_doc->blockCount()))
        reset(m_doc, m_wrapping);
}

void DisplayLines::contentsChanged(int position, int removed, int added)
{
    Q_UNUSED(removed);
    const int newCount = m_doc->blockCount();
    const int first = m_doc->findBlock(position).blockNumber();
    if (first < 0 || m_counts.empty()) {
        reset(m_doc, m_wrapping);
        return;
    }
    const int delta = newCount - int(m_counts.size());
    if (delta > 0)
        m_counts.insert(m_counts.begin() + first + 1, size_t(delta), -1);
    else if (delta < 0)
        m_counts.erase(m_counts.begin() + first + 1, m_counts.begin() + first + 1 - delta);
    if (m_counts.size() != size_t(newCount)) {
        reset(m_doc, m_wrapping);
        return;
    }
    int last = m_doc->findBlock(position + added).blockNumber();
    if (last < first)
        last = newCount - 1;
    std::fill(m_counts.begin() + first, m_counts.begin() + last + 1, -1);
    m_prefix.resize(m_counts.size() + 1);
    m_prefixValid = std::min(m_prefixValid, first);
}

void DisplayLines::setMeasure(const QFont &font, qreal lineWidth)
{
    m_lineWidth = lineWidth;
    m_metrics = lineWidth > 0 ? std::make_unique<QFontMetricsF>(font) : nullptr;
    m_advances.assign(m_metrics ? 0x10000 : 0, -1.0f);
    m_wordWidths.clear();
}

bool DisplayLines::fitsOneLine(const QString &text) const
{
    if (!m_metrics)
        return false;
    // Leave room for what shaping may add (kerning, rounding).
    const qreal budget = m_lineWidth * 0.97 - 4;
    qreal sum = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tabs depend on their place, control characters and surrogates on
        // how they are shown: those paragraphs get a real layout.
        if (u < 0x20 || c.isSurrogate())
            return false;
        float &advance = m_advances[u];
        if (advance < 0)
            advance = float(m_metrics->horizontalAdvance(c));
        sum += advance;
        if (sum > budget)
            return false;
    }
    return true;
}

// Characters between which the line breaking of the plain layout finds no
// break opportunity, so that a paragraph made of them and blanks breaks only
// after blanks: letters of the Latin and Cyrillic scripts, digits, quotes,
// '=' and '_'. '.', ',', ':' and ';' count when a blank, a letter or the end
// follows them, '-' when a digit follows it (a date, a negative number).
bool breaksOnlyAtBlanks(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == u' ')
            continue;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'"' || c == u'\''
            || c == u'=' || c == u'_')
            continue;
        if ((c >= 0x0410 && c <= 0x044F) || c == 0x0401 || c == 0x0451)
            continue;
        const char16_t next = i + 1 < n ? text[i + 1].unicode() : u' ';
        const bool nextIsLetter =
            (next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z') || (next >= 0x0410 && next <= 0x044F);
        if ((c == u'.' || c == u',' || c == u':' || c == u';') && (next == u' ' || nextIsLetter))
            continue;
        if (c == u'-' && next >= u'0' && next <= u'9')
            continue;
        return false;
    }
    return true;
}

std::optional<int> DisplayLines::wrappedLines(const QString &text) const
{
    // The plain layout's greedy breaking: a word goes to the next line when
    // it, with the blanks before it, no longer fits; blanks at the end of a
    // line hang. A decision too close to call, or a word wider than the line
    // (broken anywhere), is left to a real layout.
    if (!m_metrics || !breaksOnlyAtBlanks(text))
        return std::nullopt;
    const qreal width = m_lineWidth;
    // Words are measured whole (with their kerning) and kept; what is left
    // is rounding.
    const qreal margin = 0.5;
    const qreal blank = m_metrics->horizontalAdvance(QLatin1Char(' '));
    if (m_wordWidths.size() > 200000)
        m_wordWidths.clear();
    int lines = 1;
    qreal line = 0; // width of the words and blanks on the line so far
    bool empty = true;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        qreal blanks = 0;
        while (i < n && text[i] == QLatin1Char(' '))
            blanks += blank, ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        while (i < n && text[i] != QLatin1Char(' '))
            ++i;
        const QStringView w = QStringView(text).sliced(start, i - start);
        auto found = m_wordWidths.constFind(w.toString());
        qreal word;
        if (found != m_wordWidths.cend()) {
            word = *found;
        } else {
            word = m_metrics->horizontalAdvance(w.toString());
            m_wordWidths.insert(w.toString(), word);
        }
        const qreal wanted = line + blanks + word;
        if (qAbs(wanted - width) < margin)
            return std::nullopt;
        if (wanted <= width) {
            line = wanted;
        } else if (empty) {
            return std::nullopt; // wider than the line on its own
        } else {
            ++lines;
            if (word > width - margin)
                return std::nullopt;
            line = word;
        }
        empty = false;
    }
    return lines;
}

int DisplayLines::countOf(const QTextBlock &block) const
{
    if (!block.isVisible())
        return 0;
    if (!m_wrapping || block.length() <= 1) {
        // Without wrapping only line separators start new lines.
        const QString text = block.text();
        return 1 + int(std::count(text.cbegin(), text.cend(), QChar(QChar::LineSeparator)));
    }
    if (block.length() < 4096) {
        const QString text = block.text();
        if (!text.contains(QChar::LineSeparator)) {
            if (fitsOneLine(text))
                return 1;
            if (const std::optional<int> lines = wrappedLines(text))
                return *lines;
        }
    }
    const QTextLayout *layout = laidOut(*m_doc, block);
    return layout ? std::max(1, layout->lineCount()) : 1;
}

std::optional<qint64> DisplayLines::linesBefore(const QTextBlock &block, int milliseconds)
{
    syncSize();
    const int target = block.blockNumber();
    if (target <= m_prefixValid)
        return m_prefix[size_t(target)];
    QElapsedTimer clock;
    clock.start();
    QTextBlock b = m_doc->findBlockByNumber(m_prefixValid);
    for (int i = m_prefixValid; i < target && b.isValid(); ++i, b = b.next()) {
        if (m_counts[size_t(i)] < 0)
            m_counts[size_t(i)] = countOf(b);
        m_prefix[size_t(i) + 1] = m_prefix[size_t(i)] + m_counts[size_t(i)];
        m_prefixValid = i + 1;
        if (milliseconds >= 0 && (i & 63) == 0 && clock.elapsed() > milliseconds)
            return std::nullopt;
    }
    return m_prefix[size_t(std::min(target, m_prefixValid))];
}

bool DisplayLines::fill(int milliseconds)
{
    syncSize();
    QElapsedTimer clock;
    clock.start();
    const int total = int(m_counts.size());
    while (m_prefixValid < total - 1) {
        const int step = std::min(total - 1, m_prefixValid + 256);
        if (!linesBefore(m_doc->findBlockByNumber(step), milliseconds - int(clock.elapsed())).has_value()
            || clock.elapsed() >= milliseconds)
            break;
    }
    return m_prefixValid < total - 1;
}
