/*
 * Turns key presses into caret moves, scrolling, edits and typed text. A press is first looked up
 * as a command: view commands run in the core, edit commands go to the owner's hook, and a press
 * that is no command is typed if it is printable. Undo, redo, cut, copy, paste and select all come
 * in through runCommand, where a hook that is set replaces the view's own cut, copy or paste. A
 * press that finds no taker is ignored, so that Qt can offer it to the parent widget.
 */
#include "editing/PlainView.h"

#include "editing/KeyCommands.h"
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
    d->caretShown = true;
    e->accept();
    if (const std::optional<KeyCommand> c = keyCommandFor(*e)) {
        if (c->command != ViewCommand::Edit)
            d->runKeyCommand(*c);
        else if (d->commandHook)
            d->commandHook(c->edit);
        else
            e->ignore(); // for the owner to run
        return;
    }
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & (Qt::AltModifier | Qt::MetaModifier);
    const QString text = e->text();
    // QString holds UTF-16, so a character beyond the basic plane arrives as two surrogates, and
    // neither half counts as printable by itself. The two joiners named here are format
    // characters, which isPrint also turns down.
    const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isPrint() || c.isSurrogate() || c == QChar(0x200C) || c == QChar(0x200D);
    });
    // Ctrl+Alt is AltGr on some keyboards: it types.
    if (printable && (!ctrl || alt) && !(mods & Qt::MetaModifier) && !d->readOnly) {
        d->userType(text);
        return;
    }
    e->ignore();
}

void PlainView::setCommandHook(std::function<void(EditCommand)> hook)
{
    d->commandHook = std::move(hook);
}

void PlainView::runCommand(EditCommand command)
{
    if (!d->buf)
        return;
    auto call = [](const std::function<void()> &hook, const std::function<void()> &fallback) {
        if (hook)
            hook();
        else
            fallback();
    };
    switch (command) {
    case EditCommand::Undo:
    case EditCommand::Redo: {
        if (d->readOnly)
            return;
        const bool redo = command == EditCommand::Redo;
        // userEdit goes out only when there is a step to take, and before the text changes.
        if (redo ? d->buf->canRedo() : d->buf->canUndo()) {
            emit userEdit();
            d->undoStep(redo);
        }
        return;
    }
    case EditCommand::Cut:
        return call(d->cutHook, [this] { cut(); });
    case EditCommand::Copy:
        return call(d->copyHook, [this] { copy(); });
    case EditCommand::Paste:
        return call(d->pasteHook, [this] { paste(); });
    case EditCommand::SelectAll:
        return selectAll();
    }
}

void PlainViewCore::runKeyCommand(const KeyCommand &c)
{
    const bool select = c.select;
    switch (c.command) {
    case ViewCommand::CharRight:
    case ViewCommand::CharLeft:
    case ViewCommand::WordRight:
    case ViewCommand::WordLeft: {
        const bool word = c.command == ViewCommand::WordRight || c.command == ViewCommand::WordLeft;
        const bool right = c.command == ViewCommand::CharRight || c.command == ViewCommand::WordRight;
        // In a right-to-left line the arrows go the way it reads on screen.
        const qint64 line = buf->lineOf(caret);
        // In a right-to-left line the Right key moves backward: right and rtl are both true, so
        // forward is false. Lines over LongLine skip the direction test, which would need their
        // whole text, and count as left to right.
        const bool rtl = lineLen(line) <= LongLine && buf->lineText(line).isRightToLeft();
        const bool forward = right != rtl;
        qint64 to;
        // A plain arrow with text selected goes to the selection's edge: with 5 to 9 selected,
        // forward gives 9 and backward gives 5.
        if (!select && !word && caret != anchor)
            to = forward ? selEnd() : selStart();
        else if (word)
            to = motion.wordMove(caret, forward);
        else
            to = forward ? motion.nextChar(caret) : motion.prevChar(caret);
        return moveCaret(to, select);
    }
    case ViewCommand::LineDown:
    case ViewCommand::LineUp:
        return motion.moveVertically(c.command == ViewCommand::LineDown ? 1 : -1, select, false);
    case ViewCommand::PageDown:
    case ViewCommand::PageUp: {
        // A page is one row short of the full rows: 30 rows move by 29, and a view with one full
        // row or none still moves by 1.
        const qint64 page = std::max(1, fullRows() - 1);
        return motion.moveVertically(c.command == ViewCommand::PageDown ? page : -page, select, true);
    }
    case ViewCommand::LineStart:
        return moveCaret(motion.rowStart(caret), select);
    case ViewCommand::LineEnd:
        return moveCaret(motion.rowEnd(caret), select);
    case ViewCommand::DocumentStart:
        return moveCaret(0, select);
    case ViewCommand::DocumentEnd:
        return moveCaret(buf->length(), select);
    case ViewCommand::ScrollDown:
        return scrollRows(1);
    case ViewCommand::ScrollUp:
        return scrollRows(-1);
    case ViewCommand::DeleteBack:
    case ViewCommand::DeleteWordBack:
        if (readOnly)
            return;
        if (caret != anchor) {
            userRemove(selStart(), selEnd());
        } else if (c.command == ViewCommand::DeleteWordBack) {
            userRemove(motion.wordMove(caret, false), caret);
        } else if (caret > 0) {
            // One code point: an accent typed last goes alone.
            qint64 from = caret - 1;
            // A surrogate pair goes as a whole: with the caret at 6, a low half at 5 and a high
            // half at 4, the removal starts at 4. Half a pair left behind would be invalid text.
            if (from > 0 && buf->charAt(from).isLowSurrogate() && buf->charAt(from - 1).isHighSurrogate())
                --from;
            userRemove(from, caret, TextBuffer::Merge::Backspace);
        }
        return;
    case ViewCommand::DeleteForward:
    case ViewCommand::DeleteWordForward:
        if (readOnly)
            return;
        if (caret != anchor)
            userRemove(selStart(), selEnd());
        else if (c.command == ViewCommand::DeleteWordForward)
            userRemove(caret, motion.wordMove(caret, true));
        else
            userRemove(caret, motion.nextChar(caret), TextBuffer::Merge::Delete);
        return;
    case ViewCommand::NewLine:
        if (!readOnly)
            userInsert(QStringLiteral("\n"));
        return;
    case ViewCommand::Tab:
        if (!readOnly)
            userType(QStringLiteral("\t"));
        return;
    case ViewCommand::Edit:
        return; // the owner's
    }
}
