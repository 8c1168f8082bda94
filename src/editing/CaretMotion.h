#pragma once
// Where the caret goes: by character (never between the halves of a
// surrogate pair or inside a grapheme), by word, and up or down by screen
// lines keeping the column it had before the first such move.

#include "editing/WordBounds.h"

#include <QPoint>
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
    // What a double click on the character starting at `position` selects:
    // the word, or any other character alone.
    std::pair<qint64, qint64> wordAt(qint64 position);
    // The start of the character under a point of the viewport (the one
    // before the line's end beyond it).
    qint64 characterUnder(const QPoint &viewportPoint);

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
    // The characters of `line`, read a piece at a time.
    WordBounds::Line lineReader(qint64 line) const;
    // The text around `offset` in `line` and where it starts.
    QString window(qint64 line, qint64 offset, qint64 *base);

    PlainViewCore &v;
};
