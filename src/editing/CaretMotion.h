#pragma once
// Where the caret goes: by character (never between the halves of a
// surrogate pair or inside a grapheme), by word, and up or down by screen
// lines keeping the column it had before the first such move.

#include <QString>

#include <utility>

struct PlainViewCore;

class CaretMotion {
public:
    explicit CaretMotion(PlainViewCore &view) : v(view) {}

    // `position` itself, or the start of the surrogate pair it would split.
    qint64 wholeChar(qint64 position) const;
    qint64 nextCharOffset(qint64 line, qint64 offset);
    qint64 prevCharOffset(qint64 line, qint64 offset);
    qint64 nextChar(qint64 position);
    qint64 prevChar(qint64 position);
    qint64 wordMove(qint64 position, bool forward);
    // The word (or the run of what is between words) at `position`.
    std::pair<qint64, qint64> wordAt(qint64 position);

    // Moves the caret `rows` screen lines down (up when negative) to the x
    // it had before the first of such moves; past the first or the last
    // screen line it goes to the text's start or end. `scroll`: the view
    // moves by as many rows (a page), so the caret keeps its height.
    void moveVertically(qint64 rows, bool select, bool scroll);
    // Where Home and End take the caret from `position`: the start of its
    // screen line, and the end (before the blank or character a wrapped
    // screen line breaks after, so the caret stays on it).
    qint64 rowStart(qint64 position);
    qint64 rowEnd(qint64 position);

    // The x the caret keeps through moves up and down (< 0: none yet).
    qreal desiredX = -1;

private:
    // The text around `offset` in `line` and where it starts.
    QString window(qint64 line, qint64 offset, qint64 *base);

    PlainViewCore &v;
};
