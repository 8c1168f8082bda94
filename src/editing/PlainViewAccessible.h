#pragma once
// The plain view as screen readers see it: an editable multi-line text with
// the caret, the selection, the characters' places and the lines of the
// buffer, and the notifications the view sends them.

#include <QtGlobal>

class PlainView;
class TextBuffer;

namespace PlainViewAccessible {
// Lets QAccessible make the interface for every PlainView (once).
void install();
// Tells screen readers the caret (and the selection, when there is or was
// one) moved.
void caretMoved(PlainView *view, qint64 caret, qint64 anchor, bool hadSelection);
// Tells screen readers text was removed and added at `position`.
void textChanged(PlainView *view, const TextBuffer &buffer, qint64 position, qint64 removed, qint64 added);
} // namespace PlainViewAccessible
