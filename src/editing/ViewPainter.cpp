/*
 * Paints the part of the view inside the clip, from the top row downward, with y as the viewport
 * position of the next screen line. Lines up to LongLine are drawn from one layout each; longer
 * ones are drawn segment by segment from left to right without wrapping, or row by row with it.
 * Selected text reaches the layouts as format ranges, while the caret and the highlight of a
 * selected line break are added after the text they belong to. Painting also updates view state:
 * the top offset, the widest width met and the idle work.
 */
#include "editing/ViewPainter.h"

#include "editing/PlainViewCore.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

using namespace PlainViewLimits;

// Clips the selection to the piece and makes it relative to the piece's start: a selection from 10
// to 20 on a piece of 10 characters from 15 gives start 0, length 5. The list is empty when
// nothing overlaps, which paint() uses to choose a row's layout.
QList<QTextLayout::FormatRange> ViewPainter::selectionFor(qint64 from, qint64 count)
{
    QList<QTextLayout::FormatRange> out;
    const qint64 s = std::max(v.selStart(), from);
    const qint64 e = std::min(v.selEnd(), from + count);
    if (s < e) {
        QTextLayout::FormatRange r;
        r.start = int(s - from);
        r.length = int(e - s);
        const QPalette::ColorGroup g = v.q->hasFocus() ? QPalette::Active : QPalette::Inactive;
        r.format.setBackground(v.q->palette().brush(g, QPalette::Highlight));
        r.format.setForeground(v.q->palette().brush(g, QPalette::HighlightedText));
        out.append(r);
    }
    return out;
}

bool ViewPainter::caretVisible() const
{
    return v.caretShown && v.q->hasFocus();
}

void ViewPainter::paint(QPainter &p, const QRect &clip)
{
    PlainView *q = v.q;
    // Filled before the buffer is tested, so a view without text still gets its background.
    p.fillRect(clip, v.background.isValid() ? v.background : q->palette().color(QPalette::Base));
    if (!v.buf)
        return;
    TextBuffer *buf = v.buf;
    const int lineH = v.lineH();
    p.setPen(v.foreground.isValid() ? v.foreground : q->palette().color(QPalette::Text));
    const int h = q->viewport()->height();
    const qreal x0 = Margin - v.hscroll();
    const qint64 caretLine = buf->lineOf(v.caret);
    const qint64 caretOff = v.caret - v.lineBegin(caretLine);
    const int caretWidth = std::max(1, q->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, q));
    Row top = v.rows.topRow();
    v.topOffset = top.start;
    qint64 y = 0;
    // The caret stays inside its screen line: in a line of mixed
    // directions QTextLayout adds a mark above it, which a repaint of that
    // screen line alone (a key, the blink) would leave behind.
    auto drawCaret = [&](QTextLayout *lay, const QPointF &at, int position, qint64 rowY) {
        p.save();
        p.setClipRect(QRectF(0, qreal(rowY), q->viewport()->width(), lineH), Qt::IntersectClip);
        lay->drawCursor(&p, at, position, caretWidth);
        p.restore();
    };
    auto drawBreakSelection = [&](qint64 line, qreal x, qint64 rowY) {
        // The position of the line's break. The last line has none, as its end equals the buffer's
        // length. A break has no glyph, so a selected one is shown as a block one space wide.
        const qint64 br = v.lineBegin(line) + v.lineLen(line);
        if (br < buf->length() && br >= v.selStart() && br < v.selEnd()) {
            const QPalette::ColorGroup g = q->hasFocus() ? QPalette::Active : QPalette::Inactive;
            p.fillRect(QRectF(x0 + x, qreal(rowY), v.spaceWidth(), lineH), q->palette().brush(g, QPalette::Highlight));
        }
    };
    for (qint64 line = top.line; line < v.lines && y < h && y <= clip.bottom(); ++line) {
        // Without wrapping a line is exactly one row high, so lines above the clip are passed over
        // without a layout. With wrapping the height is known only from the rows.
        if (!v.wrap && y + lineH <= clip.top()) {
            y += lineH;
            continue;
        }
        const qint64 len = v.lineLen(line);
        const qint64 ls = v.lineBegin(line);
        // While text is being composed the caret stands inside it: an offset of 12 with a preedit
        // cursor of 3 gives 15. The value is used only on the caret's line.
        const int cursorAt = int(caretOff) + (v.preedit.isEmpty() ? 0 : v.preeditCursor);
        if (len <= LongLine) {
            QTextLayout *lay = v.rows.lineLayout(line);
            // The index of the layout line the view starts with. With rows starting at 0, 40 and
            // 80 and a top row starting at 40 it becomes 1, so the layout's origin lies one line
            // height above y.
            int first = 0;
            if (line == top.line)
                for (int i = 0; i < lay->lineCount(); ++i)
                    if (lay->lineAt(i).textStart() <= top.start)
                        first = i;
            const qint64 lineTop = y - qint64(first) * lineH;
            const int n = std::max(1, lay->lineCount());
            if (lineTop + qint64(n) * lineH <= clip.top()) {
                // Wholly above what is painted: QTextLayout::draw would
                // still draw its last screen line, clipped away.
                y = lineTop + qint64(n) * lineH;
                continue;
            }
            lay->draw(&p, QPointF(x0, qreal(lineTop)), selectionFor(ls, len), clip);
            if (line == caretLine && caretVisible()) {
                const QTextLine row = lay->lineForTextPosition(cursorAt);
                drawCaret(lay, QPointF(x0, qreal(lineTop)), cursorAt,
                          lineTop + (row.isValid() ? qint64(row.lineNumber()) * lineH : 0));
            }
            const QTextLine last = lay->lineAt(n - 1);
            drawBreakSelection(line, last.naturalTextWidth(), lineTop + qint64(n - 1) * lineH);
            y = lineTop + qint64(n) * lineH;
        } else if (!v.wrap) {
            const qint64 n = LongLines::segmentCount(len);
            const qreal vw = q->viewport()->width();
            // Starts at the segment under the viewport's left edge, so the text scrolled off to
            // the left is not laid out here. The margin is taken off because the text begins after
            // it, and the result is held at 0 while the margin still shows.
            qint64 i = v.longs.segmentOf(line,
                                         v.rows.offsetAtX(v.rows.rowAt(line, 0), std::max<qreal>(0, v.hscroll() - Margin)));
            qreal x = v.longs.segmentX(line, i);
            for (; i < n && x0 + x < vw; ++i) {
                QTextLayout *lay = v.longs.segmentLayout(line, i);
                const qint64 s = v.longs.segmentStart(line, i, len);
                const qint64 e = v.longs.segmentStart(line, i + 1, len);
                lay->draw(&p, QPointF(x0 + x, qreal(y)), selectionFor(ls + s, e - s), clip);
                // A caret on the border of two segments belongs to the one that starts there, so
                // it is drawn once. Only at the line's end does the last segment take it.
                if (line == caretLine && caretVisible() && caretOff >= s
                    && (caretOff < e || (caretOff == len && i == n - 1)))
                    drawCaret(lay, QPointF(x0 + x, qreal(y)), int(cursorAt - s), y);
                x += lay->lineCount() > 0 ? lay->lineAt(0).naturalTextWidth() : 0;
            }
            // When the loop stopped at the right edge instead, the line's end is out of view and
            // so is its break.
            if (i == n)
                drawBreakSelection(line, x, y);
            v.maxWidth = std::max(v.maxWidth, v.longs.width(line));
            y += lineH;
        } else {
            // The top line may begin in the middle, at the row the view is scrolled to; later
            // lines begin at their first row.
            Row r = line == top.line ? top : v.rows.firstRow(line);
            for (;;) {
                const bool lastRow = r.end >= len;
                // (A row wholly above what is painted is passed over.)
                if (y + lineH > clip.top()) {
                    // A row without selection is drawn as a line of the
                    // layout its row was found with; one with selection from
                    // a layout of its own, which draws the selection.
                    const QList<QTextLayout::FormatRange> selection = selectionFor(ls + r.start, r.end - r.start);
                    const RowView rv = selection.isEmpty()
                        ? v.longs.rowView(line, r.start, r.end)
                        : RowView{v.longs.rowLayout(line, r.start, r.end), 0, r.start};
                    // The layout may hold several rows, so its origin is moved up until the wanted
                    // one lands on y: index 3 with a line height of 16 and y at 32 gives -16.
                    const QPointF at(x0, qreal(y - qint64(rv.index) * lineH));
                    // Drawing a layout of several lines whole would paint the neighbouring rows
                    // too, so there only the one line is drawn.
                    if (rv.layout->lineCount() == 1)
                        rv.layout->draw(&p, at, selection, clip);
                    else
                        rv.textLine().draw(&p, at);
                    if (line == caretLine && caretVisible() && caretOff >= r.start
                        && (caretOff < r.end || (lastRow && caretOff == len)))
                        drawCaret(rv.layout, at, int(cursorAt - rv.base), y);
                    if (lastRow)
                        drawBreakSelection(line, rv.textLine().naturalTextWidth(), y);
                }
                y += lineH;
                // Tested inside the line as well, since one long line can have far more rows than
                // the screen shows.
                if (lastRow || y >= h || y > clip.bottom())
                    break;
                r = v.rows.rowAt(line, r.end);
            }
            v.idle.schedule();
        }
    }
    // A drop would go here.
    if (v.dropCaret >= 0) {
        // Drawn last, over the text, in the text colour set at the start. Unlike the caret it does
        // not depend on focus.
        const QRect c = v.rows.characterRect(v.dropCaret);
        p.fillRect(QRect(c.x(), c.y(), caretWidth, c.height()), p.pen().color());
    }
    // The screens either side, when the program is idle.
    v.idle.schedule();
}
