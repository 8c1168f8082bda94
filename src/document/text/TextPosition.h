#pragma once
// Positions in a text, and what a search finds at one.
//
// A text position counts characters as the editor shows them (UTF-16 code
// units, every line break one '\n') from the start of the text. A plain
// text can hold more than 2^31 of them, so a position is 64 bits wide from
// the buffer through the document, the editor, search, the clipboard,
// printing and the journal. Only where Qt itself takes an int (its rich
// document's cursor, a scroll bar) is one narrowed, through clampToInt().

#include <QChar>
#include <QtGlobal>

#include <functional>
#include <limits>

using TextPosition = qint64;

// A position or a count for an interface of Qt's that takes an int: clamped
// into int's range rather than wrapped. A rich document never comes near the
// limit; a plain one never passes a position through such an interface.
constexpr int clampToInt(qint64 value)
{
    return value > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
        : value < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                  : int(value);
}

// An occurrence a search found: where it starts and the characters right
// beside it, as the text has them (a line break as '\n', each half of a
// surrogate pair a character of its own), so that a test of its surroundings
// such as Match whole word needs to read nothing more. QChar() stands for the
// text's start before it or its end after it (a NUL in the text reads the
// same).
struct TextOccurrence {
    TextPosition position = 0;
    QChar before;
    QChar after;
};

// A quick look at the characters beside a place where an occurrence may
// begin, as TextOccurrence has them, taken before the place is checked: a
// place it refuses is passed over unchecked. It must refuse only what the
// search's own test of an occurrence would refuse, so that it changes how
// fast a search is, never what it finds.
using BesideTest = std::function<bool(QChar before, QChar after)>;
