/*
 * Keeps the caret, the top of the view, the scroll bars and the painted area in step with the
 * buffer. The view's own edits pass through replace or undoStep, which set the editing flag while
 * the buffer changes and place the caret afterwards; for other edits onChange moves the caret
 * along with the text. In onChange the order matters: line positions are corrected first, the old
 * layouts are consulted next, and only then do the caches, the top, the caret and the repainting
 * follow. The top is a line plus an offset to the start of one of its screen lines.
 */
#include "editing/PlainViewCore.h"

#include "document/text/PlainText.h"
#include "editing/EditRepaint.h"
#include "editing/LineChange.h"
#include "editing/PlainViewAccessible.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethod>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace PlainViewLimits;

PlainViewCore::PlainViewCore(PlainView *view)
    : q(view), layouts(CacheSize), longs(*this), rows(*this), counter(*this), motion(*this), painter(*this),
      idle(*this)
{
    // The width is supplied by a callback, so measuring gets the viewport's current width, less a
    // margin on both sides, whenever it asks.
    measure.setWidthSource([this] { return qreal(q->viewport()->width() - 2 * Margin); });
}

// --- lines ---------------------------------------------------------------------------

const PlainViewCore::LineMemo &PlainViewCore::lineMemo(qint64 line) const
{
    LineMemo &m = memo[size_t(line) & 1023];
    if (m.line != line) {
        m.line = line;
        m.start = buf->lineStart(line);
        m.length = buf->lineLength(line);
    }
    return m;
}

void PlainViewCore::forgetLines()
{
    // No line has the number -1, so the next lookup in each slot reads the buffer again.
    for (LineMemo &m : memo)
        m.line = -1;
}

void PlainViewCore::followLines(const LineChange &c)
{
    // Lines before the edit keep their places; without a break coming or
    // going, those after it move by the edit's length and the edited one
    // changes its length. (Looking a line up again costs a walk of the
    // buffer's tree and of a piece's bytes to the line.)
    const qint64 moved = c.added - c.removed;
    for (LineMemo &m : memo) {
        if (m.line < c.first)
            continue;
        if (!c.withinLine())
            m.line = -1;
        else if (m.line == c.first)
            m.length += moved;
        else
            m.start += moved;
    }
}

int PlainViewCore::fullRows() const
{
    // Only whole screen lines count: a height of 105 with lines of 20 gives 5. The minimum of 1
    // keeps page steps and scrolling distances usable in a tiny viewport.
    return std::max(1, q->viewport()->height() / lineH());
}

qreal PlainViewCore::hscroll() const
{
    return q->horizontalScrollBar()->value();
}

// --- caret and scrolling ---------------------------------------------------------------

void PlainViewCore::setCaretInternal(qint64 position, qint64 anchorPos, bool keepX, bool endsRun, bool repaint)
{
    // Without a buffer the only valid position is 0.
    const qint64 n = buf ? buf->length() : 0;
    position = std::clamp<qint64>(position, 0, n);
    anchorPos = std::clamp<qint64>(anchorPos, 0, n);
    if (buf) {
        // Follows the clamp, because it has to look at a position inside the text.
        position = motion.wholeChar(position);
        anchorPos = motion.wholeChar(anchorPos);
    }
    // Done before the early return, so the remembered x is dropped even when the caret turns out
    // not to move.
    if (!keepX)
        motion.desiredX = -1;
    // With nothing moved, the open undo run continues and neither events nor signals are sent.
    if (position == caret && anchorPos == anchor)
        return;
    if (endsRun && buf && !editing)
        buf->closeUndoStep();
    const bool hadSelection = caret != anchor;
    const qint64 oldCaret = caret;
    caret = position;
    anchor = anchorPos;
    caretShown = true;
    // Restarting the timer gives the caret a full visible phase at its new place.
    if (blinkTimer.isActive())
        startBlink();
    if (!repaint) {
        // painted with the edit
    } else if (!hadSelection && caret == anchor && preedit.isEmpty() && buf && !editing) {
        // Two screen lines are enough only when there was no selection before and is none now; a
        // highlight or a composition may reach further, so those cases repaint the whole viewport.
        updateRowOf(oldCaret);
        updateRowOf(caret);
    } else {
        q->viewport()->update();
    }
    PlainViewAccessible::caretMoved(q, caret, anchor, hadSelection);
    if (q->hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle | Qt::ImSurroundingText
                                               | Qt::ImCursorPosition | Qt::ImAnchorPosition
                                               | Qt::ImCurrentSelection);
    emit q->caretMoved();
}

void PlainViewCore::updateRowOf(qint64 position)
{
    // The old caret may lie beyond the end of a text that has just become shorter.
    position = std::clamp<qint64>(position, 0, buf->length());
    const qint64 line = buf->lineOf(position);
    const qint64 y = rows.rowY(rows.rowAt(line, position - lineBegin(line)));
    // Partly visible screen lines count: with a height of 20, y = -19 still shows one pixel and y
    // = -20 none.
    if (y > -lineH() && y < q->viewport()->height())
        q->viewport()->update(QRect(0, int(y), q->viewport()->width(), lineH()));
}

void PlainViewCore::startBlink()
{
    const int flash = QApplication::cursorFlashTime();
    // The flash time covers a whole on and off cycle, so the timer runs at half of it: 1000 ms
    // gives a tick every 500. With no flashing or no focus the timer stops and the caret stays in
    // its shown state.
    if (flash > 0 && q->hasFocus())
        blinkTimer.start(flash / 2, q);
    else
        blinkTimer.stop();
    caretShown = true;
}

void PlainViewCore::moveCaret(qint64 position, bool select, bool keepX)
{
    // Keeping the old anchor extends the selection; passing the position twice collapses it.
    setCaretInternal(position, select ? anchor : position, keepX);
    ensureVisible();
    if (select)
        schedulePrimary();
}

void PlainViewCore::ensureVisible()
{
    if (!buf)
        return;
    const qint64 cl = buf->lineOf(caret);
    const qint64 co = caret - lineBegin(cl);
    const Row cr = rows.rowAt(cl, co);
    const qint64 full = fullRows();
    Row top = rows.topRow();
    // Scrolls vertically no more than needed: a caret above the view becomes the top screen line,
    // one below it the last full one.
    if (cr < top) {
        setTop(cr);
    } else if (!wrap) {
        if (cr.line >= top.line + full)
            setTop(rows.rowAt(cr.line - full + 1, 0));
    } else if (cr.line - top.line > 2 * full || rows.rowsBetween(top, cr, full) >= full) {
        // A line takes at least one screen line, so a large difference in line numbers already
        // proves the caret is out of view and spares the counting. Going back full - 1 screen
        // lines puts the caret on the last full one.
        setTop(rows.moveRows(cr, -(full - 1)));
    }
    if (!wrap) {
        const qreal x = rows.xOf(cr, co);
        // The bar's range must cover a long line once the caret visits it, so its width is taken
        // in before the bars are updated.
        if (isLong(cl))
            maxWidth = std::max(maxWidth, longs.width(cl));
        const qreal vw = q->viewport()->width() - 2 * Margin;
        const qreal h = hscroll();
        // When the caret leaves the view sideways, a third of the width is kept beyond it so that
        // the next moves need no scrolling. With width 600, scroll 0, x 700 and a space of 8, the
        // new scroll is 700 + 8 - 600 + 200 = 308.
        qreal want = h;
        if (x < h)
            want = std::max<qreal>(0, x - vw / 3);
        else if (x + spaceWidth() > h + vw)
            want = x + spaceWidth() - vw + vw / 3;
        updateScrollBars();
        if (want != h) {
            QScrollBar *hb = q->horizontalScrollBar();
            // Without a larger maximum the bar would cut the value off. Only the range change runs
            // under settingBars; the value is set after the guard ends, as a real scroll.
            if (want > hb->maximum()) {
                const QScopedValueRollback<bool> following(settingBars, true);
                hb->setMaximum(int(std::ceil(want)));
            }
            hb->setValue(int(want));
        }
    }
    // The horizontal range depends on the bar's value, so it is worked out again after that value
    // may have changed.
    updateScrollBars();
}

void PlainViewCore::setTop(const Row &r)
{
    Row t = r;
    // The view is not scrolled past the last possible top, so callers may pass a row beyond it.
    const Row last = rows.lastTop();
    if (last < t)
        t = last;
    if (t.line == topLine && t.start == topOffset)
        return;
    // Stored before the bars are updated, since their value is derived from the top.
    topLine = t.line;
    topOffset = t.start;
    updateScrollBars();
    q->viewport()->update();
}

void PlainViewCore::scrollRows(qint64 n)
{
    if (!buf)
        return;
    setTop(rows.moveRows(rows.topRow(), n));
}

void PlainViewCore::updateScrollBars()
{
    if (!buf)
        return;
    // Setting a range or value makes the bars emit signals; the flag marks these changes as
    // following the view rather than asking it to scroll.
    const QScopedValueRollback<bool> following(settingBars, true);
    QScrollBar *vb = q->verticalScrollBar();
    const qint64 full = fullRows();
    const qint64 total = counter.totalRows();
    const qint64 value = counter.valueOfTop();
    // Normally 1000 screen lines with 40 visible give a maximum of 960. It is not allowed below
    // the current value, or the bar would move away from the top shown.
    const qint64 maxValue = std::max<qint64>(value, total - full);
    vb->setRange(0, int(std::min<qint64>(maxValue, INT_MAX)));
    vb->setPageStep(int(full));
    vb->setSingleStep(1);
    vb->setValue(int(std::min<qint64>(value, INT_MAX)));
    QScrollBar *hb = q->horizontalScrollBar();
    if (wrap) {
        hb->setRange(0, 0);
    } else {
        const int vw = q->viewport()->width();
        // Keeps the current value within range even after relayout has set the widest width to 0;
        // otherwise the view would jump left until the lines are measured again.
        hb->setRange(0, std::max(hb->value(), int(std::ceil(maxWidth)) + 2 * Margin - vw));
        hb->setPageStep(vw);
        hb->setSingleStep(std::max(1, int(spaceWidth() * 2)));
    }
}

// --- the buffer's notifications ------------------------------------------------------------

void PlainViewCore::relayout()
{
    // Drops what depends on font or width before the bars ask for new counts. The line memo stays,
    // because the text itself is unchanged.
    rows.forgetLastTop();
    layouts.clear();
    longs.clear();
    maxWidth = 0;
    // An offset inside the line was the start of a screen line in the old layout and may not be
    // one in the new.
    if (buf)
        topOffset = 0;
    counter.reset();
    updateScrollBars();
    q->viewport()->update();
}

void PlainViewCore::onReset()
{
    // Memo, line count, caret and top are reset before relayout, which computes the bars from
    // them.
    forgetLines();
    lines = buf ? buf->lineCount() : 1;
    caret = anchor = 0;
    topLine = topOffset = 0;
    preedit.clear();
    q->horizontalScrollBar()->setValue(0);
    relayout();
    emit q->caretMoved();
}

void PlainViewCore::onChange(qint64 position, qint64 removed, qint64 added)
{
    // The buffer already holds the new text here, while the layouts still describe the old. What
    // repainting needs to know about the old state must be read before the layout cache follows
    // the edit.
    rows.forgetLastTop();
    const qint64 oldLines = lines;
    lines = buf->lineCount();
    const LineChange change = LineChange::of(*buf, oldLines, position, removed, added);
    followLines(change);

    // An edit inside a short wrapped line that keeps its number of screen
    // lines moves nothing below that line.
    const int rowsBefore = wrapRowsBefore(change);
    // An edit inside one screen line that moves no word across screen
    // lines changes that screen line from just before the edit on only.
    const std::optional<EditRepaint::Before> before = EditRepaint::before(*this, change);

    // Layouts of the edited lines are made again; those after them move
    // with their text, and so do the screen lines of a long wrapped line
    // after the edit.
    layouts.onChange(change, wrap && change.withinLine() && isLong(change.first));
    longs.onChange(change);
    counter.onChange(change);
    if (!wrap)
        idle.schedule();
    // The top goes before the caret, so that screen lines repainted for the caret are placed
    // against the new top.
    keepTopOn(change);
    if (!editing) {
        // With 3 characters replaced by 5 at position 10, 10 stays, 12 and 13 become 15, and 20
        // becomes 22. A position inside the removed text ends up after the added text.
        auto map = [&](qint64 p) {
            if (p <= position)
                return p;
            if (p >= position + removed)
                return p - removed + added;
            return position + added;
        };
        setCaretInternal(map(caret), map(anchor));
    }
    const std::optional<QRect> part = before ? EditRepaint::after(*this, change, *before) : std::nullopt;
    // Read by replace once the buffer call returns, to decide whether the caret still needs
    // repainting.
    editRepaintedRow = part.has_value();
    if (part)
        q->viewport()->update(*part);
    else
        repaintAfter(change, rowsBefore);
    PlainViewAccessible::textChanged(q, *buf, position, removed, added);
    updateScrollBars();
}

void PlainViewCore::keepTopOn(const LineChange &c)
{
    if (topLine > c.first + c.removedLines) {
        topLine += c.shift();
    } else if (topLine > c.first) {
        // The top line was itself joined into the edited line, so the view falls back to the start
        // of that line.
        topLine = c.first;
        topOffset = 0;
    } else if (topLine == c.first && topOffset > c.editOffset) {
        // The edit lies above the top inside the same line, so the old offset no longer marks the
        // same text; the edit's place is used instead.
        topOffset = c.editOffset;
    }
    topLine = std::clamp<qint64>(topLine, 0, lines - 1);
    topOffset = std::clamp<qint64>(topOffset, 0, lineLen(topLine));
    // Wrapping may have changed, so the offset is brought back to the start of the screen line
    // containing it.
    topOffset = rows.rowAt(topLine, topOffset).start;
}

// The number of screen lines of the line an edit was inside, as laid out
// before the edit, when it is a short wrapped line laid out already; 0
// otherwise.
int PlainViewCore::wrapRowsBefore(const LineChange &c)
{
    if (!wrap || !c.withinLine() || isLong(c.first))
        return 0;
    const QTextLayout *old = layouts.find(c.first, LayoutCache::WholeLine);
    return old ? old->lineCount() : 0;
}

// (An edit far from the view, one of many a Replace All makes, lays
// nothing out.) With wrap, from the screen line before the edit's: a word
// may move across the boundary of the two, either way; when the line kept
// its `rowsBefore` screen lines, down to its last only.
void PlainViewCore::repaintAfter(const LineChange &c, int rowsBefore)
{
    const qint64 near = fullRows() + 2;
    // Counts one screen line for each line, which is exact without wrap. With wrap it can only
    // understate the distance, so an edit further down than `near` still falls below the viewport
    // and repaints nothing.
    qint64 editY = (c.first - topLine) * lineH();
    if (wrap && c.first <= topLine + near && c.first >= topLine - near) {
        const Row at = rows.rowAt(c.first, c.editOffset);
        editY = rows.rowY(at) - (at.start > 0 ? lineH() : 0);
    }
    QWidget *vp = q->viewport();
    const int vw = vp->width();
    const int h = vp->height();
    if (c.shift() == 0 && !wrap) {
        // The limits keep the 64-bit value within int; an edit above the view gives a rectangle
        // just outside it.
        vp->update(QRect(0, int(std::clamp<qint64>(editY, -lineH(), 1 << 20)), vw, lineH()));
    } else if (rowsBefore > 0 && editY > -2 * lineH() && editY < h
               && rows.lineLayout(c.first)->lineCount() == rowsBefore) {
        // The line kept its number of screen lines, so everything below stays in place and
        // painting may stop at the line's last one.
        const qint64 bottom = rows.rowY(rows.rowAt(c.first, lineLen(c.first))) + lineH();
        const int top = int(std::clamp<qint64>(editY, -lineH(), h));
        vp->update(QRect(0, top, vw, int(std::clamp<qint64>(bottom, top, h + lineH())) - top));
    } else if (editY < h) {
        // An edit above the view starts the repaint at 0. The rectangle may reach past the bottom,
        // where Qt clips it.
        vp->update(QRect(0, int(std::clamp<qint64>(editY, 0, 1 << 20)), vw, h));
    }
}

void PlainViewCore::onAppended(qint64 position, qint64 added)
{
    Q_UNUSED(position);
    Q_UNUSED(added);
    forgetLines();
    rows.forgetLastTop();
    // Appended text may continue the old last line, so caches are dropped from that line on: with
    // 100 lines before, from index 99. Layouts of earlier lines remain, and caret and top do not
    // move.
    const qint64 oldLast = lines - 1;
    lines = buf->lineCount();
    layouts.eraseFrom(oldLast);
    longs.eraseFrom(oldLast);
    counter.onAppended(oldLast);
    idle.schedule();
    updateScrollBars();
    q->viewport()->update();
}

// --- editing -------------------------------------------------------------------------------

void PlainViewCore::replace(qint64 from, qint64 length, const QString &text, bool user, TextBuffer::Merge merge)
{
    if (!buf)
        return;
    // Converted before its length is used, because the caret is placed by the size of the text
    // that really enters the buffer.
    const QString t = PlainText::withLineFeeds(text);
    if (length == 0 && t.isEmpty())
        return;
    if (user) {
        // Only user edits respect read-only and announce themselves; the signal goes out before
        // the buffer changes.
        if (readOnly)
            return;
        emit q->userEdit();
    }
    // The caret at the edit, without a selection, is on the screen line the
    // edit repaints.
    const bool caretAtEdit = caret == anchor && caret >= from && caret <= from + length;
    // Cleared so that an earlier edit's result is not mistaken for this one's.
    editRepaintedRow = false;
    {
        const QScopedValueRollback<bool> ours(editing, true);
        buf->replace(from, length, t, merge);
    }
    // The undo run is left open here, so that the next typed character can join it.
    setCaretInternal(from + t.size(), from + t.size(), false, false, !(caretAtEdit && editRepaintedRow));
    ensureVisible();
}

void PlainViewCore::userInsert(const QString &text)
{
    if (readOnly || !buf)
        return;
    // An empty selection has length 0, which makes this a plain insertion. With the default merge,
    // the edit is an undo step of its own.
    replace(selStart(), selEnd() - selStart(), text, true);
}

void PlainViewCore::userType(const QString &text)
{
    if (readOnly || !buf)
        return;
    replace(selStart(), selEnd() - selStart(), text, true, TextBuffer::Merge::Typing);
}

void PlainViewCore::undoStep(bool redo)
{
    std::optional<TextBuffer::Change> c;
    {
        // Keeps onChange from mapping the old caret, which is placed below from the returned
        // change.
        const QScopedValueRollback<bool> ours(editing, true);
        c = redo ? buf->redo() : buf->undo();
    }
    if (!c)
        return;
    // Undoing the removal of 4 characters at 10 adds them back and leaves the caret at 14.
    setCaretInternal(c->position + c->added, c->position + c->added);
    ensureVisible();
}

void PlainViewCore::userRemove(qint64 from, qint64 to, TextBuffer::Merge merge)
{
    if (readOnly || !buf || from == to)
        return;
    // The ends may come in either order: from 8 to 5 removes 3 characters starting at 5.
    replace(std::min(from, to), std::abs(to - from), QString(), true, merge);
}

void PlainViewCore::schedulePrimary()
{
    QClipboard *cb = QGuiApplication::clipboard();
    // A pending request covers later selection changes as well, because the text is read when the
    // timer fires; dragging over many characters in one go copies once.
    if (!cb->supportsSelection() || primaryPending || caret == anchor)
        return;
    primaryPending = true;
    QTimer::singleShot(0, q, [this] {
        primaryPending = false;
        // Checked again, since the selection or the buffer may have gone in the meantime. With the
        // view as context, the call is dropped if the view is destroyed first.
        if (caret != anchor && buf)
            QGuiApplication::clipboard()->setText(buf->text(selStart(), selEnd() - selStart()), QClipboard::Selection);
    });
}

void PlainViewCore::forgetCaretLine()
{
    layouts.eraseLine(buf->lineOf(caret));
}

bool PlainViewCore::takesDrop(const QDropEvent &event) const
{
    if (!buf || readOnly)
        return false;
    const QMimeData &content = *event.mimeData();
    // Text is accepted from anywhere, including this view. Other content is offered to the hook
    // only when it comes from elsewhere, with -1 in place of a text position.
    return content.hasText() || (event.source() != q && dropHook && dropHook(content, -1));
}
