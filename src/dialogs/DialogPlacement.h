#pragma once
// Where the program's dialogs open: centred horizontally on the screen that
// holds the program's active window, with one third of the screen's remaining
// height above the dialog and two thirds below it.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace DialogPlacement {

// The top-left corner of a dialog whose frame has the given size.
QPoint topLeft(const QSize &frame, const QRect &screen);

// Moves the dialog there, for the screen of the active window (or of
// `fallback` when the program has none).
void place(QWidget *dialog, QWidget *fallback = nullptr);

} // namespace DialogPlacement
