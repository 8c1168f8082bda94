#include "editing/PlainView.h"

#include "editing/PlainViewCore.h"

#include <QKeyEvent>

#include <algorithm>

using namespace PlainViewLimits;

void PlainView::keyPressEvent(QKeyEvent *e)
{
    if (!d->buf) {
        e->ignore();
        return;
    }
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & (Qt::AltModifier | Qt::MetaModifier);
    const int key = e->key();
    auto call = [](const std::function<void()> &hook, const std::function<void()> &fallback) {
        if (hook)
            hook();
        else
            fallback();
    };
    const qint64 caret = d->caret;
    const qint64 line = d->buf->lineOf(caret);
    const qint64 off = caret - d->lineBegin(line);
    const bool rtl = !alt && (key == Qt::Key_Left || key == Qt::Key_Right) && d->lineLen(line) <= LongLine
        && d->buf->lineText(line).isRightToLeft();
    d->caretShown = true;
    e->accept();
    if (!alt && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        const bool forward = (key == Qt::Key_Right) != rtl;
        qint64 to;
        if (!shift && !ctrl && d->caret != d->anchor)
            to = forward ? d->selEnd() : d->selStart();
        else if (ctrl)
            to = d->motion.wordMove(caret, forward);
        else
            to = forward ? d->motion.nextChar(caret) : d->motion.prevChar(caret);
        d->moveCaret(to, shift);
        return;
    }
    if (!alt && (key == Qt::Key_Up || key == Qt::Key_Down) && !ctrl) {
        const Row r = d->rows.rowAt(line, off);
        if (d->motion.desiredX < 0)
            d->motion.desiredX = d->rows.xOf(r, off);
        const auto target = key == Qt::Key_Down ? d->rows.nextRow(r) : d->rows.prevRow(r);
        qint64 to = caret;
        if (target)
            to = d->lineBegin(target->line) + d->rows.offsetAtX(*target, d->motion.desiredX);
        else
            to = key == Qt::Key_Down ? d->buf->length() : 0;
        d->moveCaret(to, shift, true);
        return;
    }
    if (!alt && ctrl && !shift && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        d->scrollRows(key == Qt::Key_Down ? 1 : -1);
        return;
    }
    if (!alt && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        const qint64 n = (key == Qt::Key_PageDown ? 1 : -1) * std::max(1, d->fullRows() - 1);
        const Row r = d->rows.rowAt(line, off);
        if (d->motion.desiredX < 0)
            d->motion.desiredX = d->rows.xOf(r, off);
        bool ended = false;
        const Row target = d->rows.moveRows(r, n, &ended);
        qint64 to = d->lineBegin(target.line) + d->rows.offsetAtX(target, d->motion.desiredX);
        if (ended)
            to = n > 0 ? d->buf->length() : 0;
        // The view scrolls by the same page, so the caret keeps its height.
        d->setTop(d->rows.moveRows(d->rows.topRow(), n));
        d->moveCaret(to, shift, true);
        return;
    }
    if (!alt && (key == Qt::Key_Home || key == Qt::Key_End)) {
        qint64 to;
        if (ctrl) {
            to = key == Qt::Key_Home ? 0 : d->buf->length();
        } else {
            const Row r = d->rows.rowAt(line, off);
            if (key == Qt::Key_Home)
                to = d->lineBegin(line) + r.start;
            else
                to = d->lineBegin(line) + (r.end < d->lineLen(line) ? std::max(r.start, r.end - 1) : r.end);
        }
        d->moveCaret(to, shift);
        return;
    }
    if (e == QKeySequence::Undo || (ctrl && !shift && !alt && key == Qt::Key_Z)) {
        if (!d->readOnly) {
            if (d->buf->canUndo())
                emit userEdit();
            undo();
        }
        return;
    }
    if (e == QKeySequence::Redo || (ctrl && !alt && (key == Qt::Key_Y || (shift && key == Qt::Key_Z)))) {
        if (!d->readOnly) {
            if (d->buf->canRedo())
                emit userEdit();
            redo();
        }
        return;
    }
    if (ctrl && !alt && !shift && key == Qt::Key_A) {
        selectAll();
        return;
    }
    if ((ctrl && !alt && !shift && (key == Qt::Key_C || key == Qt::Key_Insert)) || e == QKeySequence::Copy) {
        call(d->copyHook, [this] { copy(); });
        return;
    }
    if ((ctrl && !alt && !shift && key == Qt::Key_X) || (shift && !ctrl && key == Qt::Key_Delete)
        || e == QKeySequence::Cut) {
        call(d->cutHook, [this] { cut(); });
        return;
    }
    if ((ctrl && !alt && !shift && key == Qt::Key_V) || (shift && !ctrl && key == Qt::Key_Insert)
        || e == QKeySequence::Paste) {
        call(d->pasteHook, [this] { paste(); });
        return;
    }
    if (!alt && key == Qt::Key_Backspace) {
        if (d->readOnly)
            return;
        if (hasSelection()) {
            d->userRemove(d->selStart(), d->selEnd());
        } else if (ctrl) {
            d->userRemove(d->motion.wordMove(caret, false), caret);
        } else if (caret > 0) {
            // One code point: an accent typed last goes alone.
            qint64 from = caret - 1;
            if (from > 0 && d->buf->charAt(from).isLowSurrogate() && d->buf->charAt(from - 1).isHighSurrogate())
                --from;
            d->userRemove(from, caret, TextBuffer::Merge::Backspace);
        }
        return;
    }
    if (!alt && !shift && key == Qt::Key_Delete) {
        if (d->readOnly)
            return;
        if (hasSelection())
            d->userRemove(d->selStart(), d->selEnd());
        else if (ctrl)
            d->userRemove(caret, d->motion.wordMove(caret, true));
        else
            d->userRemove(caret, d->motion.nextChar(caret), TextBuffer::Merge::Delete);
        return;
    }
    if (!alt && !ctrl && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (!d->readOnly)
            d->userInsert(QStringLiteral("\n"));
        return;
    }
    if (!alt && !ctrl && key == Qt::Key_Tab) {
        if (!d->readOnly)
            d->userType(QStringLiteral("\t"));
        return;
    }
    const QString text = e->text();
    const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isPrint() || c.isSurrogate() || c == QChar(0x200C) || c == QChar(0x200D);
    });
    // Ctrl+Alt is AltGr on some keyboards: it types.
    if (printable && (!ctrl || alt) && !(mods & Qt::MetaModifier)) {
        if (d->readOnly) {
            e->ignore();
            return;
        }
        d->userType(text);
        return;
    }
    e->ignore();
}

