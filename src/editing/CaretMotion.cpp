/*
 * Works out where the caret goes for steps by character, word and row, and which word surrounds a
 * position. Most methods split a text position into a line and an offset in it, find the new
 * offset through the line's layout or a boundary finder, then add the line's start back. Lines
 * longer than LongLine are examined only through a small window of text, so the cost of a step
 * doesn't grow with the line. Only moveVertically() moves the caret itself; the others just return
 * positions or offsets.
 */
#include "editing/CaretMotion.h"

#include "editing/PlainViewCore.h"

#include <QTextBoundaryFinder>

#include <algorithm>

using namespace PlainViewLimits;

// Moves a position between the halves of a surrogate pair back to the pair's start: with the pair
// at 4 and 5, 5 becomes 4. A position at or beyond either end of the text is returned as it came,
// not clamped.
qint64 CaretMotion::wholeChar(qint64 position) const
{
    if (position <= 0 || position >= v.buf->length())
        return position;
    const QString around = v.buf->text(position - 1, 2);
    return around.size() == 2 && around[0].isHighSurrogate() && around[1].isLowSurrogate() ? position - 1
                                                                                            : position;
}

// Gives the text around `off` and sets `base` to the offset where it begins, which callers
// subtract before looking and add back after. In a long line, offset 10000 gives base 9488 and at
// most 1024 characters.
QString CaretMotion::window(qint64 line, qint64 off, qint64 *base)
{
    const qint64 len = v.lineLen(line);
    if (len <= LongLine) {
        *base = 0;
        return v.buf->lineText(line);
    }
    *base = std::max<qint64>(0, off - 512);
    return v.buf->text(v.lineBegin(line) + *base, std::min<qint64>(1024, len - *base));
}

qint64 CaretMotion::nextCharOffset(qint64 line, qint64 off)
{
    const qint64 len = v.lineLen(line);
    if (off >= len)
        return len;
    if (len <= LongLine) {
        QTextLayout *lay = v.rows.lineLayout(line);
        // The layout's answer is used only without preedit text; otherwise the boundaries come
        // from the buffer's own text below.
        if (v.preedit.isEmpty())
            return lay->nextCursorPosition(int(off));
    }
    qint64 base = 0;
    const QString t = window(line, off, &base);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, t);
    f.setPosition(int(off - base));
    const qsizetype n = f.toNextBoundary();
    return n < 0 ? len : base + n;
}

qint64 CaretMotion::prevCharOffset(qint64 line, qint64 off)
{
    if (off <= 0)
        return 0;
    if (v.lineLen(line) <= LongLine) {
        QTextLayout *lay = v.rows.lineLayout(line);
        if (v.preedit.isEmpty())
            return lay->previousCursorPosition(int(off));
    }
    qint64 base = 0;
    const QString t = window(line, off, &base);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, t);
    f.setPosition(int(off - base));
    const qsizetype n = f.toPreviousBoundary();
    return n < 0 ? 0 : base + n;
}

qint64 CaretMotion::nextChar(qint64 pos)
{
    const qint64 line = v.buf->lineOf(pos);
    const qint64 off = pos - v.lineBegin(line);
    // A break is one character, so the step from a line's end lands on the next line's start; on
    // the last line the minimum holds it at the text's end.
    if (off >= v.lineLen(line))
        return std::min(pos + 1, v.buf->length());
    return v.lineBegin(line) + nextCharOffset(line, off);
}

qint64 CaretMotion::prevChar(qint64 pos)
{
    const qint64 line = v.buf->lineOf(pos);
    const qint64 off = pos - v.lineBegin(line);
    if (off == 0)
        return std::max<qint64>(0, pos - 1);
    return v.lineBegin(line) + prevCharOffset(line, off);
}

qint64 CaretMotion::wordMove(qint64 pos, bool forward)
{
    const qint64 line = v.buf->lineOf(pos);
    const qint64 ls = v.lineBegin(line);
    const qint64 off = pos - ls;
    const qint64 len = v.lineLen(line);
    if (forward && off >= len)
        return std::min(pos + 1, v.buf->length());
    if (!forward && off == 0)
        return std::max<qint64>(0, pos - 1);
    qint64 base = 0;
    const QString t = window(line, off, &base);
    // For a long line, or while there is preedit text, the word step runs on this temporary
    // layout, so it can't go beyond the window.
    QTextLayout tmp(t, v.measure.font());
    QTextLayout *lay = len <= LongLine && v.preedit.isEmpty() ? v.rows.lineLayout(line) : &tmp;
    const int i = int(off - base);
    const int r = forward ? lay->nextCursorPosition(i, QTextLayout::SkipWords)
                          : lay->previousCursorPosition(i, QTextLayout::SkipWords);
    return ls + base + r;
}

// The start and end of the word around `pos`, both equal to `pos` on an empty line. In "ab cd",
// offsets 3, 4 and 5 all give 3 to 5.
std::pair<qint64, qint64> CaretMotion::wordAt(qint64 pos)
{
    const qint64 line = v.buf->lineOf(pos);
    const qint64 ls = v.lineBegin(line);
    const qint64 off = pos - ls;
    qint64 base = 0;
    const QString t = window(line, off, &base);
    if (t.isEmpty())
        return {pos, pos};
    const int i = int(std::min<qint64>(off - base, t.size()));
    QTextBoundaryFinder f(QTextBoundaryFinder::Word, t);
    f.setPosition(i);
    qsizetype s = i, e = i;
    // Where an item starts, `pos` is already the left edge; stepping back would take in the item
    // before.
    if (!(f.isAtBoundary() && (f.boundaryReasons() & QTextBoundaryFinder::StartOfItem))) {
        s = f.toPreviousBoundary();
        if (s < 0)
            s = 0;
    }
    if (i == t.size() && i > 0) {
        // At the end of the line: the word before.
        f.setPosition(i);
        s = f.toPreviousBoundary();
        e = i;
        return {ls + base + std::max<qsizetype>(0, s), ls + base + e};
    }
    // The search for the start may have moved the finder, so it is put back before looking for the
    // end.
    f.setPosition(i);
    e = f.toNextBoundary();
    if (e < 0)
        e = t.size();
    return {ls + base + s, ls + base + e};
}

void CaretMotion::moveVertically(qint64 rows, bool select, bool scroll)
{
    const qint64 line = v.buf->lineOf(v.caret);
    const qint64 off = v.caret - v.lineBegin(line);
    const Row from = v.rows.rowAt(line, off);
    // A negative desiredX means none is set. Once set it is kept here, so passing through a short
    // row doesn't lose the column.
    if (desiredX < 0)
        desiredX = v.rows.xOf(from, off);
    bool ended = false;
    const Row target = v.rows.moveRows(from, rows, &ended);
    qint64 to = v.lineBegin(target.line) + v.rows.offsetAtX(target, desiredX);
    // When the move ran out of rows, the caret goes to the very end or start of the text instead
    // of keeping its column.
    if (ended)
        to = rows > 0 ? v.buf->length() : 0;
    if (scroll)
        v.setTop(v.rows.moveRows(v.rows.topRow(), rows));
    v.moveCaret(to, select, true);
}

qint64 CaretMotion::rowStart(qint64 position)
{
    const qint64 line = v.buf->lineOf(position);
    const qint64 ls = v.lineBegin(line);
    return ls + v.rows.rowAt(line, position - ls).start;
}

qint64 CaretMotion::rowEnd(qint64 position)
{
    const qint64 line = v.buf->lineOf(position);
    const qint64 ls = v.lineBegin(line);
    const Row r = v.rows.rowAt(line, position - ls);
    // A wrapped row's end offset is also where the next row begins, so the caret stops one before
    // it: in a 200-character line, row 0 to 80 gives 79, while the last row gives 200.
    return ls + (r.end < v.lineLen(line) ? std::max(r.start, r.end - 1) : r.end);
}
