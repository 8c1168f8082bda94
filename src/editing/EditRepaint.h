#pragma once
// What a key's edit inside one line changed on screen, when that is less
// than the screen lines around it: the part of the edit's screen line from
// the blank before the edit to the end of the longer of its old and new
// text. The rest of the line, and the screen lines after the edit's, show
// the same glyphs at the same places, so they are not painted again.
//
// Taken only where that is certain: a line that is not long (laid out
// whole), left-to-right throughout (in mixed directions a character's place
// on screen does not follow its place in the text), without pre-edit text,
// an edit inside one screen line of it, and (with word wrap) every screen
// line of the line starting where it did, those after the edit's moved by
// the edit's length. Glyphs may change before the edit (a ligature, a
// cluster, a joined emoji): the part starts at the blank before the edit,
// where shaping starts afresh. Anything else is repainted the usual way.

#include <QList>
#include <QRect>

#include <optional>

struct LineChange;
struct PlainViewCore;

namespace EditRepaint {

// The edited line as laid out before the edit.
struct Before {
    int row = 0;          // the edit's screen line in its line
    QList<int> rowStarts; // where each screen line of the line started
    int from = 0;         // where the part to repaint starts in the line
    qreal left = 0;       // the x of `from` before the edit
    qreal right = 0;      // where the edit's screen line ended
};

// Read before the view's parts follow the edit (the layout kept of the
// line is still the old one); nullopt where the edit is not one of these.
std::optional<Before> before(PlainViewCore &v, const LineChange &change);

// After the edit: the part of the viewport to repaint (empty when it is
// off screen), or nullopt when the line is repainted the usual way.
std::optional<QRect> after(PlainViewCore &v, const LineChange &change, const Before &before);

// Whether every character of `text` reads left to right or is neutral, so
// that its places on screen grow with its places in the text.
bool leftToRight(const QString &text);

} // namespace EditRepaint
