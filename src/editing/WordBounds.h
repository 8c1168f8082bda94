#pragma once
// Words in a line of any length, read a piece at a time: where Ctrl+Left and
// Ctrl+Right go, and what a double click selects. Nothing here lays out the
// line, so a word of millions of characters costs one pass over it.

#include <QString>

#include <functional>
#include <utility>

namespace WordBounds {

// A line's characters: `read(from, count)` gives those at offsets
// [from, from + count) of a line of `length` characters.
struct Line {
    qint64 length = 0;
    std::function<QString(qint64 from, qint64 count)> read;
};

// Where a word move from offset `off` ends, as QTextLayout moves with
// SkipWords in a line laid out whole: forward over the word (or the run of
// punctuation) at `off` and the blanks after it; backward over the blanks
// before `off` and the word (or run of punctuation) before them.
qint64 wordMove(const Line &line, qint64 off, bool forward);

// What a double click on the character starting at `off` selects: a word
// (letters, digits, marks and joiners such as '_') whole, any other
// character (a blank, a punctuation mark, an emoji) alone. At the line's
// end: the same for the character before it. Offsets [start, end).
std::pair<qint64, qint64> unitAt(const Line &line, qint64 off);

} // namespace WordBounds
