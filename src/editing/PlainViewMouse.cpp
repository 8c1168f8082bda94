/*
 * Handles the mouse, the wheel and drag and drop for the plain view. A press sets the origin and
 * the unit of a selection, moves extend it by characters, words or lines, and the release sets
 * dragOrigin to -1 so that later moves select nothing. A press inside the selection instead waits
 * to see whether a drag begins. When the view's own text is dropped back on it, dropEvent does the
 * move itself and sets droppedOnSelf, which mouseMoveEvent reads once the drag ends so as not to
 * remove text a second time.
 */
#include "editing/PlainView.h"

#include "document/text/PlainText.h"
#include "editing/PlainViewCore.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>

void PlainView::mousePressEvent(QMouseEvent *e)
{
    if (!d->buf)
        return;
    setFocus(Qt::MouseFocusReason);
    if (!d->preedit.isEmpty()) {
        // A click ends the composition where it is.
        QGuiApplication::inputMethod()->commit();
        // An input method that answers commit() at once has cleared preedit through
        // inputMethodEvent; what is still here would otherwise stay in the line.
        if (!d->preedit.isEmpty()) {
            d->preedit.clear();
            d->forgetCaretLine();
            viewport()->update();
        }
    }
    const QPoint p = e->position().toPoint();
    d->lastMouse = p;
    if (e->button() == Qt::MiddleButton) {
        QClipboard *cb = QGuiApplication::clipboard();
        if (cb->supportsSelection() && !d->readOnly) {
            const QString t = cb->text(QClipboard::Selection);
            if (!t.isEmpty()) {
                const qint64 at = d->rows.positionAt(p);
                d->setCaretInternal(at, at);
                d->userInsert(t);
            }
        }
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    // Looked up after the commit above, which may have changed the text.
    const qint64 pos = d->rows.positionAt(p);
    // The third press counts only when it is near the double click in both time and place. The
    // clock is then invalidated, so a fourth press starts over as a single click.
    const bool triple = d->doubleClickClock.isValid()
        && d->doubleClickClock.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (p - d->doubleClickPoint).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
    d->doubleClickClock.invalidate();
    if (triple) {
        const qint64 line = d->buf->lineOf(pos);
        const qint64 s = d->lineBegin(line);
        // The line break belongs to the selection: a line starting at 20 with 5 characters gives
        // 20 to 26, or 20 to 25 when it is the last.
        const qint64 e2 = std::min(d->buf->length(), s + d->lineLen(line) + 1);
        d->dragUnit = PlainViewCore::Unit::Line;
        d->dragOrigin = s;
        d->dragOriginEnd = e2;
        d->setCaretInternal(e2, s);
        d->ensureVisible();
        return;
    }
    // The selection stays as it is until the release or a long enough move decides between a click
    // and a drag. Its end is exclusive, so a press just behind the last character places the
    // caret.
    if (!(e->modifiers() & Qt::ShiftModifier) && d->caret != d->anchor && pos >= d->selStart() && pos < d->selEnd()) {
        d->mayStartDrag = true;
        d->pressPoint = p;
        return;
    }
    d->dragUnit = PlainViewCore::Unit::Character;
    if (e->modifiers() & Qt::ShiftModifier) {
        d->dragOrigin = d->anchor;
        d->dragOriginEnd = d->anchor;
        d->setCaretInternal(pos, d->anchor);
    } else {
        d->dragOrigin = pos;
        d->dragOriginEnd = pos;
        d->setCaretInternal(pos, pos);
    }
    d->ensureVisible();
}

void PlainView::mouseMoveEvent(QMouseEvent *e)
{
    if (!d->buf)
        return;
    const QPoint p = e->position().toPoint();
    d->lastMouse = p;
    if (d->mayStartDrag && (e->buttons() & Qt::LeftButton)) {
        if ((p - d->pressPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        d->mayStartDrag = false;
        auto *mime = new QMimeData;
        mime->setText(selectedText());
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        d->droppedOnSelf = false;
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        // A move to another target leaves the removal to this side. hasSelection is asked again
        // because exec runs an event loop, in which the selection can change.
        if (done == Qt::MoveAction && !d->droppedOnSelf && !d->readOnly && hasSelection())
            d->userRemove(d->selStart(), d->selEnd());
        return;
    }
    if (d->dragOrigin < 0 || !(e->buttons() & Qt::LeftButton))
        return;
    const QRect area = viewport()->rect();
    if (!area.contains(p)) {
        // An active timer is left running: restarting it on each move would put off its next tick.
        if (!d->scrollTimer.isActive())
            d->scrollTimer.start(50, this);
    } else {
        d->scrollTimer.stop();
    }
    const qint64 pos = d->rows.positionAt(p);
    qint64 a = d->dragOrigin;
    qint64 c = pos;
    if (d->dragUnit == PlainViewCore::Unit::Word) {
        const auto w = d->motion.wordAt(pos);
        // Dragging back before the origin anchors at the far end of the first word, so that word
        // stays selected. With a first word from 10 to 15, a pointer in a word from 5 to 8 selects
        // from 15 back to 5, and one in a word from 18 to 22 selects from 10 to 22.
        if (pos < d->dragOrigin) {
            a = d->dragOriginEnd;
            c = w.first;
        } else {
            c = w.second;
        }
    } else if (d->dragUnit == PlainViewCore::Unit::Line) {
        const qint64 line = d->buf->lineOf(pos);
        if (pos < d->dragOrigin) {
            a = d->dragOriginEnd;
            c = d->lineBegin(line);
        } else {
            c = std::min(d->buf->length(), d->lineBegin(line) + d->lineLen(line) + 1);
        }
    }
    d->setCaretInternal(c, a);
    if (area.contains(p))
        d->ensureVisible();
}

void PlainView::mouseReleaseEvent(QMouseEvent *e)
{
    d->scrollTimer.stop();
    if (d->mayStartDrag && e->button() == Qt::LeftButton) {
        // A click inside the selection without a drag places the caret.
        const qint64 pos = d->rows.positionAt(e->position().toPoint());
        d->setCaretInternal(pos, pos);
    }
    d->mayStartDrag = false;
    if (d->dragOrigin >= 0)
        d->schedulePrimary();
    d->dragOrigin = -1;
}

void PlainView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (!d->buf || e->button() != Qt::LeftButton) {
        mousePressEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    const qint64 pos = d->rows.positionAt(p);
    const auto w = d->motion.wordAt(pos);
    d->dragUnit = PlainViewCore::Unit::Word;
    d->dragOrigin = w.first;
    d->dragOriginEnd = w.second;
    d->mayStartDrag = false;
    d->setCaretInternal(w.second, w.first);
    d->ensureVisible();
    d->doubleClickClock.start();
    d->doubleClickPoint = p;
    d->schedulePrimary();
}

void PlainView::wheelEvent(QWheelEvent *e)
{
    if (!d->buf)
        return;
    const QPoint delta = e->angleDelta();
    if (e->modifiers() & Qt::ControlModifier) {
        e->ignore();
        return;
    }
    if (delta.y() != 0 && !(e->modifiers() & Qt::ShiftModifier)) {
        // Qt gives a wheel notch as 120, so at 3 lines a notch, one notch up is -3 rows. A small
        // touchpad delta such as 15 comes to 0 here, and the next line raises it to one row.
        const int steps = -delta.y() * QApplication::wheelScrollLines() / 120;
        d->scrollRows(steps != 0 ? steps : (delta.y() > 0 ? -1 : 1));
    } else {
        // With Shift held, a wheel that turns only vertically scrolls sideways.
        const int dx = delta.x() != 0 ? delta.x() : delta.y();
        QScrollBar *hb = horizontalScrollBar();
        hb->setValue(hb->value() - dx * hb->singleStep() * QApplication::wheelScrollLines() / 120);
    }
    e->accept();
}

void PlainView::setDropHook(std::function<bool(const QMimeData &, qint64)> take)
{
    d->dropHook = std::move(take);
}

void PlainView::dragEnterEvent(QDragEnterEvent *event)
{
    if (d->takesDrop(*event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PlainView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!d->takesDrop(*event)) {
        event->ignore();
        return;
    }
    d->dropCaret = d->rows.positionAt(event->position().toPoint());
    event->acceptProposedAction();
    viewport()->update();
}

void PlainView::dropEvent(QDropEvent *event)
{
    d->dropCaret = -1;
    viewport()->update();
    if (!d->takesDrop(*event)) {
        event->ignore();
        return;
    }
    const qint64 at = d->rows.positionAt(event->position().toPoint());
    if (event->source() != this && d->dropHook && d->dropHook(*event->mimeData(), at)) {
        // Taken by the hook, which may have put the text in another view:
        // nothing here is touched again.
        event->acceptProposedAction();
        return;
    }
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const QString text = PlainText::withLineFeeds(event->mimeData()->text());
    const bool fromHere = event->source() == this;
    const bool move = fromHere && event->dropAction() == Qt::MoveAction && !(event->modifiers() & Qt::ControlModifier);
    // Both ends count as onto itself, so the move below never meets a drop point within the
    // selection.
    if (fromHere && hasSelection() && at >= d->selStart() && at <= d->selEnd()) {
        d->droppedOnSelf = true;
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return; // onto itself
    }
    emit userEdit();
    qint64 start = at;
    {
        const QScopedValueRollback<bool> ours(d->editing, true);
        if (move) {
            const qint64 s = d->selStart();
            const qint64 len = d->selEnd() - s;
            d->buf->beginUndoGroup();
            // The place nearer the end of the text is changed first, so the other position still
            // holds. With 5 to 8 selected and a drop at 12, the text goes in at 12, 5 to 8 is
            // removed, and the moved text starts at 9.
            if (at < s) {
                d->buf->remove(s, len);
                d->buf->insert(at, text);
            } else {
                d->buf->insert(at, text);
                d->buf->remove(s, len);
                start = at - len;
            }
            d->buf->endUndoGroup();
            d->droppedOnSelf = true;
            event->setDropAction(Qt::MoveAction);
        } else {
            d->buf->insert(at, text);
            if (fromHere)
                d->droppedOnSelf = true;
            event->setDropAction(fromHere ? Qt::CopyAction : event->proposedAction());
        }
    }
    d->setCaretInternal(start + text.size(), start);
    d->ensureVisible();
    event->accept();
    setFocus(Qt::MouseFocusReason);
}

