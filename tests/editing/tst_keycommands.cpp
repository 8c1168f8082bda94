// Keys in the plain view: which command each key is, that the Edit menu's
// keys are never run by the view itself but handed to its owner, and that
// in the program they run the menu's items, read-only state and all.

#include "TestSupport.h"

#include "app/MainForm.h"
#include "document/text/TextBuffer.h"
#include "editing/KeyCommands.h"
#include "editing/PlainView.h"
#include "editing/RichEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

// Checks key handling at three levels. A table feeds hand-made key events to keyCommandFor and
// compares the optional KeyCommand it returns. A bare PlainView inside a counting Parent then
// receives real key clicks, first without a command hook and later with one, while the buffer,
// selection and clipboard are watched for changes. Last, a whole TestWindow gets the same kind of
// clicks, and the outcome is read from the editor's text and the clipboard. The macro makes the
// optional known to Qt's metatype system, which carries the values of the table's columns.
Q_DECLARE_METATYPE(std::optional<KeyCommand>)

namespace {

// Holds a view and counts the key presses the view leaves to it.
class Parent : public QWidget {
public:
    // Shows itself and gives the view the focus, so a test can send keys as soon as the object
    // exists. Adding the view to the layout makes it this widget's child, which is why presses it
    // ignores travel here.
    Parent()
    {
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(&view);
        buffer.setText(QStringLiteral("alpha beta\ngamma"), PlainText::systemDefault());
        view.setBuffer(&buffer);
        resize(300, 200);
        show();
        view.setFocus();
    }
    // Declared before the view that points to it: members are destroyed in reverse order, so the
    // view goes first and never outlives its buffer. The view, though a child widget, is a member
    // as well; its destructor runs before QWidget's and detaches it, so it is not deleted twice.
    TextBuffer buffer;
    PlainView view;
    // Key codes without their modifiers, in order of arrival.
    QList<int> leftToMe;

protected:
    // Qt passes a key press on to the parent widget only when the focused child leaves it
    // unaccepted, so an entry here means that the view declined the key.
    void keyPressEvent(QKeyEvent *e) override
    {
        // (The modifier keys' own presses are left alone by every view.)
        if (e->key() != Qt::Key_Control && e->key() != Qt::Key_Shift)
            leftToMe << e->key();
    }
};

// Builds the expected value for every command other than Edit, deletions, Enter and Tab included.
// The edit field keeps its default, and keyTable does not compare it for these.
KeyCommand moveCommand(ViewCommand c, bool select = false)
{
    return KeyCommand{c, select};
}
// The select flag stays false even for SelectAll: it marks a move that extends the selection, not
// a command that makes one.
KeyCommand editCommand(EditCommand c)
{
    return KeyCommand{ViewCommand::Edit, false, c};
}

} // namespace

// Qt Test runs each private slot as a test; one whose name has a _data twin is run once for each
// row the twin adds.
class TestKeyCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the parts of a key event and the command expected from it.
    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<KeyCommand>>("command");
        // Typed as the flags class rather than left as single enumerators, because a value
        // streamed into a row must have exactly the type of its column.
        const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier,
                                    alt = Qt::AltModifier, keypad = Qt::KeypadModifier;
        // An empty optional is the expected answer for keys that are no command of the view.
        const std::optional<KeyCommand> nothing;
        QTest::addRow("Right") << int(Qt::Key_Right) << none << "" << std::optional(moveCommand(ViewCommand::CharRight));
        QTest::addRow("Shift+Left") << int(Qt::Key_Left) << shift << ""
                                    << std::optional(moveCommand(ViewCommand::CharLeft, true));
        QTest::addRow("Ctrl+Right") << int(Qt::Key_Right) << ctrl << ""
                                    << std::optional(moveCommand(ViewCommand::WordRight));
        QTest::addRow("Ctrl+Shift+Left") << int(Qt::Key_Left) << (ctrl | shift) << ""
                                         << std::optional(moveCommand(ViewCommand::WordLeft, true));
        // Arrows and Enter on the keypad arrive with an extra modifier, which must not hide the
        // command.
        QTest::addRow("keypad Left") << int(Qt::Key_Left) << keypad << ""
                                     << std::optional(moveCommand(ViewCommand::CharLeft));
        QTest::addRow("Shift+Down") << int(Qt::Key_Down) << shift << ""
                                    << std::optional(moveCommand(ViewCommand::LineDown, true));
        // Ctrl turns the line move into scrolling. With Shift added there is no command at all, as
        // the last row shows, although Ctrl+Shift+Page Up still extends the selection by a page.
        QTest::addRow("Ctrl+Up scrolls") << int(Qt::Key_Up) << ctrl << ""
                                         << std::optional(moveCommand(ViewCommand::ScrollUp));
        QTest::addRow("Page Down") << int(Qt::Key_PageDown) << none << ""
                                   << std::optional(moveCommand(ViewCommand::PageDown));
        QTest::addRow("Ctrl+Shift+Page Up") << int(Qt::Key_PageUp) << (ctrl | shift) << ""
                                            << std::optional(moveCommand(ViewCommand::PageUp, true));
        QTest::addRow("End") << int(Qt::Key_End) << none << "" << std::optional(moveCommand(ViewCommand::LineEnd));
        QTest::addRow("Shift+Home") << int(Qt::Key_Home) << shift << ""
                                    << std::optional(moveCommand(ViewCommand::LineStart, true));
        QTest::addRow("Ctrl+Shift+End") << int(Qt::Key_End) << (ctrl | shift) << ""
                                        << std::optional(moveCommand(ViewCommand::DocumentEnd, true));
        QTest::addRow("Backspace") << int(Qt::Key_Backspace) << none << ""
                                   << std::optional(moveCommand(ViewCommand::DeleteBack));
        // Shift changes nothing here: select stays false, since a deletion has no selection to
        // extend.
        QTest::addRow("Shift+Backspace") << int(Qt::Key_Backspace) << shift << ""
                                         << std::optional(moveCommand(ViewCommand::DeleteBack));
        QTest::addRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << ctrl << ""
                                        << std::optional(moveCommand(ViewCommand::DeleteWordBack));
        QTest::addRow("Ctrl+Delete") << int(Qt::Key_Delete) << ctrl << ""
                                     << std::optional(moveCommand(ViewCommand::DeleteWordForward));
        QTest::addRow("Enter") << int(Qt::Key_Return) << none << "\r"
                               << std::optional(moveCommand(ViewCommand::NewLine));
        QTest::addRow("Shift+Enter") << int(Qt::Key_Return) << shift << "\r"
                                     << std::optional(moveCommand(ViewCommand::NewLine));
        QTest::addRow("keypad Enter") << int(Qt::Key_Enter) << keypad << "\r"
                                      << std::optional(moveCommand(ViewCommand::NewLine));
        QTest::addRow("Tab") << int(Qt::Key_Tab) << none << "\t" << std::optional(moveCommand(ViewCommand::Tab));
        QTest::addRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << "" << std::optional(editCommand(EditCommand::Undo));
        QTest::addRow("Ctrl+Y") << int(Qt::Key_Y) << ctrl << "" << std::optional(editCommand(EditCommand::Redo));
        QTest::addRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << (ctrl | shift) << ""
                                      << std::optional(editCommand(EditCommand::Redo));
        QTest::addRow("Ctrl+X") << int(Qt::Key_X) << ctrl << "" << std::optional(editCommand(EditCommand::Cut));
        // Delete depends on its modifier: Ctrl deletes a word, Shift cuts.
        QTest::addRow("Shift+Delete") << int(Qt::Key_Delete) << shift << ""
                                      << std::optional(editCommand(EditCommand::Cut));
        QTest::addRow("Ctrl+Insert") << int(Qt::Key_Insert) << ctrl << ""
                                     << std::optional(editCommand(EditCommand::Copy));
        QTest::addRow("Shift+Insert") << int(Qt::Key_Insert) << shift << ""
                                      << std::optional(editCommand(EditCommand::Paste));
        QTest::addRow("Ctrl+V") << int(Qt::Key_V) << ctrl << "" << std::optional(editCommand(EditCommand::Paste));
        QTest::addRow("Ctrl+A") << int(Qt::Key_A) << ctrl << ""
                                << std::optional(editCommand(EditCommand::SelectAll));
        // Ctrl with another letter is the menu's, even where a desktop binds
        // it to a move (Ctrl+E to the line's end, Ctrl+D to Delete).
        QTest::addRow("Ctrl+E") << int(Qt::Key_E) << ctrl << "" << nothing;
        QTest::addRow("Ctrl+D") << int(Qt::Key_D) << ctrl << "" << nothing;
        QTest::addRow("Ctrl+Q") << int(Qt::Key_Q) << ctrl << "" << nothing;
        QTest::addRow("Alt+Left") << int(Qt::Key_Left) << alt << "" << nothing;
        // The same key code with Ctrl is SelectAll, so the modifiers decide; a plain letter yields
        // no command.
        QTest::addRow("a letter") << int(Qt::Key_A) << none << "a" << nothing;
        QTest::addRow("Ctrl+Shift+Up") << int(Qt::Key_Up) << (ctrl | shift) << "" << nothing;
    }
    // Calls the mapping directly on an event object, so no widget, focus or menu can influence the
    // result.
    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(QString, text);
        QFETCH(std::optional<KeyCommand>, command);
        const QKeyEvent event(QEvent::KeyPress, key, mods, text);
        const std::optional<KeyCommand> found = keyCommandFor(event);
        // Comparing presence first protects the dereferences below: a failed QCOMPARE leaves the
        // function, so past the early return both optionals hold a value.
        QCOMPARE(found.has_value(), command.has_value());
        if (!command)
            return;
        QCOMPARE(int(found->command), int(command->command));
        QCOMPARE(found->select, command->select);
        // The edit field has meaning only together with ViewCommand::Edit.
        if (command->command == ViewCommand::Edit)
            QCOMPARE(int(found->edit), int(command->edit));
    }

    // The Edit menu's keys: a view without an owner to run them leaves them
    // to its parent and changes nothing; with one, each goes to it once and
    // the view still changes nothing by itself.
    void editKeysGoToTheOwner()
    {
        // No key code occurs twice, so eight arrivals that contain each of the eight codes prove
        // that each key arrived exactly once.
        const QList<QPair<Qt::Key, Qt::KeyboardModifiers>> keys = {
            {Qt::Key_Z, Qt::ControlModifier},      {Qt::Key_Y, Qt::ControlModifier},
            {Qt::Key_X, Qt::ControlModifier},      {Qt::Key_Delete, Qt::ShiftModifier},
            {Qt::Key_C, Qt::ControlModifier},      {Qt::Key_V, Qt::ControlModifier},
            {Qt::Key_Insert, Qt::ShiftModifier},   {Qt::Key_A, Qt::ControlModifier},
        };
        // A known clipboard exposes a view that acts by itself: Paste would bring "clip" into the
        // buffer, and Copy or Cut of a selection would replace it. The check at the end covers
        // both rounds of keys.
        QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
        Parent p;
        p.view.setCaret(6, 0);
        p.buffer.insert(0, QStringLiteral("x")); // something to undo
        const QString before = p.buffer.text();
        // Read after the insertion, so the comparison does not depend on how inserting text moves
        // the selection.
        const QString selected = p.view.selectedText();
        for (const auto &[key, mods] : keys)
            QTest::keyClick(&p.view, key, mods);
        QCOMPARE(p.leftToMe.size(), keys.size());
        for (const auto &[key, mods] : keys)
            QVERIFY(p.leftToMe.contains(key));
        QCOMPARE(p.buffer.text(), before);
        QCOMPARE(p.view.selectedText(), selected);

        QList<EditCommand> asked;
        // The hook plays the owner's part and only records the request, so any change to the
        // buffer would be the view's own doing. It holds the list by reference, so keys may be
        // sent only while the list lives.
        p.view.setCommandHook([&](EditCommand c) { asked << c; });
        p.leftToMe.clear();
        for (const auto &[key, mods] : keys)
            QTest::keyClick(&p.view, key, mods);
        // Same order as the keys: Shift+Delete gives the second Cut and Shift+Insert the second
        // Paste. Comparing whole lists also catches a key reported twice.
        QCOMPARE(asked, (QList<EditCommand>{EditCommand::Undo, EditCommand::Redo, EditCommand::Cut, EditCommand::Cut,
                                            EditCommand::Copy, EditCommand::Paste, EditCommand::Paste,
                                            EditCommand::SelectAll}));
        // With a hook set the view consumes these keys, so none may reach the parent too.
        QVERIFY(p.leftToMe.isEmpty());
        QCOMPARE(p.buffer.text(), before);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("clip"));
    }

    // In the program the editor's edit keys that no menu shortcut names run
    // the menu's commands: Redo by Ctrl+Y and Ctrl+Shift+Z, Paste by Ctrl+V
    // and Shift+Insert, Copy by Ctrl+Insert and Cut by Shift+Delete, the
    // last two with the rich text the menu's Copy puts on the clipboard.
    void editKeysRunTheMenuCommands_data()
    {
        // The text and clipboard columns hold the state after the key. Every row starts from "one
        // two" with "one" selected, except the redo rows, which start from an undone, empty text.
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clipboard");
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        QTest::addRow("Ctrl+Y") << int(Qt::Key_Y) << ctrl << "one two" << "clip";
        QTest::addRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << (ctrl | shift) << "one two" << "clip";
        QTest::addRow("Ctrl+V") << int(Qt::Key_V) << ctrl << "clip two" << "clip";
        QTest::addRow("Shift+Insert") << int(Qt::Key_Insert) << shift << "clip two" << "clip";
        QTest::addRow("Ctrl+Insert") << int(Qt::Key_Insert) << ctrl << "one two" << "one";
        QTest::addRow("Shift+Delete") << int(Qt::Key_Delete) << shift << " two" << "one";
    }
    void editKeysRunTheMenuCommands()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(QString, text);
        QFETCH(QString, clipboard);
        TestWindow w;
        RichEdit *memo = w.Memo1();
        memo->setFocus();
        // Typed through the view rather than loaded, so that there is an edit to undo and redo.
        QTest::keyClicks(memo->view(), QStringLiteral("one two"));
        const bool redo = key == Qt::Key_Y || key == Qt::Key_Z;
        if (redo) {
            // A single undo must empty the editor, so the seven typed characters have to form one
            // undo step; the redo key then brings all of them back.
            w.form->action(QStringLiteral("undo1"))->trigger();
            QCOMPARE(memo->text(), QString());
        }
        memo->setSelection(0, 3);
        // Set just before the key, so a later "clip" shows that the command left the clipboard
        // alone. For the paste rows it is also the source: "one" is replaced and "clip two"
        // results.
        QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
        QTest::keyClick(memo->view(), Qt::Key(key), mods);
        QCOMPARE(memo->text(), text);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // Only the Copy and Cut rows expect something other than "clip". Plain text alone would
        // not tell the menu's command from a simple text copy; the RTF format does.
        if (clipboard != QLatin1String("clip"))
            QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("text/rtf")));
    }
};

// Supplies main() with the application object that the widgets and the clipboard need. The moc
// output is included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestKeyCommands)
#include "tst_keycommands.moc"
