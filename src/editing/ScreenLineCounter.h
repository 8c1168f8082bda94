#pragma once
// With word wrap: how many screen lines each line of the text takes and how
// many lie before each line, counted in idle time, and the vertical scroll
// bar's values mapped to rows and back.
//
// Each line's count takes two bytes (an inserted line moves few bytes even
// in a text of millions), with running sums every 64 lines. A line of plain
// characters is counted by arithmetic (WrapArithmetic); one that clearly
// fits from its characters' advances, one that breaks only after blanks
// from its words' widths, any other by a layout. An edit counts the lines it
// touched again at once when that is quick and keeps the counts after them.

#include "editing/PlainView.h"
#include "editing/ScreenRows.h"

#include <QStringView>

#include <optional>
#include <vector>

struct LineChange;
struct PlainViewCore;

class ScreenLineCounter {
public:
    explicit ScreenLineCounter(PlainViewCore &view) : v(view) {}

    // Forgets every count (new text, width, font or wrap).
    void reset();
    void onChange(const LineChange &change);
    // Text was added at the end; `oldLast` was the last line before.
    void onAppended(qint64 oldLast);

    // Counts lines for about `ms` milliseconds; false when all are counted.
    bool countLines(int ms);
    // Lines [0, counted()) are counted.
    qint64 counted() const { return m_valid; }
    // Screen lines of `line` (`given`: its text, when at hand); nullopt
    // when not known yet (a long line whose screen lines are still being
    // found).
    std::optional<int> countOf(qint64 line, std::optional<QStringView> given = std::nullopt);
    // Screen lines before `line`, exact when counted that far.
    qint64 rowsBefore(qint64 line, bool *exact = nullptr);
    qint64 totalRows();

    // The top row for the vertical scroll bar's value, and back.
    Row rowForValue(qint64 value);
    qint64 valueOfTop();

    // The screen line of `position` from the top of the text; nullopt
    // while the lines above it are not all counted.
    std::optional<PlainView::ScreenPlace> place(qint64 position);
    // A place asked for and not known yet (-1: none).
    qint64 placePending = -1;

private:
    static constexpr quint16 Many = 0xFFFF; // a long line: its count is its screen-line starts
    // An edit that adds or removes lines has the counted lines after it
    // summed again at once up to this many (a millisecond or two).
    static constexpr qint64 RecountAtOnce = 1'000'000;
    // Milliseconds an edit may spend finding the screen lines of an edited
    // long line again before it leaves them to idle time.
    static constexpr int EditBudget = 4;
    qint64 countAt(qint64 line);
    qint64 rowsBeforeCounted(qint64 line);

    PlainViewCore &v;
    std::vector<quint16> m_counts;     // 0: not counted
    std::vector<qint64> m_checkpoints; // screen lines before line 64*k
    qint64 m_valid = 0;                // lines [0, valid) are counted...
    qint64 m_validSum = 0;             // ...and take this many screen lines
    bool m_placing = false;
};
