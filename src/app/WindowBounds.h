#pragma once
// Keeping stored window bounds within reach. The settings file may hold
// bounds from another screen layout, or values typed by hand; the window is
// moved only when it would otherwise be out of reach.

#include <QList>
#include <QRect>

namespace WindowBounds {

// Height of the strip at the top of a window that holds its title bar.
constexpr int TitleHeight = 24;
// How much of that strip must lie on a screen for the window to be grabbed.
constexpr int MinVisibleWidth = 64;
constexpr int MinVisibleHeight = 8;
// The size that takes the place of a stored size of zero or less.
constexpr int DefaultWidth = 756;
constexpr int DefaultHeight = 555;

// The bounds (frame position, size) to use for stored values `left`, `top`,
// `width`, `height`, given the work areas of the screens. They are used as
// stored unless the title bar would be off every work area, or the window is
// larger than the nearest one; then the window is fitted into that work
// area: its size first (a size of zero or less takes the default size), then
// its position. Values at the ends of the integer range do not overflow.
QRect fit(int left, int top, int width, int height, const QList<QRect> &workAreas);

} // namespace WindowBounds
