#pragma once
// The edit commands of the program's Edit menu that keys in a text view also
// ask for. The view does not run them itself: it hands them to its owner,
// which runs them through the program's command table, so that a key and
// the menu item take one path.

enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };
