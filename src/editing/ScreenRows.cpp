/*
 * Finds rows by asking for the one that holds an offset: rowAt is the base, and stepping down or
 * up means asking for the offset at a row's end or just before its start. An ordinary line is
 * answered from its cached layout, a long one by v.longs in pieces, and without wrap the whole
 * line is one row. Pixel positions come from walking rows away from the top row, so vertical work
 * stays near the view.
 */
#include "editing/ScreenRows.h"

#include "editing/PlainViewCore.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

using namespace PlainViewLimits;

std::unique_ptr<QTextLayout> ScreenRows::makeLayout(const QString &text, qint64 line, qint64 offset,
                                                    bool wrapped) const
{
    auto lay = std::make_unique<QTextLayout>(text, v.measure.font());
    lay->setTextOption(v.measure.option(wrapped));
    lay->setCacheEnabled(true);
    if (!v.preedit.isEmpty() && v.buf) {
        const qint64 cl = v.buf->lineOf(v.caret);
        const qint64 co = v.caret - v.lineBegin(cl);
        // Both ends count as inside, so a caret at the very end of the text still shows its
        // pre-edit text.
        if (cl == line && co >= offset && co <= offset + text.size()) {
            lay->setPreeditArea(int(co - offset), v.preedit);
            QList<QTextLayout::FormatRange> f = v.preeditFormats;
            // The formats count from the start of the pre-edit text, the layout from the start of
            // `text`: with offset 100 and the caret at 130, a format at 2 moves to 32.
            for (auto &r : f)
                r.start += int(co - offset);
            lay->setFormats(f);
        }
    }
    // Comes last, as the pre-edit text and its formats change widths and so the breaks.
    v.measure.layOut(*lay);
    return lay;
}

// The cache owns the layout returned, so callers must not delete it.
QTextLayout *ScreenRows::lineLayout(qint64 line)
{
    if (QTextLayout *l = v.layouts.find(line, LayoutCache::WholeLine))
        return l;
    auto lay = makeLayout(v.buf ? v.buf->lineText(line) : QString(), line, 0, v.wrap);
    // The widest line is only learnt as lines get laid out, and this never lowers it.
    if (!v.wrap && lay->lineCount() > 0)
        v.maxWidth = std::max(v.maxWidth, lay->lineAt(0).naturalTextWidth());
    return v.layouts.store(line, LayoutCache::WholeLine, std::move(lay));
}

// Out-of-range lines and offsets are pulled to the nearest valid ones, so callers may pass
// guesses.
Row ScreenRows::rowAt(qint64 line, qint64 offset)
{
    line = std::clamp<qint64>(line, 0, v.lines - 1);
    const qint64 len = v.lineLen(line);
    offset = std::clamp<qint64>(offset, 0, len);
    if (!v.wrap || !v.buf)
        return {line, 0, len};
    if (len > LongLine) {
        auto [s, e] = v.longs.row(line, offset);
        return {line, s, e};
    }
    QTextLayout *lay = lineLayout(line);
    // Searched from the last row back, so an offset on a break belongs to the row it starts: with
    // starts 0, 40 and 80, offset 40 gives [40, 80).
    int i = lay->lineCount() - 1;
    while (i > 0 && lay->lineAt(i).textStart() > offset)
        --i;
    if (i < 0)
        return {line, 0, len};
    const QTextLine tl = lay->lineAt(i);
    // A row ends where the next begins, which leaves no offset between rows for nextRow to fall
    // into.
    const qint64 end = i + 1 < lay->lineCount() ? lay->lineAt(i + 1).textStart() : len;
    return {line, tl.textStart(), end};
}

Row ScreenRows::lastRow(qint64 line)
{
    return rowAt(line, v.lineLen(line));
}

std::optional<Row> ScreenRows::nextRow(const Row &r)
{
    if (r.end < v.lineLen(r.line))
        return rowAt(r.line, r.end);
    if (r.line + 1 < v.lines)
        return firstRow(r.line + 1);
    return std::nullopt;
}

std::optional<Row> ScreenRows::prevRow(const Row &r)
{
    // The offset just before this row's start lies in the row above, whatever that row's length.
    if (r.start > 0)
        return rowAt(r.line, r.start - 1);
    if (r.line > 0)
        return lastRow(r.line - 1);
    return std::nullopt;
}

Row ScreenRows::topRow()
{
    return rowAt(v.topLine, v.topOffset);
}

Row ScreenRows::moveRows(Row r, qint64 n, bool *short_)
{
    if (short_)
        *short_ = false;
    // Without wrap the target is plain arithmetic; with it each row is a step, so the cost grows
    // with `n`.
    if (!v.wrap) {
        const qint64 l = std::clamp<qint64>(r.line + n, 0, v.lines - 1);
        if (short_)
            *short_ = l != r.line + n;
        return rowAt(l, 0);
    }
    for (; n > 0; --n)
        if (auto next = nextRow(r))
            r = *next;
        else
            break;
    for (; n < 0; ++n)
        if (auto prev = prevRow(r))
            r = *prev;
        else
            break;
    // A step that fails leaves `n` as it was: asked for 5 rows with 3 to go, the loop stops at n =
    // 2, and what is left over says the text ended.
    if (short_)
        *short_ = n != 0;
    return r;
}

Row ScreenRows::lastTop()
{
    const int full = v.fullRows();
    if (!v.wrap)
        return rowAt(std::max<qint64>(0, v.lines - full), 0);
    // The row count is stored with the result because another number of full rows needs another
    // top. With 30 full rows the top is 29 above the last row; a shorter text stops at its first
    // row.
    if (!m_lastTop || m_lastTop->second != full)
        m_lastTop = std::make_pair(moveRows(lastRow(v.lines - 1), -(full - 1)), full);
    return m_lastTop->first;
}

// `a` must not lie below `b`, as the walk only goes down. It also needs `b` to begin at a real row
// start, or the two never compare equal.
qint64 ScreenRows::rowsBetween(Row a, const Row &b, qint64 limit)
{
    if (!v.wrap)
        return std::min(b.line - a.line, limit + 1);
    qint64 n = 0;
    while (!(a == b) && n <= limit) {
        auto next = nextRow(a);
        if (!next)
            break;
        a = *next;
        ++n;
    }
    return n;
}

qint64 ScreenRows::indexInLine(const Row &r)
{
    if (v.isLong(r.line))
        return v.longs.rowIndex(r.line, r.start);
    qint64 index = 0;
    if (r.start > 0) {
        QTextLayout *lay = lineLayout(r.line);
        for (int i = 0; i < lay->lineCount(); ++i)
            if (lay->lineAt(i).textStart() <= r.start)
                index = i;
    }
    return index;
}

qreal ScreenRows::xOf(const Row &r, qint64 offset)
{
    const qint64 len = v.lineLen(r.line);
    if (len > LongLine && !v.wrap) {
        // An unwrapped long line is laid out in segments, so x is the segment's own x plus the
        // place within it.
        const qint64 i = v.longs.segmentOf(r.line, offset);
        QTextLayout *lay = v.longs.segmentLayout(r.line, i);
        return v.longs.segmentX(r.line, i)
            + lay->lineAt(0).cursorToX(int(offset - v.longs.segmentStart(r.line, i, len)));
    }
    if (len > LongLine) {
        const RowView rv = v.longs.rowView(r.line, r.start, r.end);
        return rv.textLine().cursorToX(int(offset - rv.base));
    }
    QTextLayout *lay = lineLayout(r.line);
    // Offsets are passed on unchanged because this layout covers the whole line. A start that
    // matches no row gives 0.
    for (int i = 0; i < lay->lineCount(); ++i)
        if (lay->lineAt(i).textStart() == r.start)
            return lay->lineAt(i).cursorToX(int(offset));
    return 0;
}

qint64 ScreenRows::offsetAtX(const Row &r, qreal x)
{
    const qint64 len = v.lineLen(r.line);
    qint64 off = r.start;
    if (len > LongLine && !v.wrap) {
        LongInfo &info = v.longs.info(r.line);
        const qreal adv = v.longs.estimatedAdvance(info);
        const qint64 n = LongLines::segmentCount(len);
        qreal sx = 0;
        qint64 i = 0;
        // Stops before the last segment, which takes every x further right.
        for (; i + 1 < n; ++i) {
            const qreal w = v.longs.segmentWidth(info, r.line, i, len, adv);
            if (sx + w > x)
                break;
            sx += w;
        }
        QTextLayout *lay = v.longs.segmentLayout(r.line, i);
        // Taken from segmentX again, as xOf does, so that both directions use the same left edge.
        sx = v.longs.segmentX(r.line, i);
        off = v.longs.segmentStart(r.line, i, len) + lay->lineAt(0).xToCursor(x - sx);
    } else if (len > LongLine) {
        const RowView rv = v.longs.rowView(r.line, r.start, r.end);
        off = rv.base + rv.textLine().xToCursor(x);
    } else {
        QTextLayout *lay = lineLayout(r.line);
        for (int i = 0; i < lay->lineCount(); ++i)
            if (lay->lineAt(i).textStart() == r.start) {
                off = lay->lineAt(i).xToCursor(x);
                break;
            }
    }
    // The end of a wrapped screen line is the start of the next one: stay
    // on this one.
    if (r.end < len && off >= r.end)
        off = std::max(r.start, r.end - 1);
    // The row's end is a valid answer only on the line's last row.
    return std::clamp(off, r.start, r.end);
}

qint64 ScreenRows::rowY(const Row &r)
{
    const Row top = topRow();
    const int lineH = v.lineH();
    if (!v.wrap)
        return (r.line - top.line) * lineH;
    const qint64 rows = v.fullRows() + 2;
    // A line takes at least one row, so this many lines away the row is off screen for certain.
    // The line distance is then enough and saves a walk through the rows between.
    if (r.line > top.line + rows)
        return (r.line - top.line) * lineH;
    if (r.line < top.line - rows)
        return (r.line - top.line) * lineH;
    // rowsBetween only goes down, so the upper row goes first and the sign is set here.
    if (top < r || top == r)
        return rowsBetween(top, r, 4 * rows) * lineH;
    return -rowsBetween(r, top, 4 * rows) * lineH;
}

qint64 ScreenRows::positionAt(const QPoint &p)
{
    if (!v.buf)
        return 0;
    const int lineH = v.lineH();
    Row r = topRow();
    // Division rounds towards zero, but above the view it must round away from it: with a line
    // height of 20, y = -1 and y = -20 are both row -1, and y = -21 is row -2.
    const qint64 n = p.y() >= 0 ? p.y() / lineH : -((-p.y() + lineH - 1) / lineH);
    r = moveRows(r, n);
    const qint64 off = offsetAtX(r, p.x() - Margin + v.hscroll());
    return v.lineBegin(r.line) + off;
}

QRect ScreenRows::characterRect(qint64 position)
{
    const int lineH = v.lineH();
    if (!v.buf)
        return QRect(Margin, 0, int(v.spaceWidth()), lineH);
    position = std::clamp<qint64>(position, 0, v.buf->length());
    const qint64 line = v.buf->lineOf(position);
    const qint64 off = position - v.lineBegin(line);
    const Row r = rowAt(line, off);
    const qreal x = xOf(r, off);
    qreal w = v.spaceWidth();
    if (off < r.end) {
        // The width is measured only when the next character begins on this row. The last one of a
        // wrapped row keeps a space's width, since its neighbour's x belongs to the row below.
        const qint64 next = v.motion.nextCharOffset(line, off);
        if (next <= r.end && rowAt(line, next) == r)
            w = std::abs(xOf(r, next) - x);
        if (w < 1)
            w = v.spaceWidth();
    }
    const qint64 y = rowY(r);
    // y is held within 2^29 either way, since a row far off in a huge text would not fit an int.
    return QRect(int(std::floor(Margin - v.hscroll() + x)), int(std::clamp<qint64>(y, -(1 << 29), 1 << 29)),
                 std::max(1, int(std::ceil(w))), lineH);
}
