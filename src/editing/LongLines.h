#pragma once
// What the view keeps of lines too long to lay out whole.
//
// Without word wrap such a line is laid out in segments of about a thousand
// characters side by side; the measured width of each is kept (unmeasured
// ones are estimated from the average advance and measured in idle time).
// With word wrap the starts of its screen lines are found a chunk at a time
// from its start (exact), and near a place far beyond them (after Ctrl+End)
// from a word boundary close before it (provisional) until the exact ones
// reach them. The layouts the screen lines were found with are kept to draw
// them from.

#include <QTextLayout>

#include <map>
#include <memory>
#include <utility>
#include <vector>

struct LineChange;
struct PlainViewCore;

struct LongInfo {
    // Without wrap: the measured width of each segment (< 0: not measured).
    std::vector<float> widths;
    // With wrap: the starts of its screen lines found from its start
    // (exact), complete once they reach its end...
    std::vector<qint64> exact{0};
    bool exactComplete = false;
    // ...and, far from them, found from a word boundary near a place asked
    // for (provisional until the exact ones meet them).
    std::vector<qint64> prov;
    bool provComplete = false;
    // The layouts the screen lines were found with, by where each begins:
    // its first `rows` lines are screen lines of the line, the last of them
    // ending at `end`. Shown rows are drawn from them rather than laid out
    // again.
    struct Group {
        std::unique_ptr<QTextLayout> layout;
        int rows = 0;
        qint64 end = 0;
        quint64 used = 0;
    };
    std::map<qint64, Group> groups;
};

// A screen line of a long wrapped line as it is drawn: line `index` of
// `layout`, whose text begins at `base` in the line.
struct RowView {
    QTextLayout *layout = nullptr;
    int index = 0;
    qint64 base = 0;
    QTextLine textLine() const { return layout->lineAt(index); }
};

class LongLines {
public:
    explicit LongLines(PlainViewCore &view) : v(view) {}

    LongInfo &info(qint64 line);
    // The long lines known, by line.
    std::map<qint64, LongInfo> &byLine() { return m_lines; }
    void clear() { m_lines.clear(); }
    void eraseFrom(qint64 line) { m_lines.erase(m_lines.lower_bound(line), m_lines.end()); }
    // Follows an edit: the lines after it move, an edited one keeps what
    // lies before the edit.
    void onChange(const LineChange &change);

    // --- without wrap: segments side by side ---------------------------------------
    static qint64 segmentCount(qint64 length);
    qint64 segmentStart(qint64 line, qint64 i, qint64 length) const;
    qint64 segmentOf(qint64 line, qint64 offset) const;
    // The x of segment i from the line's start.
    qreal segmentX(qint64 line, qint64 i);
    qreal segmentWidth(const LongInfo &info, qint64 line, qint64 i, qint64 length, qreal advance) const;
    qreal estimatedAdvance(const LongInfo &info) const;
    qreal width(qint64 line) { return segmentX(line, segmentCount(lineLength(line))); }
    QTextLayout *segmentLayout(qint64 line, qint64 i);

    // --- with wrap: screen lines found chunk by chunk ---------------------------------
    // The start and end of the screen line holding `offset`.
    std::pair<qint64, qint64> row(qint64 line, qint64 offset);
    // Screen lines of the line: exact once found to its end.
    qint64 rows(qint64 line, bool *exact = nullptr);
    // The index of the screen line starting at `start` (estimated in the
    // provisional part).
    qint64 rowIndex(qint64 line, qint64 start, bool *exact = nullptr);
    qreal charsPerRow(const LongInfo &info) const;
    // Finds one chunk more of the screen lines: of screen lines about to be
    // shown (their layouts kept to draw them from), or only counted.
    void extendChain(qint64 line, std::vector<qint64> &chain, bool &complete, qint64 chunk, bool shown = true);
    void joinChains(LongInfo &info);
    RowView rowView(qint64 line, qint64 start, qint64 end);
    QTextLayout *rowLayout(qint64 line, qint64 start, qint64 end);

private:
    qint64 lineLength(qint64 line) const;
    void keepGroup(qint64 line, qint64 start, std::unique_ptr<QTextLayout> layout, int rows, qint64 end);
    qint64 restartPoint(qint64 line, qint64 offset);

    PlainViewCore &v;
    std::map<qint64, LongInfo> m_lines;
    quint64 m_tick = 0;
};
