#pragma once
// The screen lines of the text and where things are on them: the row
// holding a place, the rows before and after it, the x of a place in its
// row and the place at an x, the y of a row in the view.

#include <QRect>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <utility>

struct PlainViewCore;

// A screen line: offsets [start, end) of a line of the text.
struct Row {
    qint64 line = 0;
    qint64 start = 0; // offsets in the line
    qint64 end = 0;
    bool operator==(const Row &o) const { return line == o.line && start == o.start; }
    bool operator<(const Row &o) const { return line < o.line || (line == o.line && start < o.start); }
};

class ScreenRows {
public:
    explicit ScreenRows(PlainViewCore &view) : v(view) {}

    // A layout of `text`, the part of `line` from `offset` on; with the
    // pre-edit text when the caret is in it.
    std::unique_ptr<QTextLayout> makeLayout(const QString &text, qint64 line, qint64 offset, bool wrapped) const;
    // The layout of a whole (not long) line.
    QTextLayout *lineLayout(qint64 line);

    Row rowAt(qint64 line, qint64 offset);
    Row firstRow(qint64 line) { return rowAt(line, 0); }
    Row lastRow(qint64 line);
    std::optional<Row> nextRow(const Row &r);
    std::optional<Row> prevRow(const Row &r);
    Row topRow();
    // The row `n` screen lines below (above, n < 0) `r`, as far as the text
    // goes. `short_` tells whether the text ended first.
    Row moveRows(Row r, qint64 n, bool *short_ = nullptr);
    // The highest top that still fills the view.
    Row lastTop();
    // Screen lines from `a` down to `b`, up to `limit` (limit + 1 when further).
    qint64 rowsBetween(Row a, const Row &b, qint64 limit);
    // The index of row `r` among its line's screen lines.
    qint64 indexInLine(const Row &r);

    // x of `offset` in its row, from the text's left edge.
    qreal xOf(const Row &r, qint64 offset);
    // The offset in row `r` nearest to x.
    qint64 offsetAtX(const Row &r, qreal x);
    // y of row `r` in the viewport (far above or below when off screen).
    qint64 rowY(const Row &r);
    qint64 positionAt(const QPoint &p);
    QRect characterRect(qint64 position);

    // The text, the width or the height changed.
    void forgetLastTop() { m_lastTop.reset(); }

private:
    PlainViewCore &v;
    // lastTop(), kept with the rows it fills until the text, the width or
    // the height changes.
    std::optional<std::pair<Row, int>> m_lastTop;
};
