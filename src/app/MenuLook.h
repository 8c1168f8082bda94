#pragma once
// The flat look of the menu bar, its drop-down menus and the editor's context
// menu, and the colour of the program's tooltips.
//
// Drop-down and context menus are drawn on white with a narrow image column
// at their left; check marks sit in that column on a box of their own. The
// highlighted item is filled across its whole width and outlined in red, and
// so is a menu-bar title under the mouse or open. Separators are a coloured
// line from the image column to the item's right end. A caption's shortcut
// text, given after a tab in the action's text ("Новый\tCtrl+N"), stands
// right-aligned in a column of its own to the right of the captions.
//
// The look belongs to the menus only: other widgets keep the program's style.

#include <QColor>
#include <QtGlobal>

class QWidget;

namespace MenuLook {

// Colour values stored as 0x00BBGGRR.
namespace TColor {
constexpr quint32 ImageBackground = 0x0004EEF4;
constexpr quint32 SelectionFill = 0x0001C5FE;
constexpr quint32 SelectionOutline = 0x000000FF; // red
constexpr quint32 Separator = 0x004080FF;
constexpr quint32 CheckedImageBack = 0x006FB7FF;
constexpr quint32 CheckedImageBackSelected = 0x000080FF;
constexpr quint32 TooltipBackground = 0x000080FF; // red 255, green 128, blue 0
} // namespace TColor

// 0x00BBGGRR -> QColor(RR, GG, BB).
QColor fromTColor(quint32 tcolor);

// Gives the menu bar or menu the flat look, together with every menu that is
// reachable from it through its actions. Menus added to it later (addMenu,
// QAction::setMenu) take the look when they are added. The style object is
// shared by all menus and lives as long as the application object.
void apply(QWidget *menuBarOrMenu);

// Sets the background of every tooltip of the program.
void applyTooltipColour();

} // namespace MenuLook
