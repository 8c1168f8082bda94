/*
 * Takes composed text from an input method into the buffer and answers the questions an input
 * method asks about the text around the caret. An event first replaces a range with its committed
 * text, then stores the new composition in preedit, which is kept apart from the buffer. Queries
 * read the buffer, the caret, the anchor and the row layout. Both work on the shared core d;
 * without a buffer the event is ignored and the query goes to the base class.
 */
#include "editing/PlainView.h"

#include "editing/PlainViewCore.h"

#include <QInputMethodEvent>

#include <algorithm>

using namespace PlainViewLimits;

void PlainView::inputMethodEvent(QInputMethodEvent *e)
{
    if (!d->buf || d->readOnly) {
        e->ignore();
        return;
    }
    const bool hadPreedit = !d->preedit.isEmpty();
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        qint64 from = d->selStart();
        qint64 to = d->selEnd();
        // The replacement start counts from the caret: with the caret at 10, a start of -3 and a
        // length of 3 give the range 7 to 10. A selection is joined to that range, so the selected
        // text goes as well.
        if (e->replacementLength() > 0 || e->replacementStart() != 0) {
            from = std::max<qint64>(0, d->caret + e->replacementStart());
            to = std::min<qint64>(d->buf->length(), from + e->replacementLength());
            if (d->caret != d->anchor) {
                from = std::min(from, d->selStart());
                to = std::max(to, d->selEnd());
            }
        }
        d->preedit.clear();
        emit userEdit();
        // What an input method commits is typed: it joins the typing run.
        d->replace(from, to - from, e->commitString(), false, TextBuffer::Merge::Typing);
    }
    d->preedit = e->preeditString();
    d->preeditFormats.clear();
    // The composition's cursor sits at its end unless a Cursor attribute below moves it.
    d->preeditCursor = d->preedit.size();
    for (const QInputMethodEvent::Attribute &a : e->attributes()) {
        if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat f = a.value.value<QTextFormat>().toCharFormat();
            if (f.isValid()) {
                QTextLayout::FormatRange r;
                r.start = a.start;
                r.length = a.length;
                r.format = f;
                d->preeditFormats.append(r);
            }
        } else if (a.type == QInputMethodEvent::Cursor) {
            d->preeditCursor = a.start;
        } else if (a.type == QInputMethodEvent::Selection && e->commitString().isEmpty() && d->preedit.isEmpty()) {
            const qint64 base = d->lineBegin(d->buf->lineOf(d->caret));
            d->setCaretInternal(base + a.start + a.length, base + a.start);
        }
    }
    // A composition that has just ended changes the caret line as much as a new one, so the old
    // state counts here too.
    if (hadPreedit || !d->preedit.isEmpty()) {
        d->forgetCaretLine();
        d->ensureVisible();
    }
    viewport()->update();
    e->accept();
}

QVariant PlainView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (!d->buf)
        return QAbstractScrollArea::inputMethodQuery(query);
    const qint64 line = d->buf->lineOf(d->caret);
    const qint64 ls = d->lineBegin(line);
    const qint64 len = d->lineLen(line);
    // Long lines give the text around the caret.
    const qint64 from = len > LongLine ? std::max<qint64>(ls, d->caret - 512) : ls;
    const qint64 to = len > LongLine ? std::min<qint64>(ls + len, d->caret + 512) : ls + len;
    // An anchor outside the window, on another line for instance, is clamped to the nearer end.
    auto inText = [&](qint64 p) { return int(std::clamp(p, from, to) - from); };
    const QPoint offset = viewport()->pos();
    switch (query) {
    case Qt::ImEnabled:
        return !d->readOnly;
    case Qt::ImCursorRectangle: {
        QRect r = d->rows.characterRect(d->caret);
        r.setWidth(1);
        return QRectF(r.translated(offset));
    }
    case Qt::ImAnchorRectangle: {
        QRect r = d->rows.characterRect(d->anchor);
        r.setWidth(1);
        return QRectF(r.translated(offset));
    }
    case Qt::ImFont:
        return d->measure.font();
    case Qt::ImSurroundingText:
        return d->buf->text(from, to - from);
    case Qt::ImCursorPosition:
        return inText(d->caret);
    case Qt::ImAnchorPosition:
        return inText(d->anchor);
    case Qt::ImAbsolutePosition:
        return d->caret;
    case Qt::ImCurrentSelection:
        return d->buf->text(d->selStart(), std::min<qint64>(d->selEnd() - d->selStart(), 1 << 20));
    case Qt::ImTextBeforeCursor:
        return d->buf->text(from, d->caret - from);
    case Qt::ImTextAfterCursor:
        return d->buf->text(d->caret, to - d->caret);
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImMaximumTextLength:
        return QVariant();
    case Qt::ImReadOnly:
        return d->readOnly;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

