#pragma once
// The command table: every menu item of the main window with its name,
// caption, shortcut, check behaviour and handler, in menu order. Menus, the
// context menu and the shortcut dispatch are all built from this data.

#include "editing/EditCommand.h"

#include <QList>
#include <QString>
#include <Qt>

class TForm1;
class QAction;

namespace Commands {

using Handler = void (TForm1::*)();

enum class Check { None, Auto, AutoChecked };

struct Item {
    const char *name;         // the action's object name
    const char *caption;      // "-" for a separator
    int depth;                // 0 menu-bar title, 1 its item, 2 item of a submenu
    int shortcut;             // stored value: key code + 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt
    const char *shortcutText; // shown beside the caption
    Check check;
    Handler handler; // null: opens its menu
};

// The main menu, depth first in menu order.
const QList<Item> &mainMenu();
// The editor's context menu (items share the main menu's handlers).
const QList<Item> &contextMenu();
// The entry of the window menu.
const Item &windowMenuItem();
// The main menu's item of an edit command a key in the editor asked for,
// and its handler.
const char *itemOf(EditCommand command);
Handler handlerOf(EditCommand command);

constexpr int ShiftBit = 0x2000;
constexpr int CtrlBit = 0x4000;
constexpr int AltBit = 0x8000;

// The stored shortcut value of a key press; 0 for keys no shortcut can name.
// A letter or digit key of another keyboard layout (Ctrl+Ы) is named by its
// place on the keyboard, given as the X keycode (nativeScanCode), as the
// key of that place on a Latin layout (Ctrl+S).
int shortcutValue(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode = 0);

// Captions with access keys marked ('&') the way the menus assign them: in
// each menu, the first digit or Latin letter of a caption that no earlier
// item of that menu has taken. Cyrillic letters never qualify.
QStringList withAccessKeys(const QStringList &captions);

} // namespace Commands
