#pragma once
// What a key does in the plain view: one table from key sequences to the
// view's commands, the platform's standard keys first (matched with
// QKeyEvent::matches, so each desktop's own bindings hold) and then the
// few keys the view adds to them.

#include "editing/EditCommand.h"

#include <optional>

class QKeyEvent;

enum class ViewCommand {
    // Caret moves; Shift (KeyCommand::select) takes the selection along.
    CharRight,
    CharLeft,
    WordRight,
    WordLeft,
    LineDown,
    LineUp,
    PageDown,
    PageUp,
    LineStart,
    LineEnd,
    DocumentStart,
    DocumentEnd,
    // The view moves, the caret stays.
    ScrollDown,
    ScrollUp,
    // Edits.
    DeleteBack,
    DeleteWordBack,
    DeleteForward,
    DeleteWordForward,
    NewLine,
    Tab,
    // Handed to the owner (see EditCommand).
    Edit,
};

struct KeyCommand {
    ViewCommand command;
    bool select = false;            // for the caret moves
    EditCommand edit = EditCommand::Undo; // for ViewCommand::Edit
};

// The command of the key pressed, or nullopt for a key that types or that
// the view leaves alone.
std::optional<KeyCommand> keyCommandFor(const QKeyEvent &event);
