#include "editing/EditRepaint.h"

#include "editing/LineChange.h"
#include "editing/PlainViewCore.h"

#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace PlainViewLimits;

namespace EditRepaint {

bool leftToRight(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x0590)
            continue; // Latin, Greek, Cyrillic and the rest before Hebrew
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirLRI:
        case QChar::DirPDF:
        case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

namespace {

// The end of screen line `tl` on screen: its text, its blanks at the end
// (which the caret goes past) included.
qreal rowRight(const QTextLine &tl)
{
    return std::max(tl.naturalTextWidth(), tl.cursorToX(tl.textStart() + tl.textLength()));
}

} // namespace

std::optional<Before> before(PlainViewCore &v, const LineChange &c)
{
    if (!c.withinLine() || !v.preedit.isEmpty() || v.isLong(c.first))
        return std::nullopt;
    const QTextLayout *old = v.layouts.find(c.first, LayoutCache::WholeLine);
    if (!old || old->lineCount() < 1 || !old->preeditAreaText().isEmpty())
        return std::nullopt;
    const QString &text = old->text();
    const int at = int(c.editOffset);
    if (at > text.size() || at + c.removed > text.size() || !leftToRight(text))
        return std::nullopt;
    Before b;
    b.row = old->lineCount() - 1;
    while (b.row > 0 && old->lineAt(b.row).textStart() > at)
        --b.row;
    const QTextLine row = old->lineAt(b.row);
    const int rowStart = row.textStart();
    const int rowEnd = rowStart + row.textLength();
    // What it removed lies in this screen line, before its end: a screen
    // line's end is the next one's start, where the caret shows.
    const bool lastRow = b.row + 1 == old->lineCount();
    if (at + c.removed > rowEnd || (!lastRow && at + c.removed == rowEnd))
        return std::nullopt;
    int from = at;
    while (from > rowStart && !text.at(from - 1).isSpace())
        --from;
    if (from > rowStart)
        --from; // the blank itself: the glyphs before it stay as they are
    else if (b.row > 0 && !text.at(rowStart - 1).isSpace())
        return std::nullopt; // a word broken across screen lines: it may shape anew
    b.from = from;
    b.left = row.cursorToX(from);
    b.right = rowRight(row);
    for (int i = 0; i < old->lineCount(); ++i)
        b.rowStarts << old->lineAt(i).textStart();
    return b;
}

std::optional<QRect> after(PlainViewCore &v, const LineChange &c, const Before &b)
{
    if (!v.preedit.isEmpty() || v.isLong(c.first))
        return std::nullopt;
    // A line off screen keeps its screen lines or not: nothing shown moves
    // either way, and it is laid out when it is shown (one of the many
    // edits of a Replace All lays nothing out).
    if (c.first < v.topLine || c.first > v.topLine + v.fullRows())
        return v.wrap ? std::nullopt : std::optional<QRect>(QRect());
    QTextLayout *now = v.rows.lineLayout(c.first);
    if (now->lineCount() != b.rowStarts.size() || !leftToRight(now->text()))
        return std::nullopt;
    const qint64 moved = c.added - c.removed;
    for (int i = 0; i < b.rowStarts.size(); ++i)
        if (now->lineAt(i).textStart() != b.rowStarts[i] + (i > b.row ? moved : 0))
            return std::nullopt;
    const QTextLine row = now->lineAt(b.row);
    // The caret after the new text shows on this screen line too.
    if (b.row + 1 < now->lineCount() && c.editOffset + c.added >= row.textStart() + row.textLength())
        return std::nullopt;
    const qreal left = std::min(b.left, row.cursorToX(b.from));
    const qreal right = std::max(b.right, rowRight(row));
    // Room for a glyph reaching past its advance (an italic, a descender)
    // and for the caret.
    const int lineH = v.lineH();
    const int caretWidth = std::max(1, v.q->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, v.q));
    const int pad = std::max(2, lineH / 2);
    const qreal x0 = Margin - v.hscroll();
    const int x1 = int(std::floor(x0 + left)) - pad;
    const int x2 = int(std::ceil(x0 + right)) + caretWidth + pad;
    const qint64 y = v.rows.rowY(Row{c.first, row.textStart(), row.textStart() + row.textLength()});
    const QRect area = v.q->viewport()->rect();
    if (y <= -lineH || y >= area.height())
        return QRect();
    return QRect(x1, int(y), x2 - x1, lineH).intersected(area);
}

} // namespace EditRepaint
