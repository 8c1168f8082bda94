#pragma once
// Counts the display lines above a paragraph, for the caret panel.
//
// With word wrap a paragraph may take several lines on screen, and only its
// layout knows how many. The plain-text layout lays out just what is
// visible, so the counts of all other paragraphs are made here on demand and
// kept, together with their running sums; an edit forgets only the
// paragraphs it touched, so typing costs nothing extra however long the
// document is. fill() completes the counts a slice at a time in idle time.

#include <QFontMetricsF>
#include <QHash>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

class QTextBlock;
class QTextDocument;
class QTextLayout;

// Whether Qt's line breaking finds no break opportunity in the text other
// than after its blanks, so that its screen lines can be found from the
// characters' advances alone.
bool breaksOnlyAtBlanks(QStringView text);

// Lays out one paragraph (the plain layout does so only for what is visible)
// and returns its layout.
QTextLayout *laidOut(const QTextDocument &doc, const QTextBlock &block);

class DisplayLines {
public:
    explicit DisplayLines(const QTextDocument *doc) : m_doc(doc) {}

    // The document's text changed from `position` on (its contentsChange).
    void contentsChanged(int position, int removed, int added);
    // Every count is stale (new width, font, wrap mode or document).
    void reset(const QTextDocument *doc, bool wrapping);

    // Lets short paragraphs be counted without a layout: a paragraph whose
    // characters' advances in `font` add up to clearly less than
    // `lineWidth` takes one line. A width of 0 or less turns this off.
    void setMeasure(const QFont &font, qreal lineWidth);

    // Display lines of all paragraphs before `block`; nullopt when counting
    // them would take longer than `milliseconds` (negative: no limit).
    std::optional<qint64> linesBefore(const QTextBlock &block, int milliseconds = -1);

    // Counts paragraphs for about `milliseconds`; false when all are known.
    bool fill(int milliseconds);

private:
    int countOf(const QTextBlock &block) const;
    bool fitsOneLine(const QString &text) const;
    // The lines of a paragraph that breaks only at blanks, counted from the
    // characters' advances; nullopt when only a layout can tell.
    std::optional<int> wrappedLines(const QString &text) const;
    void syncSize();

    const QTextDocument *m_doc;
    bool m_wrapping = true;
    std::vector<int> m_counts;    // per paragraph; -1 while unknown
    std::vector<qint64> m_prefix; // m_prefix[i]: lines of paragraphs [0, i)
    int m_prefixValid = 0;        // m_prefix is right up to this index
    std::unique_ptr<QFontMetricsF> m_metrics;
    qreal m_lineWidth = 0;
    mutable std::vector<float> m_advances; // per UTF-16 code unit; < 0 unknown
    mutable QHash<QString, qreal> m_wordWidths;
};
