/*
 * Turns a key press into a command by walking one ordered table and taking the first row that
 * fits. A row holds either a standard key, which the event itself is asked about, or one exact
 * combination of key and modifiers. The answer, including that no row fits, is remembered for each
 * combination for as long as the program runs. The map of answers is shared by all callers and
 * changed without a lock, so calls must stay on one thread.
 */
#include "editing/KeyCommands.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <unordered_map>
#include <variant>
#include <vector>

namespace {

// A standard key may stand for several sequences that differ between platforms; a combination is
// one key with its modifiers, compared exactly.
struct Binding {
    std::variant<QKeySequence::StandardKey, QKeyCombination> keys;
    KeyCommand command;
};

constexpr Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers CtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

QKeyCombination keys(Qt::KeyboardModifiers mods, Qt::Key key)
{
    return QKeyCombination(mods, key);
}

// Also serves the deletes, Tab, new line and scrolling, which leave select false. The edit field
// keeps its default, Undo, which means nothing unless command is ViewCommand::Edit.
KeyCommand move(ViewCommand c, bool select = false)
{
    return KeyCommand{c, select};
}
KeyCommand edit(EditCommand c)
{
    return KeyCommand{ViewCommand::Edit, false, c};
}

const std::vector<Binding> &table()
{
    using SK = QKeySequence;
    // The order of the rows decides between them. The standard keys come first, so if a desktop
    // lists Ctrl+Down under one of them, that row wins over ScrollDown further down. A new
    // combination placed above them would override the desktop's own binding.
    static const std::vector<Binding> bindings = {
        {SK::MoveToNextChar, move(ViewCommand::CharRight)},
        {SK::MoveToPreviousChar, move(ViewCommand::CharLeft)},
        {SK::SelectNextChar, move(ViewCommand::CharRight, true)},
        {SK::SelectPreviousChar, move(ViewCommand::CharLeft, true)},
        {SK::MoveToNextWord, move(ViewCommand::WordRight)},
        {SK::MoveToPreviousWord, move(ViewCommand::WordLeft)},
        {SK::SelectNextWord, move(ViewCommand::WordRight, true)},
        {SK::SelectPreviousWord, move(ViewCommand::WordLeft, true)},
        {SK::MoveToNextLine, move(ViewCommand::LineDown)},
        {SK::MoveToPreviousLine, move(ViewCommand::LineUp)},
        {SK::SelectNextLine, move(ViewCommand::LineDown, true)},
        {SK::SelectPreviousLine, move(ViewCommand::LineUp, true)},
        {SK::MoveToNextPage, move(ViewCommand::PageDown)},
        {SK::MoveToPreviousPage, move(ViewCommand::PageUp)},
        {SK::SelectNextPage, move(ViewCommand::PageDown, true)},
        {SK::SelectPreviousPage, move(ViewCommand::PageUp, true)},
        {SK::MoveToStartOfLine, move(ViewCommand::LineStart)},
        {SK::MoveToEndOfLine, move(ViewCommand::LineEnd)},
        {SK::SelectStartOfLine, move(ViewCommand::LineStart, true)},
        {SK::SelectEndOfLine, move(ViewCommand::LineEnd, true)},
        {SK::MoveToStartOfDocument, move(ViewCommand::DocumentStart)},
        {SK::MoveToEndOfDocument, move(ViewCommand::DocumentEnd)},
        {SK::SelectStartOfDocument, move(ViewCommand::DocumentStart, true)},
        {SK::SelectEndOfDocument, move(ViewCommand::DocumentEnd, true)},
        {SK::Delete, move(ViewCommand::DeleteForward)},
        {SK::DeleteStartOfWord, move(ViewCommand::DeleteWordBack)},
        {SK::DeleteEndOfWord, move(ViewCommand::DeleteWordForward)},
        {SK::InsertParagraphSeparator, move(ViewCommand::NewLine)},
        {SK::InsertLineSeparator, move(ViewCommand::NewLine)},
        {SK::Undo, edit(EditCommand::Undo)},
        {SK::Redo, edit(EditCommand::Redo)},
        {SK::Cut, edit(EditCommand::Cut)},
        {SK::Copy, edit(EditCommand::Copy)},
        {SK::Paste, edit(EditCommand::Paste)},
        {SK::SelectAll, edit(EditCommand::SelectAll)},

        // Keys of every desktop, whatever its standard keys say.
        {keys(Shift, Qt::Key_Backspace), move(ViewCommand::DeleteBack)},
        {keys(Qt::NoModifier, Qt::Key_Backspace), move(ViewCommand::DeleteBack)},
        {keys(CtrlShift, Qt::Key_Backspace), move(ViewCommand::DeleteWordBack)},
        {keys(Qt::NoModifier, Qt::Key_Tab), move(ViewCommand::Tab)},
        {keys(Shift, Qt::Key_Tab), move(ViewCommand::Tab)},
        {keys(Ctrl, Qt::Key_Down), move(ViewCommand::ScrollDown)},
        {keys(Ctrl, Qt::Key_Up), move(ViewCommand::ScrollUp)},
        {keys(Ctrl, Qt::Key_PageDown), move(ViewCommand::PageDown)},
        {keys(Ctrl, Qt::Key_PageUp), move(ViewCommand::PageUp)},
        {keys(CtrlShift, Qt::Key_PageDown), move(ViewCommand::PageDown, true)},
        {keys(CtrlShift, Qt::Key_PageUp), move(ViewCommand::PageUp, true)},
        {keys(Ctrl, Qt::Key_Z), edit(EditCommand::Undo)},
        {keys(Ctrl, Qt::Key_Y), edit(EditCommand::Redo)},
        {keys(CtrlShift, Qt::Key_Z), edit(EditCommand::Redo)},
        {keys(Ctrl, Qt::Key_X), edit(EditCommand::Cut)},
        {keys(Shift, Qt::Key_Delete), edit(EditCommand::Cut)},
        {keys(Ctrl, Qt::Key_C), edit(EditCommand::Copy)},
        {keys(Ctrl, Qt::Key_Insert), edit(EditCommand::Copy)},
        {keys(Ctrl, Qt::Key_V), edit(EditCommand::Paste)},
        {keys(Shift, Qt::Key_Insert), edit(EditCommand::Paste)},
        {keys(Ctrl, Qt::Key_A), edit(EditCommand::SelectAll)},
    };
    return bindings;
}

// Some desktops bind Emacs keys (Ctrl+E for the line's end, Ctrl+D for
// Delete): in this program Ctrl with a letter belongs to the menu, so a
// letter takes a standard key only for the edit commands.
bool isLetter(int key)
{
    // Qt gives these keys consecutive codes, and Shift does not change the code, so one range
    // covers small and capital letters.
    return key >= Qt::Key_A && key <= Qt::Key_Z;
}

} // namespace

std::optional<KeyCommand> keyCommandFor(const QKeyEvent &event)
{
    // Keys of the numeric pad carry a modifier of their own. Without taking it off, Ctrl+Insert
    // typed there would differ from the Ctrl+Insert row and would not copy.
    const Qt::KeyboardModifiers mods =
        event.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const QKeyCombination pressed(mods, Qt::Key(event.key()));
    // The answer depends on the keys pressed alone: each combination is
    // looked up in the table once (a standard key asks the platform for its
    // list of keys each time), and a typed letter then costs one look-up.
    static std::unordered_map<int, std::optional<KeyCommand>> known;
    const auto it = known.find(pressed.toCombined());
    if (it != known.end())
        return it->second;
    std::optional<KeyCommand> found;
    for (const Binding &b : table()) {
        if (const auto *standard = std::get_if<QKeySequence::StandardKey>(&b.keys)) {
            // A letter that matches a row for a caret move or a delete passes on to the later
            // rows. Where Ctrl+E is a standard key for the line's end, LineEnd is skipped here and
            // no combination below has Ctrl+E, so the result is nullopt; Ctrl+C for Copy is
            // accepted, being an edit command.
            if (event.matches(*standard) && (!isLetter(event.key()) || b.command.command == ViewCommand::Edit)) {
                found = b.command;
                break;
            }
        } else if (std::get<QKeyCombination>(b.keys) == pressed) {
            // All modifiers left must agree: Ctrl+Shift+Down does not fit the Ctrl+Down row.
            found = b.command;
            break;
        }
    }
    // An empty result is stored too, which is what spares typed letters the walk through the
    // table.
    known.emplace(pressed.toCombined(), found);
    return found;
}
