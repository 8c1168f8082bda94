// The plain-text view: caret moves and selection by keys, editing and its
// undo, the read-only state, the mouse, input methods, and the screen lines
// of long lines with and without word wrap.

#include "TestSupport.h"
#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"
#include "editing/PlainView.h"

#include <QAccessible>
#include <algorithm>
#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QRegion>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTextLayout>

namespace {

// One key press for a table row. With `mods` defaulted, a row can write `{Qt::Key_Right}` for the
// bare key and `{Qt::Key_Right, shift}` for the modified one. The key is held as an int, so
// press() casts it back to Qt::Key.
struct Key {
    int key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};
using Keys = QList<Key>;

// A view over its own buffer, shown offscreen at a fixed size.
struct Fixture {
    // Declared before the view on purpose: members are destroyed in reverse order, so the view
    // goes first, while the buffer it points to still exists.
    TextBuffer buffer;
    PlainView view;

    // Builds the state the tests start from: text in the buffer, a font of known family and size,
    // wrap set, the buffer attached, then the window shown and focused. Nothing here waits for the
    // idle counting of screen lines, so a test that asks for screenPlace() far down a wrapped text
    // has to wait for an answer first.
    explicit Fixture(const QString &text, bool wrap = false, QSize size = QSize(400, 300))
    {
        buffer.setText(text, PlainText::systemDefault());
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSize(10);
        view.setTextFont(f);
        view.setWordWrap(wrap);
        view.setBuffer(&buffer);
        // The edit keys reach the edit commands, as the program's command
        // table runs them.
        view.setCommandHook([this](EditCommand command) { view.runCommand(command); });
        // Sized before it is shown, so the first layout already has the width the test asked for.
        // The wrap tests read the viewport's width back rather than assume it, since the frame and
        // the scroll bar take their share of `size`.
        view.resize(size);
        view.show();
        view.activateWindow();
        view.setFocus();
    }

    // Sends a press and a release for each key, in order, straight to the view. The events are
    // handled before keyClick() returns, so a test can look at the caret and the buffer right
    // after; timers and posted repaints still need the event loop.
    void press(const Keys &keys)
    {
        for (const Key &k : keys)
            QTest::keyClick(&view, Qt::Key(k.key), k.mods);
    }

    // Sends the whole string as the text of a single key press without a key code. So type("XY")
    // is one event that inserts two characters, whereas "t:xy" in undoRuns() calls this once per
    // character. Tests about runs of typing have to use single characters; the others use one call
    // to insert a long text quickly.
    void type(const QString &text)
    {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(&view, &press);
    }

    // A point in viewport coordinates that a click turns into `position`: one pixel inside the
    // character's left edge, so in left-to-right text it falls on the character's near half, and
    // at mid height, so it can't land on the row above or below. It follows the scrolling at the
    // time of the call, so it should be asked for again after the view has moved.
    QPoint pointOf(qint64 position) const
    {
        const QRect r = view.characterRect(position);
        return QPoint(r.left() + 1, r.center().y());
    }
};

// Asks through the QWidget base class, where inputMethodQuery() is public, so the access the view
// gives its own override doesn't matter here.
QVariant im(QWidget &w, Qt::InputMethodQuery query)
{
    return w.inputMethodQuery(query);
}

// Words of 1 to 11 random small letters with one blank between them, and none at either end. The
// same count and seed give the same text, so a failure can be repeated. A count of 0 gives an
// empty string, which the edit and scroll bar tests use for empty lines. Tests with a local
// variable named `words` call it as ::words.
QString words(int count, quint32 seed)
{
    QRandomGenerator rng(seed);
    QString out;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += QLatin1Char(' ');
        // bounded(11) gives 0 to 10, so adding 1 rules out an empty word; with one, two blanks
        // would stand side by side.
        const int n = 1 + int(rng.bounded(11));
        for (int j = 0; j < n; ++j)
            out += QChar(u'a' + rng.bounded(26));
    }
    return out;
}

// Fills `buffer` with `text` as a file is read: its bytes (UTF-8, CR LF
// breaks) in parts of `part` bytes, cut anywhere (inside a character or a
// CR LF pair too), each prepared and taken in as the loader does.
void loadInParts(TextBuffer &buffer, const QString &text, int part)
{
    // Tests go on using positions counted in `text`, where a break is one character, although the
    // bytes loaded hold two for it.
    QString crlf = text;
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const QByteArray bytes = crlf.toUtf8();
    // The format is found from all the bytes, before they are cut. A single part would be a poor
    // base for it, as it can begin or end in the middle of a character.
    const PlainText::Format format = PlainText::detect(bytes);
    buffer.beginBytes(format);
    // `part` has to be above 0, or `at` would not advance. mid() stops at the end of the bytes, so
    // the last part may be shorter. With parts of 5 bytes, every second cut within a run of
    // two-byte Cyrillic letters falls inside a letter.
    for (qsizetype at = 0; at < bytes.size(); at += part)
        buffer.appendPrepared(TextBuffer::prepare(bytes.mid(at, part), format));
    buffer.complete();
}

// The part of the viewport that paint events asked for, joined.
class PaintedArea : public QObject {
public:
    // Watches the viewport, not the view, because a scroll area paints its contents on the
    // viewport. Made after the first painting is done, it gathers just what later events ask for.
    explicit PaintedArea(QWidget *viewport) { viewport->installEventFilter(this); }
    // Grows with each paint event and is not cleared here: a test that wants the area of one key
    // sets it back to an empty region before sending the key.
    QRegion region;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Runs before the viewport handles the event. Returning false lets the event go on, so the
        // painting takes place as if nobody watched.
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

// Screen-line starts of the text line starting at `from` with `length`
// characters, as the view reports them. Each screen line holds the start of
// a word or the line's end (a word broken anywhere still shows in the start
// of the screen line that holds the next word), so those are asked for.
QList<qint64> viewRows(PlainView &view, qint64 from, qint64 length)
{
    // Gathers the starts in rising order by walking the positions forward and noting a start when
    // it differs from the last one noted. An empty list means that the view could not answer yet
    // for some position, so callers wait for the counting or check the size of the list.
    QList<qint64> starts;
    const QString text = view.buffer()->text(from, length);
    for (qint64 p = from; p <= from + length; ++p) {
        // Lets through the first position, the last one and those just after a blank. For "ab cd"
        // starting at 10 these are 10, 13 and 15; position 11 is skipped because an "a" stands
        // before it. Asking for fewer positions matters on lines of many thousands of characters.
        if (p > from && p < from + length && text.at(p - from - 1) != QLatin1Char(' '))
            continue;
        const auto place = view.screenPlace(p);
        if (!place)
            return {};
        if (starts.isEmpty() || starts.back() != place->screenLineStart)
            starts << place->screenLineStart;
    }
    return starts;
}

} // namespace

// Each test builds its own Fixture, so text, caret and undo history don't pass from one to the
// next. What they do share is process-wide: the clipboard, and the cursor flash time, which the
// repaint tests change and put back. A function ending in _data fills the table for the test of
// the same name, which then runs once per row.
class TestPlainView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row sets the caret at `start` without a selection, presses the keys and names where
    // caret and anchor must end. Equal values mean that no selection is left. Positions count
    // UTF-16 units, and a line break counts as one.
    void caretMoves_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<qint64>("caret");
        QTest::addColumn<qint64>("anchor");

        // Lines start at 0, 7, 14 and 17, and the text ends at 23. The third line, of two letters,
        // lies between longer ones so that a move down has to cross a line shorter than the
        // caret's column.
        const QString grid = QStringLiteral("aaaaaa\naaaaaa\naa\naaaaaa");
        // The emoji takes positions 1 and 2, so "y" is at 3, the break at 4 and "z" at 5. Position
        // 2 lies between the halves of the pair, and no row may end there.
        const QString pair = QStringLiteral("x\U0001F600y\nz");
        // The first line is Hebrew alone and runs from right to left, positions 0 to 3. The second
        // starts with Latin letters at 5 and so runs from left to right, with its Hebrew word at 9
        // to 12.
        const QString hebrew = QStringLiteral("\u05E9\u05DC\u05D5\u05DD\nabc \u05E9\u05DC\u05D5\u05DD");
        const QString words = QStringLiteral("abc def, ghi\njkl");
        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;

        QTest::addRow("right steps over a surrogate pair")
            << pair << qint64(1) << Keys{{Qt::Key_Right}} << qint64(3) << qint64(3);
        QTest::addRow("left steps over a surrogate pair")
            << pair << qint64(3) << Keys{{Qt::Key_Left}} << qint64(1) << qint64(1);
        QTest::addRow("shift+right selects the pair whole")
            << pair << qint64(1) << Keys{{Qt::Key_Right, shift}} << qint64(3) << qint64(1);
        QTest::addRow("right at a line end goes to the next line")
            << pair << qint64(4) << Keys{{Qt::Key_Right}} << qint64(5) << qint64(5);
        QTest::addRow("left at a line start goes to the line above")
            << pair << qint64(5) << Keys{{Qt::Key_Left}} << qint64(4) << qint64(4);
        // The two Shift+Right presses select 2 to 4 with the caret at 4. Left then goes to the
        // start of the selection, 2, rather than one character back from the caret, which would be
        // 3.
        QTest::addRow("left collapses a selection to its start")
            << words << qint64(2) << Keys{{Qt::Key_Right, shift}, {Qt::Key_Right, shift}, {Qt::Key_Left}} << qint64(2)
            << qint64(2);
        // The arrows follow what is seen: in a right-to-left line the character to the right of
        // the caret is the earlier one, so Right goes from 2 to 1.
        QTest::addRow("right-to-left line: right moves back")
            << hebrew << qint64(2) << Keys{{Qt::Key_Right}} << qint64(1) << qint64(1);
        QTest::addRow("right-to-left line: left moves on")
            << hebrew << qint64(2) << Keys{{Qt::Key_Left}} << qint64(3) << qint64(3);
        // The direction of the line decides, not that of the letters beside the caret. Here the
        // line runs from left to right, so Right goes on from 9 to 10 although the letter there is
        // Hebrew.
        QTest::addRow("left-to-right line with hebrew: right moves on")
            << hebrew << qint64(9) << Keys{{Qt::Key_Right}} << qint64(10) << qint64(10);
        QTest::addRow("shift+left in right-to-left text")
            << hebrew << qint64(1) << Keys{{Qt::Key_Left, shift}, {Qt::Key_Left, shift}} << qint64(3) << qint64(1);
        QTest::addRow("ctrl+right to the next word")
            << words << qint64(0) << Keys{{Qt::Key_Right, ctrl}} << qint64(4) << qint64(4);
        QTest::addRow("ctrl+left to the word's start")
            << words << qint64(6) << Keys{{Qt::Key_Left, ctrl}} << qint64(4) << qint64(4);
        // The first press crosses "abc" and its blank to 4. The second stops at 7, before the
        // comma, because punctuation is not part of the word.
        QTest::addRow("ctrl+shift+right selects words")
            << words << qint64(0) << Keys{{Qt::Key_Right, ctrl | shift}, {Qt::Key_Right, ctrl | shift}} << qint64(7)
            << qint64(0);
        // Position 12 is the end of the first line, so the move crosses the break to 13, the start
        // of "jkl", and goes no further.
        QTest::addRow("ctrl+right at a line end")
            << words << qint64(12) << Keys{{Qt::Key_Right, ctrl}} << qint64(13) << qint64(13);
        QTest::addRow("down keeps the column") << grid << qint64(2) << Keys{{Qt::Key_Down}} << qint64(9) << qint64(9);
        // From column 5 the caret goes to 12, then to 16, the end of the two-letter line, then to
        // 17 + 5 = 22. The x wanted is remembered from the first press; taken anew from the short
        // line, it would lead to 19.
        QTest::addRow("down to a short line and on keeps the x")
            << grid << qint64(5) << Keys{{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Down}} << qint64(22) << qint64(22);
        QTest::addRow("up from the short line") << grid << qint64(16) << Keys{{Qt::Key_Up}} << qint64(9) << qint64(9);
        QTest::addRow("shift+down selects")
            << grid << qint64(1) << Keys{{Qt::Key_Down, shift}} << qint64(8) << qint64(1);
        QTest::addRow("down on the last line goes to the end")
            << grid << qint64(18) << Keys{{Qt::Key_Down}} << qint64(23) << qint64(23);
        QTest::addRow("up on the first line goes to the start")
            << grid << qint64(3) << Keys{{Qt::Key_Up}} << qint64(0) << qint64(0);
        QTest::addRow("home") << grid << qint64(10) << Keys{{Qt::Key_Home}} << qint64(7) << qint64(7);
        QTest::addRow("end") << grid << qint64(8) << Keys{{Qt::Key_End}} << qint64(13) << qint64(13);
        QTest::addRow("shift+end") << grid << qint64(8) << Keys{{Qt::Key_End, shift}} << qint64(13) << qint64(8);
        QTest::addRow("ctrl+end") << grid << qint64(8) << Keys{{Qt::Key_End, ctrl}} << qint64(23) << qint64(23);
        QTest::addRow("ctrl+shift+home") << grid << qint64(8) << Keys{{Qt::Key_Home, ctrl | shift}} << qint64(0)
                                         << qint64(8);
        // The four lines take less than one page of the 300 pixel window, so there is no further
        // page to go to and the caret goes to the end of the text, 23, instead.
        QTest::addRow("page down on a short text goes to the end")
            << grid << qint64(1) << Keys{{Qt::Key_PageDown}} << qint64(23) << qint64(23);
        QTest::addRow("page up on a short text goes to the start")
            << grid << qint64(20) << Keys{{Qt::Key_PageUp}} << qint64(0) << qint64(0);
    }
    void caretMoves()
    {
        QFETCH(QString, text);
        QFETCH(qint64, start);
        QFETCH(Keys, keys);
        QFETCH(qint64, caret);
        QFETCH(qint64, anchor);
        Fixture f(text);
        f.view.setCaret(start, start);
        f.press(keys);
        QCOMPARE(f.view.caretPosition(), caret);
        QCOMPARE(f.view.anchorPosition(), anchor);
    }

    // Selecting all moves the anchor and the caret, yet the owner must hear of it once. The spy is
    // made after the Fixture, so signals from setting up the view are not counted.
    void selectAllAndCaretSignal()
    {
        Fixture f(QStringLiteral("one\ntwo"));
        QSignalSpy moved(&f.view, &PlainView::caretMoved);
        f.press({{Qt::Key_A, Qt::ControlModifier}});
        QCOMPARE(f.view.selectedText(), QStringLiteral("one\ntwo"));
        QCOMPARE(moved.count(), 1);
    }

    // A row gives either `typed`, sent as one key press, or `keys`. `caret` comes before `anchor`
    // in the columns, as in setCaret(). There is one expected position for both ends, because no
    // edit in the table may leave a selection.
    void editing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("caret");
        QTest::addColumn<qint64>("anchor");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("result");
        QTest::addColumn<qint64>("caretAfter");

        const QString pair = QStringLiteral("x\U0001F600y");
        QTest::addRow("typing") << QStringLiteral("ab") << qint64(1) << qint64(1) << QStringLiteral("XY") << Keys{}
                                << QStringLiteral("aXYb") << qint64(3);
        // Caret 3 and anchor 1 select "bc" backwards; the result must not depend on which end the
        // caret is at. "Z" takes the place of both letters and the caret stands after it, at 2.
        QTest::addRow("typing replaces the selection")
            << QStringLiteral("abcd") << qint64(3) << qint64(1) << QStringLiteral("Z") << Keys{}
            << QStringLiteral("aZd") << qint64(2);
        QTest::addRow("enter breaks the line") << QStringLiteral("abcd") << qint64(2) << qint64(2) << QString()
                                               << Keys{{Qt::Key_Return}} << QStringLiteral("ab\ncd") << qint64(3);
        QTest::addRow("keypad enter") << QStringLiteral("abcd") << qint64(2) << qint64(2) << QString()
                                      << Keys{{Qt::Key_Enter, Qt::KeypadModifier}} << QStringLiteral("ab\ncd")
                                      << qint64(3);
        // In many widgets Tab moves the focus to the next one; here it has to reach the text as a
        // character.
        QTest::addRow("tab") << QStringLiteral("ab") << qint64(1) << qint64(1) << QString() << Keys{{Qt::Key_Tab}}
                             << QStringLiteral("a\tb") << qint64(2);
        QTest::addRow("backspace") << QStringLiteral("abc") << qint64(2) << qint64(2) << QString()
                                   << Keys{{Qt::Key_Backspace}} << QStringLiteral("ac") << qint64(1);
        QTest::addRow("backspace joins lines") << QStringLiteral("ab\ncd") << qint64(3) << qint64(3) << QString()
                                               << Keys{{Qt::Key_Backspace}} << QStringLiteral("abcd") << qint64(2);
        // The pair fills positions 1 and 2. Removing one unit from 3 would leave half a character
        // in the text, so the caret has to go back two, to 1.
        QTest::addRow("backspace removes a surrogate pair whole")
            << pair << qint64(3) << qint64(3) << QString() << Keys{{Qt::Key_Backspace}} << QStringLiteral("xy")
            << qint64(1);
        QTest::addRow("delete removes a surrogate pair whole")
            << pair << qint64(1) << qint64(1) << QString() << Keys{{Qt::Key_Delete}} << QStringLiteral("xy")
            << qint64(1);
        QTest::addRow("delete removes the selection") << QStringLiteral("abcd") << qint64(1) << qint64(3) << QString()
                                                      << Keys{{Qt::Key_Delete}} << QStringLiteral("ad") << qint64(1);
        QTest::addRow("ctrl+backspace removes a word")
            << QStringLiteral("one two") << qint64(7) << qint64(7) << QString()
            << Keys{{Qt::Key_Backspace, Qt::ControlModifier}} << QStringLiteral("one ") << qint64(4);
        // Deleting forward takes the blank after the word along, leaving "two". Deleting back in
        // the row above takes the word alone and leaves "one " with its blank.
        QTest::addRow("ctrl+delete removes a word")
            << QStringLiteral("one two") << qint64(0) << qint64(0) << QString()
            << Keys{{Qt::Key_Delete, Qt::ControlModifier}} << QStringLiteral("two") << qint64(0);
        QTest::addRow("backspace at the start does nothing")
            << QStringLiteral("ab") << qint64(0) << qint64(0) << QString() << Keys{{Qt::Key_Backspace}}
            << QStringLiteral("ab") << qint64(0);
        QTest::addRow("escape is left to the owner") << QStringLiteral("ab") << qint64(1) << qint64(1) << QString()
                                                     << Keys{{Qt::Key_Escape}} << QStringLiteral("ab") << qint64(1);
    }
    void editing()
    {
        QFETCH(QString, text);
        QFETCH(qint64, caret);
        QFETCH(qint64, anchor);
        QFETCH(QString, typed);
        QFETCH(Keys, keys);
        QFETCH(QString, result);
        QFETCH(qint64, caretAfter);
        Fixture f(text);
        f.view.setCaret(caret, anchor);
        // An empty `typed` is not sent, since type() would still deliver a key press, with neither
        // key nor text.
        if (!typed.isEmpty())
            f.type(typed);
        f.press(keys);
        QCOMPARE(f.buffer.text(), result);
        QCOMPARE(f.view.caretPosition(), caretAfter);
        QCOMPARE(f.view.anchorPosition(), caretAfter);
    }

    // Typing "c", Enter and typing "d" make three steps, as Enter parts the two runs. The caret
    // must return with the text: 4 after the first undo, 2 after all three, 3 after the first
    // redo. Both Ctrl+Y and Ctrl+Shift+Z redo.
    void undoAndRedoKeys()
    {
        Fixture f(QStringLiteral("ab"));
        f.view.setCaret(2, 2);
        f.type(QStringLiteral("c"));
        f.press({{Qt::Key_Return}});
        f.type(QStringLiteral("d"));
        QCOMPARE(f.buffer.text(), QStringLiteral("abc\nd"));
        f.press({{Qt::Key_Z, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("abc\n"));
        QCOMPARE(f.view.caretPosition(), 4);
        f.press({{Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("ab"));
        QCOMPARE(f.view.caretPosition(), 2);
        f.press({{Qt::Key_Y, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("abc"));
        QCOMPARE(f.view.caretPosition(), 3);
        f.press({{Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("abc\n"));
    }

    // Characters typed one after another are one undo step; a move of the
    // caret, another kind of edit or an edit made elsewhere ends the run.
    void typingIsOneUndoStep()
    {
        // The first four characters make "abcd e", the blank included in the run. Left puts the
        // caret at 5, before the "e", and "XY" typed there starts a second run. Undo therefore
        // goes from "abcd XYe" to "abcd e" and then straight to "ab", and the two redos retrace
        // the same steps.
        Fixture f(QStringLiteral("ab"));
        f.view.setCaret(2, 2);
        for (const QString &c : {QStringLiteral("c"), QStringLiteral("d"), QStringLiteral(" "), QStringLiteral("e")})
            f.type(c);
        f.press({{Qt::Key_Left}});
        f.type(QStringLiteral("X"));
        f.type(QStringLiteral("Y"));
        QCOMPARE(f.buffer.text(), QStringLiteral("abcd XYe"));
        f.press({{Qt::Key_Z, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("abcd e"));
        QCOMPARE(f.view.caretPosition(), 5);
        f.press({{Qt::Key_Z, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("ab"));
        QCOMPARE(f.view.caretPosition(), 2);
        f.press({{Qt::Key_Y, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("abcd e"));
        QCOMPARE(f.view.caretPosition(), 6);
        f.press({{Qt::Key_Y, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("abcd XYe"));
        // Backspace is a step of its own.
        f.press({{Qt::Key_End}, {Qt::Key_Backspace}});
        // These letters follow a Backspace and must not join its step: the first undo below takes
        // "fg" and leaves "abcd XY", and the second brings back the "e".
        f.type(QStringLiteral("f"));
        f.type(QStringLiteral("g"));
        f.press({{Qt::Key_Z, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("abcd XY"));
        f.press({{Qt::Key_Z, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral("abcd XYe"));
        // An edit made elsewhere is a step of its own; the run before it
        // stays whole.
        f.view.setCaret(0, 0);
        f.type(QStringLiteral("1"));
        f.type(QStringLiteral("2"));
        // Goes to the buffer directly, past the view. The first undo after it must remove the "!"
        // alone, and the next one "1" and "2" together, which shows that the outside edit neither
        // joined the run nor split it.
        f.buffer.insert(f.buffer.length(), QStringLiteral("!"));
        f.view.undo();
        QCOMPARE(f.buffer.text(), QStringLiteral("12abcd XYe"));
        f.view.undo();
        QCOMPARE(f.buffer.text(), QStringLiteral("abcd XYe"));
    }

    // Where a run of typing, Backspace or Delete ends. Script: "t:xy" types
    // x then y, one key each; L, R, H (Home), E (End), A (Ctrl+A), B
    // (Backspace), D (Delete), CB (Ctrl+Backspace), N (Enter), T (Tab),
    // Z (Ctrl+Z), Y (Ctrl+Y).
    void undoRuns_data()
    {
        // `result` is the text after the whole script, its undo keys included. What Ctrl+Z leaves
        // standing shows where the last run began, so a row names the text before that run, not
        // the text that was typed.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("result");
        QTest::addRow("a move ends typing") << "" << 0 << "t:ab L R t:c Z" << "ab";
        // The caret is back at 3 when "c" is typed, just where the run stopped. Comparing
        // positions alone would join the two, so the row checks that the move itself ended the
        // run.
        QTest::addRow("a move there and back ends typing") << "x" << 1 << "t:ab H E t:c Z" << "xab";
        QTest::addRow("undo and redo end typing") << "" << 0 << "t:ab Z Y t:c Z" << "ab";
        QTest::addRow("typing is one step") << "" << 0 << "t:abc Z" << "";
        QTest::addRow("Tab types") << "" << 0 << "t:ab T t:c Z" << "";
        QTest::addRow("Enter is a step of its own") << "" << 0 << "t:ab N t:cd Z Z" << "ab";
        // The first letter replaces the selection and the other two are added after it. One undo
        // must take back all three and restore "xyz", so the replacement belongs to the run that
        // follows it.
        QTest::addRow("typing over a selection, then on") << "xyz" << 0 << "A t:abc Z" << "xyz";
        QTest::addRow("Backspaces are one step") << "hello" << 5 << "B B B Z" << "hello";
        QTest::addRow("Deletes are one step") << "hello" << 0 << "D D D Z" << "hello";
        QTest::addRow("Deletes over a surrogate pair") << "a\U0001F600b" << 0 << "D D D Z" << "a\U0001F600b";
        QTest::addRow("Backspaces over a surrogate pair") << "a\U0001F600b" << 4 << "B B B Z" << "a\U0001F600b";
        QTest::addRow("Backspaces over lines") << "ab\ncd" << 5 << "B B B B Z" << "ab\ncd";
        QTest::addRow("Backspace after typing is a step") << "" << 0 << "t:abc B Z" << "abc";
        // The Backspaces remove "c" and "b", leaving "adef" with the caret at 1, and the Deletes
        // remove "d" and "e", leaving "af". Both kinds work at the same caret, but one undo gives
        // back just the Deletes; the next row undoes both.
        QTest::addRow("Delete after Backspace is a step") << "abcdef" << 3 << "B B D D Z" << "adef";
        QTest::addRow("both undone") << "abcdef" << 3 << "B B D D Z Z" << "abcdef";
        QTest::addRow("a move ends Backspaces") << "abcdef" << 6 << "B B L R B Z" << "abcd";
        // Backspace leaves "ab c" and Ctrl+Backspace removes the "c". One undo brings back "ab c",
        // so removing a word doesn't join the Backspaces before it.
        QTest::addRow("Ctrl+Backspace is a step") << "ab cd" << 5 << "B CB Z" << "ab c";
        QTest::addRow("redo brings the run back whole") << "hello" << 5 << "B B B Z Y" << "he";
        QTest::addRow("typing after Backspaces is a step") << "hello" << 5 << "B B t:xy Z" << "hel";
    }

    void undoRuns()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, script);
        QFETCH(QString, result);
        Fixture f(text);
        f.view.setCaret(caret, caret);
        // Steps are parted by single blanks, so a "t:" step can't type a blank itself; a test that
        // needs one has to call type() directly.
        for (const QString &step : script.split(QLatin1Char(' '))) {
            if (step.startsWith(QLatin1String("t:"))) {
                for (const QChar c : step.mid(2))
                    f.type(QString(c));
                continue;
            }
            static const QHash<QString, Key> keys = {
                {QStringLiteral("L"), {Qt::Key_Left}},
                {QStringLiteral("R"), {Qt::Key_Right}},
                {QStringLiteral("H"), {Qt::Key_Home}},
                {QStringLiteral("E"), {Qt::Key_End}},
                {QStringLiteral("A"), {Qt::Key_A, Qt::ControlModifier}},
                {QStringLiteral("B"), {Qt::Key_Backspace}},
                {QStringLiteral("D"), {Qt::Key_Delete}},
                {QStringLiteral("CB"), {Qt::Key_Backspace, Qt::ControlModifier}},
                {QStringLiteral("N"), {Qt::Key_Return}},
                {QStringLiteral("T"), {Qt::Key_Tab}},
                {QStringLiteral("Z"), {Qt::Key_Z, Qt::ControlModifier}},
                {QStringLiteral("Y"), {Qt::Key_Y, Qt::ControlModifier}},
            };
            // A step missing from the table stops the row and names itself. Without this, value()
            // would hand back a default-made Key and the row would go on with a press that does
            // nothing useful.
            QVERIFY2(keys.contains(step), qPrintable(step));
            f.press({keys.value(step)});
        }
        QCOMPARE(f.buffer.text(), result);
    }

    // The caret is never put between the halves of a surrogate pair: not by
    // a click, not by Shift and an arrow, not by the program.
    void caretKeepsPairsWhole()
    {
        // The text is "a", two pairs at 1 and 3, then "b" at 5. Positions 2 and 4 are the ones
        // inside a pair, so those are what setCaret() is given and what the clicks are checked
        // against.
        const char32_t face = U'\U0001F600';
        const QString pair = QString::fromUcs4(&face, 1);
        Fixture f(QStringLiteral("a") + pair + pair + QStringLiteral("b"));
        f.view.setCaret(2, 2);
        QCOMPARE(f.view.caretPosition(), 1);
        // Each end is moved on its own, back to the start of its pair: the caret from 4 to 3 and
        // the anchor from 2 to 1. What is left selected is one whole pair.
        f.view.setCaret(4, 2);
        QCOMPARE(f.view.caretPosition(), 3);
        QCOMPARE(f.view.anchorPosition(), 1);
        f.view.setCaret(1, 1);
        f.press({{Qt::Key_Right, Qt::ShiftModifier}});
        QCOMPARE(f.view.caretPosition(), 3);
        // Right goes on from 3 to 5 and Left comes back to 3, while the anchor stays at 1. Two
        // units per step in both directions leave exactly the first pair selected.
        f.press({{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Left, Qt::ShiftModifier}});
        QCOMPARE(f.view.caretPosition(), 3);
        QCOMPARE(f.view.selectedText(), pair);
        // Takes in the positions inside the pairs and the end of the text as well, so the
        // rectangles the view reports for those are clicked too.
        for (qint64 p = 0; p <= f.buffer.length(); ++p) {
            const QRect r = f.view.characterRect(p);
            // The left edge, the pixel next to it, the middle, where a click changes from one side
            // of a character to the other, and the last pixel.
            for (const int dx : {0, 1, r.width() / 2, r.width() - 1}) {
                QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier,
                                  QPoint(r.left() + dx, r.center().y()));
                const qint64 at = f.view.caretPosition();
                QVERIFY2(at != 2 && at != 4, qPrintable(QStringLiteral("a click at %1+%2 put the caret at %3")
                                                            .arg(p)
                                                            .arg(dx)
                                                            .arg(at)));
            }
        }
    }

    // The owner sets its modified flag on userEdit(), before it hears of the
    // change: every user edit announces itself while the text is still old.
    void userEditComesBeforeTheChange()
    {
        Fixture f(QStringLiteral("abc"));
        QStringList seen;
        // Notes the text as it is when the signal comes. Had the view changed the buffer first,
        // each entry would show the text one edit later.
        QObject::connect(&f.view, &PlainView::userEdit, [&] { seen << f.buffer.text(); });
        f.view.setCaret(3, 3);
        f.type(QStringLiteral("d"));
        f.press({{Qt::Key_Backspace}, {Qt::Key_Return}, {Qt::Key_Z, Qt::ControlModifier}});
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("e"));
        QApplication::sendEvent(&f.view, &commit);
        // One entry per edit: typing, Backspace, Enter, undo and the input method's commit. Undo
        // counts as a user edit too, and its entry, "abc\n", is the text before the undo.
        QCOMPARE(seen, (QStringList{"abc", "abcd", "abc", "abc\n", "abc"}));
        // The program's own insertion is no user edit.
        f.view.insertText(QStringLiteral("!"));
        // Still five: insertText() changes the buffer without the signal, so an owner that calls
        // it has to set its modified flag itself.
        QCOMPARE(seen.size(), 5);
        QCOMPARE(f.buffer.text(), QStringLiteral("abce!"));
    }

    // Tries the ways a user can change text, by typing, edit keys, undo, cut, paste and an input
    // method, and expects neither a change nor a userEdit(). A signal without a change would
    // already mark the document as modified.
    void readOnlyRefusesEdits()
    {
        Fixture f(QStringLiteral("abc\ndef"));
        f.view.setReadOnly(true);
        QSignalSpy edits(&f.view, &PlainView::userEdit);
        f.view.setCaret(1, 1);
        f.type(QStringLiteral("x"));
        f.press(
            {{Qt::Key_Backspace}, {Qt::Key_Delete}, {Qt::Key_Return}, {Qt::Key_Tab}, {Qt::Key_Z, Qt::ControlModifier}});
        // Selects "ab", so that the cut has something it could remove.
        f.view.setCaret(0, 2);
        f.press({{Qt::Key_X, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier}});
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("y"));
        QApplication::sendEvent(&f.view, &commit);
        QCOMPARE(f.buffer.text(), QStringLiteral("abc\ndef"));
        QCOMPARE(edits.count(), 0);
        // Moving and selecting still work.
        f.press({{Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier}});
        // Ctrl+Shift+End moved the caret to the end of the text, 7.
        QCOMPARE(f.view.caretPosition(), 7);
    }

    // Once hooks are set, the keys do nothing but call them: the text stays "abc" even after the
    // cuts. Nothing is selected here, so the hooks have to cope with being called without a
    // selection. Both key sets are covered, the letters and the ones with Insert and Delete.
    void clipboardKeysCallTheHooks()
    {
        Fixture f(QStringLiteral("abc"));
        QStringList calls;
        f.view.setClipboardHooks([&] { calls << "copy"; }, [&] { calls << "cut"; }, [&] { calls << "paste"; });
        f.press({{Qt::Key_C, Qt::ControlModifier},
                 {Qt::Key_Insert, Qt::ControlModifier},
                 {Qt::Key_X, Qt::ControlModifier},
                 {Qt::Key_Delete, Qt::ShiftModifier},
                 {Qt::Key_V, Qt::ControlModifier},
                 {Qt::Key_Insert, Qt::ShiftModifier}});
        QCOMPARE(calls, (QStringList{"copy", "copy", "cut", "cut", "paste", "paste"}));
        QCOMPARE(f.buffer.text(), QStringLiteral("abc"));
    }

    // Sets no clipboard hooks, so the view has to cut and paste through the system clipboard
    // itself. Cutting "one" leaves " two"; End and paste then give " twoone".
    void defaultClipboard()
    {
        Fixture f(QStringLiteral("one two"));
        f.view.setCaret(3, 0);
        f.press({{Qt::Key_X, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral(" two"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one"));
        f.press({{Qt::Key_End}, {Qt::Key_V, Qt::ControlModifier}});
        QCOMPARE(f.buffer.text(), QStringLiteral(" twoone"));
    }

    void mouseSelections()
    {
        Fixture f(QStringLiteral("alpha beta gamma\nsecond line"));
        QWidget *vp = f.view.viewport();
        QTest::mouseClick(vp, Qt::LeftButton, {}, f.pointOf(7));
        QCOMPARE(f.view.caretPosition(), 7);
        QVERIFY(!f.view.hasSelection());
        // A click with Shift moves the caret and leaves the anchor where the plain click put it,
        // so 7 to 13 is selected.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, f.pointOf(13));
        QCOMPARE(f.view.anchorPosition(), 7);
        QCOMPARE(f.view.caretPosition(), 13);
        // Double click: the word.
        QTest::mouseDClick(vp, Qt::LeftButton, {}, f.pointOf(8));
        QCOMPARE(f.view.selectedText(), QStringLiteral("beta"));
        // A third click soon after: the whole line with its break.
        QTest::mouseClick(vp, Qt::LeftButton, {}, f.pointOf(8));
        QCOMPARE(f.view.selectedText(), QStringLiteral("alpha beta gamma\n"));
    }

    void dragSelects()
    {
        Fixture f(QStringLiteral("alpha beta gamma\nsecond line"));
        QWidget *vp = f.view.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, f.pointOf(2));
        // A move during a drag has no button of its own as its cause but reports the left one as
        // held; the view can tell a drag from a plain move by that. Position 20 is the "o" of
        // "second", so the selection runs across the break.
        QMouseEvent move(QEvent::MouseMove, QPointF(f.pointOf(20)), vp->mapToGlobal(QPointF(f.pointOf(20))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, f.pointOf(20));
        QCOMPARE(f.view.anchorPosition(), 2);
        QCOMPARE(f.view.caretPosition(), 20);
    }

    // A drag below the view scrolls it and selects on.
    void dragAutoScrolls()
    {
        QString text;
        for (int i = 0; i < 500; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        Fixture f(text);
        QWidget *vp = f.view.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, f.pointOf(2));
        // Thirty pixels below the viewport. This is the one move sent, so whatever scrolls after
        // it has to come from the view itself while the button is held, not from more mouse
        // events.
        const QPoint below(20, vp->height() + 30);
        QMouseEvent move(QEvent::MouseMove, QPointF(below), vp->mapToGlobal(QPointF(below)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QTRY_VERIFY(f.view.firstVisibleLine() > 20);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, below);
        // Taken after the release. Waiting 200 ms and finding the same line at the top shows that
        // the scrolling ended with the button; a timer left running would have moved it on.
        const qint64 top = f.view.firstVisibleLine();
        QTest::qWait(200);
        QCOMPARE(f.view.firstVisibleLine(), top); // stops with the button
        QCOMPARE(f.view.anchorPosition(), 2);
        // The caret has to follow the scrolling, with the anchor still at 2. Scrolling alone would
        // leave the selection ending at the lines first in view.
        QVERIFY(f.buffer.lineOf(f.view.caretPosition()) > 20);
    }

    void contextMenuIsTheOwners()
    {
        Fixture f(QStringLiteral("abc"));
        QSignalSpy wanted(&f.view, &PlainView::contextMenuWanted);
        // The two points differ so that the signal's argument can be told apart: the owner must
        // get the global one, where a menu is opened, not the one within the viewport.
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(105, 205));
        QApplication::sendEvent(f.view.viewport(), &e);
        QCOMPARE(wanted.count(), 1);
        QCOMPARE(wanted.at(0).at(0).toPoint(), QPoint(105, 205));
    }

    void inputMethod()
    {
        Fixture f(QStringLiteral("ab\ncd"));
        // Position 4 is one character into "cd", which starts at 3. The surrounding text is the
        // caret's own line, so the cursor position reported with it is 1, counted from the start
        // of that line.
        f.view.setCaret(4, 4);
        QCOMPARE(im(f.view, Qt::ImSurroundingText).toString(), QStringLiteral("cd"));
        QCOMPARE(im(f.view, Qt::ImCursorPosition).toInt(), 1);
        QVERIFY(im(f.view, Qt::ImEnabled).toBool());
        const QRectF before = im(f.view, Qt::ImCursorRectangle).toRectF();
        QVERIFY(before.isValid());

        QTextCharFormat underline;
        underline.setFontUnderline(true);
        // Text still being composed, two characters underlined, with the cursor shown after them.
        // It belongs to the view's picture alone: the buffer stays as it is until a commit
        // arrives, and so no undo step is made for it.
        QInputMethodEvent preedit(
            QStringLiteral("ka"),
            {{QInputMethodEvent::TextFormat, 0, 2, underline}, {QInputMethodEvent::Cursor, 2, 1, QVariant()}});
        QApplication::sendEvent(&f.view, &preedit);
        QCOMPARE(f.buffer.text(), QStringLiteral("ab\ncd")); // shown, not inserted
        // Paints at once, with the composed text in place, so that drawing it is run through as
        // well as receiving it.
        f.view.repaint();

        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("\u304B"));
        QApplication::sendEvent(&f.view, &commit);
        QCOMPARE(f.buffer.text(), QStringLiteral("ab\nc\u304Bd"));
        QCOMPARE(f.view.caretPosition(), 5);

        // A commit that replaces the character before the caret.
        QInputMethodEvent replace;
        // The range is counted from the caret: -1 with length 1 is the character at 4, just
        // committed. It is removed before "K" goes in, so the caret is at 5 again.
        replace.setCommitString(QStringLiteral("K"), -1, 1);
        QApplication::sendEvent(&f.view, &replace);
        QCOMPARE(f.buffer.text(), QStringLiteral("ab\ncKd"));
        QCOMPARE(f.view.caretPosition(), 5);
    }

    void accessibleText()
    {
        Fixture f(QStringLiteral("one\ntwo"));
        // Caret 5 and anchor 4 make a selection of one character. The interface reports it as
        // start 4 and end 5 and the cursor separately, as 5.
        f.view.setCaret(5, 4);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&f.view);
        QVERIFY(iface);
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 7);
        QCOMPARE(text->text(0, 3), QStringLiteral("one"));
        QCOMPARE(text->cursorPosition(), 5);
        int s = 0, e = 0;
        text->selection(0, &s, &e);
        QCOMPARE(s, 4);
        QCOMPARE(e, 5);
        // The offset lies within the second line. The line comes back without a break, and `s` and
        // `e` are overwritten with its bounds.
        QCOMPARE(text->textAtOffset(5, QAccessible::LineBoundary, &s, &e), QStringLiteral("two"));
        QVERIFY(text->characterRect(1).isValid());
    }

    // Without wrap a line of any length is one screen line, and Ctrl+End
    // reaches its end and shows it.
    void hugeLineWithoutWrap()
    {
        // More than ten million characters, without a blank. The string starts uninitialized,
        // which is sound because the loop below sets each character before the text is used.
        QString text(10 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator rng(7);
        const char16_t hex[] = u"0123456789abcdef";
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(hex[rng.bounded(16)]);
        Fixture f(text);
        QCOMPARE(f.view.screenLineCount(), 1);
        f.press({{Qt::Key_End, Qt::ControlModifier}});
        QCOMPARE(f.view.caretPosition(), text.size());
        // The caret stands after the last character, and the view still gives a rectangle for that
        // place. Its centre must be inside the viewport, which takes a scroll far to the right.
        const QRect r = f.view.characterRect(f.view.caretPosition());
        QVERIFY2(f.view.viewport()->rect().contains(r.center()), qPrintable(QString::number(r.x())));
        QCOMPARE(f.view.screenPlace(f.view.caretPosition())->screenLine, 0);
        // Typing there lands at the end.
        f.type(QStringLiteral("Z"));
        QCOMPARE(f.buffer.length(), text.size() + 1);
        QCOMPARE(f.buffer.charAt(text.size()), QChar(u'Z'));
        // Home goes back to the line's start.
        f.press({{Qt::Key_Home}});
        QCOMPARE(f.view.caretPosition(), 0);
        // Moving the caret home is not enough: the view has to scroll back to the left edge as
        // well.
        QCOMPARE(f.view.horizontalScrollBar()->value(), 0);
        QCOMPARE(f.view.screenLineCount(), 1);
    }

    // With wrap a line breaks only where the layout of the whole line would,
    // whether it is laid out whole or piece by piece (a long line).
    void wrapBreaksAtWordBoundaries_data()
    {
        // Words average six letters and a blank, so the two rows give lines of roughly 2,000 and
        // 42,000 characters.
        QTest::addColumn<int>("words");
        QTest::addRow("short line") << 300;
        QTest::addRow("long line, laid out in parts") << 6000;
    }
    void wrapBreaksAtWordBoundaries()
    {
        QFETCH(int, words);
        const QString line = ::words(words, 11);
        Fixture f(QStringLiteral("first\n") + line + QStringLiteral("\nlast"), true);
        // Screen lines are counted in idle time from the top, so an answer for the last position
        // means that the long line before it has been counted too.
        QTRY_VERIFY(f.view.screenPlace(f.buffer.length()).has_value());
        const QList<qint64> rows = viewRows(f.view, 6, line.size());
        QVERIFY(rows.size() > 5);
        // The first screen line starts at the line's own start, after a break, and is left out;
        // each of the others has to begin right after a blank.
        for (qint64 s : rows.mid(1))
            QCOMPARE(f.buffer.charAt(s - 1), QChar(u' '));
        // The width the text may run in: character 0 starts at the left margin, and the same
        // margin is taken off on the right. The reference layout needs exactly this width, as a
        // pixel more or less can move a word to another screen line.
        const qreal width = f.view.viewport()->width() - 2 * f.view.characterRect(0).x();
        QList<qint64> expected;
        // referenceRows() counts from the start of the line it is given, while the view counts
        // from the start of the text; "first\n" puts 6 characters in between.
        for (int s : referenceRows(line, f.view.textFont(), width))
            expected << 6 + s;
        QCOMPARE(rows, expected);
        // The lines before and after the long one take one screen line each, hence 2 more. The
        // last line's index is 1 + the count, because indexes start at 0.
        QCOMPARE(f.view.screenLineCount(), 2 + expected.size());
        QCOMPARE(f.view.screenPlace(f.buffer.length())->screenLine, 1 + expected.size());
    }

    // A word longer than the view breaks anywhere.
    void wrapBreaksAnywhereInAWordTooLong()
    {
        // With no blank to break at, breaking at words alone would leave this as one screen line
        // running out of the view.
        const QString line(3000, QChar(u'w'));
        Fixture f(line, true);
        QTRY_VERIFY(f.view.screenLineCount() > 10);
        const QRect last = f.view.characterRect(line.size());
        QVERIFY(last.y() > 0);
    }

    // Lines out of view are counted from their characters' advances, not
    // laid out: each must still take as many screen lines as the layout
    // gives it, in an upright, an italic (glyphs reach past their advance)
    // and a fixed-pitch font, with Latin and Cyrillic words, digits and
    // punctuation.
    void countedLinesMatchTheLayout_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<int>("viewWidth");
        QTest::addRow("sans") << QStringLiteral("DejaVu Sans") << false << 10 << 300;
        QTest::addRow("serif italic") << QStringLiteral("DejaVu Serif") << true << 12 << 517;
        QTest::addRow("mono") << QStringLiteral("Liberation Mono") << false << 10 << 411;
        QTest::addRow("sans, wide") << QStringLiteral("DejaVu Sans") << false << 11 << 803;
    }
    // The window is 120 pixels high, so nearly all of the 3000 lines lie out of view. Their counts
    // are then compared with a real layout line by line, not just in total: the index at a line's
    // start is the sum of the lines above it, so the first wrong count is caught at the line after
    // it.
    void countedLinesMatchTheLayout()
    {
        QFETCH(QString, family);
        QFETCH(bool, italic);
        QFETCH(int, pointSize);
        QFETCH(int, viewWidth);
        static const char *vocabulary[] = {"lorem",       "ipsum",      "dolor",      "sit",     "amet,",
                                           "текст",       "правка.",    "2026-12-15", "ERROR",   "id=42",
                                           "consectetur", "adipiscing", "fifty",      "Ярослав", "wavy",
                                           "AVATAR",      "\"quoted\"", "r",          "f",       "Ту"};
        // Seeded with the width, so each row of the table has its own text and gets the same one
        // in each run.
        QRandomGenerator rng{quint32(viewWidth)};
        QStringList lines;
        for (int i = 0; i < 3000; ++i) {
            QStringList w;
            const int n = int(rng.bounded(45));
            for (int k = 0; k < n; ++k)
                w << QString::fromUtf8(vocabulary[rng.bounded(int(std::size(vocabulary)))]);
            lines << w.join(QLatin1Char(' '));
        }
        Fixture f(lines.join(QLatin1Char('\n')), true, QSize(viewWidth, 120));
        QFont font(family);
        font.setItalic(italic);
        font.setPointSize(pointSize);
        // The view already has the text in the Fixture's font. Setting another must throw away
        // what was found with the first, or widths of two fonts would be mixed in the counts.
        f.view.setTextFont(font);
        QTRY_VERIFY_WITH_TIMEOUT(f.view.screenPlace(f.buffer.length()).has_value(), 20000);
        const qreal width = f.view.viewport()->width() - 2 * f.view.characterRect(0).x();
        qint64 start = 0;
        qint64 row = 0;
        for (const QString &line : std::as_const(lines)) {
            const auto place = f.view.screenPlace(start);
            QVERIFY(place);
            QCOMPARE(place->screenLine, row);
            // Some lines hold no words at all, and an empty line still takes one screen line. The
            // step below adds 1 for the break.
            row += std::max<qint64>(1, referenceRows(line, font, width).size());
            start += line.size() + 1;
        }
        QCOMPARE(f.view.screenLineCount(), row);
    }

    // The caret panel's count follows edits: a line that starts to wrap
    // moves every line below one screen line down.
    void screenPlaceFollowsEdits()
    {
        Fixture f(QStringLiteral("a\nb\nc\nd"), true);
        // "d" is at position 6, on the fourth line, so its screen line is 3 while nothing wraps.
        QTRY_VERIFY(f.view.screenPlace(6).has_value());
        QCOMPARE(f.view.screenPlace(6)->screenLine, 3);
        QCOMPARE(f.view.screenPlace(6)->screenLineStart, 6);
        f.view.setCaret(1, 1);
        f.type(QStringLiteral(" ") + ::words(80, 3));
        // The spy is made after the typing, and no event loop runs between the two, so idle
        // counting can't finish unseen. If the count is already there, the check below doesn't
        // wait at all.
        QSignalSpy counted(&f.view, &PlainView::screenLinesCounted);
        // The text ends with "d", so its place is one before the length, wherever the typed words
        // have pushed it.
        const qint64 d = f.buffer.length() - 1;
        if (!f.view.screenPlace(d))
            QVERIFY(counted.wait());
        QVERIFY(f.view.screenPlace(d)->screenLine > 3);
        // The typed text came as one key press, so a single undo removes it all and "d" is back at
        // 6.
        f.press({{Qt::Key_Z, Qt::ControlModifier}});
        QTRY_VERIFY(f.view.screenPlace(6).has_value());
        QCOMPARE(f.view.screenPlace(6)->screenLine, 3);
    }

    // A long wrapped line: Ctrl+End shows its end at once, typing there
    // works, and once counted its screen lines are those of the whole line
    // laid out at once.
    void longWrappedLineEnd()
    {
        const QString line = ::words(20000, 5);
        Fixture f(line, true);
        f.press({{Qt::Key_End, Qt::ControlModifier}});
        QCOMPARE(f.view.caretPosition(), line.size());
        // Checked without waiting for the count of screen lines: the view has to show the end of a
        // line whose length in rows it doesn't know yet.
        QVERIFY(f.view.viewport()->rect().contains(f.view.characterRect(line.size()).center()));
        f.type(QStringLiteral(" tail"));
        f.press({{Qt::Key_Home, Qt::ControlModifier}});
        f.type(QStringLiteral("head "));
        // Built apart from the buffer, so that edits at both ends of the long line are compared
        // with plain string work before the screen lines are looked at.
        const QString now = QStringLiteral("head ") + line + QStringLiteral(" tail");
        QCOMPARE(f.buffer.text(), now);
        QTRY_VERIFY_WITH_TIMEOUT(f.view.screenPlace(now.size()).has_value(), 20000);
        const qreal width = f.view.viewport()->width() - 2 * f.view.characterRect(0).x();
        // The reference gives int and the view qint64; the lists must have the same type to be
        // compared as one.
        QList<qint64> expected;
        for (int s : referenceRows(now, f.view.textFont(), width))
            expected << s;
        QCOMPARE(viewRows(f.view, 0, now.size()), expected);
        QCOMPARE(f.view.screenLineCount(), expected.size());
        // Down from the first screen line lands on the second.
        f.press({{Qt::Key_Down}});
        QCOMPARE(f.view.screenPlace(f.view.caretPosition())->screenLine, 1);
    }

    // Page Down and Page Up through a long wrapped line of words, the way a
    // reader goes through it: after each press the screen line at the top and
    // the caret's screen line are those of the whole line laid out at once,
    // whether the view found them from a layout of what it was about to show
    // or from the widths of words it had measured (after an edit above).
    void pagingThroughALongWrappedLine_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<int>("viewWidth");
        QTest::addRow("sans") << QStringLiteral("DejaVu Sans") << 10 << 400;
        QTest::addRow("serif, narrow") << QStringLiteral("DejaVu Serif") << 12 << 237;
        QTest::addRow("mono, wide") << QStringLiteral("Liberation Mono") << 10 << 811;
    }
    void pagingThroughALongWrappedLine()
    {
        QFETCH(QString, family);
        QFETCH(int, pointSize);
        QFETCH(int, viewWidth);
        const QString line = ::words(12000, quint32(viewWidth));
        Fixture f(line, true, QSize(viewWidth, 300));
        QFont font(family);
        font.setPointSize(pointSize);
        f.view.setTextFont(font);
        QApplication::processEvents();
        // Where the text starts in the viewport, and how wide it may run.
        const QRect origin = f.view.characterRect(0);
        // Compares the view after one press with a fresh layout of all of `text`. The top is read
        // through positionAt() at the point where the text began before any scrolling, one pixel
        // down so that it falls inside the first row.
        auto check = [&](const QString &text, const char *step, int press) {
            const qreal width = f.view.viewport()->width() - 2 * f.view.characterRect(0).x();
            const QList<int> rows = referenceRows(text, f.view.textFont(), width);
            const qint64 top = f.view.positionAt(QPoint(origin.x(), origin.y() + 1));
            const qint64 caret = f.view.caretPosition();
            const auto place = f.view.screenPlace(caret);
            // The row holding the caret is the last one starting at or before it. With starts 0,
            // 40 and 85, a caret at 40 or 84 gives upper_bound index 2, less 1 is row 1: a caret
            // on a boundary belongs to the row that starts there.
            const int expectedRow = int(std::upper_bound(rows.begin(), rows.end(), int(caret)) - rows.begin()) - 1;
            const QString where = QStringLiteral("%1, press %2: top %3, caret %4").arg(QLatin1String(step)).arg(press).arg(top).arg(caret);
            // The top must be the start of a row of the reference. A view whose breaks have
            // drifted from the real ones shows a top that lies between two starts.
            QVERIFY2(rows.contains(int(top)), qPrintable(where));
            // There is no waiting here: right after a key the view must know the caret's screen
            // line, however far down the long line it is.
            QVERIFY2(place.has_value(), qPrintable(where));
            QVERIFY2(place->screenLine == expectedRow, qPrintable(where + QStringLiteral(": screen line %1, not %2").arg(place->screenLine).arg(expectedRow)));
            QVERIFY2(place->screenLineStart == rows.at(expectedRow), qPrintable(where));
        };
        QString text = line;
        for (int press = 1; press <= 25; ++press) {
            f.press({{Qt::Key_PageDown}});
            check(text, "down", press);
            // A failed QVERIFY2 in the lambda returns from the lambda alone. Without this check
            // the test would go on paging and report the same trouble again for each press.
            if (QTest::currentTestFailed())
                return;
        }
        for (int press = 1; press <= 10; ++press) {
            f.press({{Qt::Key_PageUp}});
            check(text, "up", press);
            if (QTest::currentTestFailed())
                return;
        }
        // An edit at the start: the screen lines below are found again, now
        // from words already measured, and paging on meets new ones.
        f.press({{Qt::Key_Home, Qt::ControlModifier}});
        f.type(QStringLiteral("a few more words here "));
        text = QStringLiteral("a few more words here ") + line;
        QCOMPARE(f.buffer.text(), text);
        // Forty presses go further than the 25 before the edit, so the later ones reach text that
        // paging has not shown yet.
        for (int press = 1; press <= 40; ++press) {
            f.press({{Qt::Key_PageDown}});
            check(text, "down after the edit", press);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The rows of a long wrapped line are drawn from the layouts its screen
    // lines were found with: they look exactly as rows laid out one by one.
    void longWrappedRowsDrawAsLaidOutAlone()
    {
        // Hex digits without a blank, so the rows break between characters and nearly fill the
        // width.
        QRandomGenerator rng(5);
        QString line;
        for (int i = 0; i < 9000; ++i)
            line += QLatin1Char("0123456789abcdef"[rng.bounded(16)]);
        Fixture f(line, true);
        f.view.clearFocus();
        QApplication::processEvents();
        const QImage fromFinding = f.view.viewport()->grab().toImage();
        // The first screen line shows text.
        auto inked = [](const QImage &image, const QRect &band) {
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x)
                    if (image.pixel(x, y) != image.pixel(0, 0))
                        return true;
            return false;
        };
        const QRect first = f.view.characterRect(0);
        QVERIFY(inked(fromFinding, QRect(first.x(), first.y(), 100, first.height())));
        // An edit far below drops the kept layouts: the rows in view are
        // then laid out one by one.
        f.buffer.insert(line.size(), QStringLiteral("x"));
        QApplication::processEvents();
        const QImage alone = f.view.viewport()->grab().toImage();
        // Pixel for pixel, with the edit at the end of the line out of view, so no difference
        // between the pictures is expected from the text itself.
        QCOMPARE(alone, fromFinding);
    }

    // Tab stops every eight blanks' widths.
    void tabStops()
    {
        // The "x" after the lone tab is at 1 and the one after "ab" and a tab at 6. "ab" is
        // narrower than eight blanks, so both tabs reach the same stop, whereas a tab of fixed
        // width would put the second "x" further right.
        Fixture f(QStringLiteral("\tx\nab\tx"));
        const qreal blank = QFontMetricsF(f.view.textFont()).horizontalAdvance(QLatin1Char(' '));
        const int left = f.view.characterRect(0).x();
        // One pixel is allowed because the rectangle is in whole pixels and the blank's width is
        // not.
        QVERIFY(qAbs(f.view.characterRect(1).x() - left - 8 * blank) <= 1);
        QVERIFY(qAbs(f.view.characterRect(6).x() - left - 8 * blank) <= 1);
    }

    // Without wrap a long line is measured in parts in idle time: the
    // horizontal scroll bar comes to span its whole width.
    void longLineWidthIsMeasured()
    {
        const QString line(200000, QChar(u'a'));
        Fixture f(line);
        const qreal width = QFontMetricsF(f.view.textFont()).horizontalAdvance(QLatin1Char('a')) * line.size();
        // The scroll range plus one viewport is the width of the whole content; without the two
        // margins it is the width of the text. This holds while the view is scrolled fully left,
        // because characterRect(0) moves with the scrolling.
        auto span = [&] {
            return f.view.horizontalScrollBar()->maximum() + f.view.viewport()->width()
                - 2 * f.view.characterRect(0).x();
        };
        QTRY_VERIFY2(qAbs(span() - width) < width * 0.01, qPrintable(QStringLiteral("%1 %2").arg(span()).arg(width)));
        f.view.horizontalScrollBar()->setValue(f.view.horizontalScrollBar()->maximum() / 2);
        // Scrolled halfway, the middle of the viewport must show the middle of the line, near
        // character 100,000. The 2000 allowed are one percent of the line, as for the width.
        const qint64 middle = f.view.positionAt(QPoint(f.view.viewport()->width() / 2, 5));
        QVERIFY(qAbs(middle - line.size() / 2) < 2000);
        QCOMPARE(f.view.screenLineCount(), 1);
    }

    void dropFromOutside()
    {
        Fixture f(QStringLiteral("alpha beta"));
        QMimeData data;
        // Carries a CR LF break as text from another program may. The buffer has to hold it as a
        // single "\n", and the three characters that result are left selected.
        data.setText(QStringLiteral("X\r\nY"));
        const QPoint at = f.pointOf(6);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.view.viewport(), &enter);
        // A drag that is refused on entering is not followed by a drop in real use, so the
        // acceptance is checked on its own.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.view.viewport(), &drop);
        QCOMPARE(f.buffer.text(), QStringLiteral("alpha X\nYbeta"));
        QCOMPARE(f.view.selectedText(), QStringLiteral("X\nY"));
    }

    void wheelScrolls()
    {
        QString text;
        for (int i = 0; i < 1000; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        Fixture f(text);
        // One notch of an ordinary wheel: an angle of 120, negative for scrolling down. It moves
        // the view by the number of lines the platform is set to, so the check asks for that
        // setting instead of a fixed number.
        QWheelEvent wheel(QPointF(10, 10), f.view.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.view.viewport(), &wheel);
        QCOMPARE(f.view.firstVisibleLine(), QApplication::wheelScrollLines());
        QCOMPARE(f.view.verticalScrollBar()->value(), QApplication::wheelScrollLines());
        QCOMPARE(f.view.caretPosition(), 0); // the caret stays
    }

    // Edits keep what was counted of the other lines and of the edited long
    // lines: after any sequence of edits the screen lines agree with a view
    // that counts the same text from scratch.
    void editsKeepScreenLinesRight_data()
    {
        QTest::addColumn<bool>("longLines");
        QTest::addRow("short lines") << false;
        QTest::addRow("with long lines") << true;
    }
    // Each round makes eight edits without running the event loop, so the view can't finish its
    // idle counting in between and has to carry several changes at once. Only then are its counts
    // compared with those of a new view on the same text.
    void editsKeepScreenLinesRight()
    {
        QFETCH(bool, longLines);
        QRandomGenerator rng(longLines ? 21 : 12);
        QStringList lines;
        for (int i = 0; i < 60; ++i)
            lines << ::words(int(rng.bounded(longLines && i % 15 == 3 ? 1500 : 25)), rng.generate());
        Fixture f(lines.join(QLatin1Char('\n')), true, QSize(300, 200));
        for (int round = 0; round < 6; ++round) {
            for (int e = 0; e < 8; ++e) {
                const qint64 n = f.buffer.length();
                const qint64 at = rng.bounded(n + 1);
                switch (rng.bounded(4)) {
                case 0:
                    f.buffer.insert(at, ::words(1 + int(rng.bounded(30)), rng.generate()));
                    break;
                case 1:
                    // Two breaks split the line at `at` into its head, a short and possibly empty
                    // new line, and its tail, so the number of lines changes and what was counted
                    // for those below must move with them.
                    f.buffer.insert(
                        at, QStringLiteral("\n") + ::words(int(rng.bounded(5)), rng.generate()) + QStringLiteral("\n"));
                    break;
                case 2:
                    f.buffer.remove(at, rng.bounded(200));
                    break;
                default:
                    // Goes through the view's own typing, unlike the cases above, which change the
                    // buffer behind its back.
                    f.view.setCaret(at, at);
                    f.type(QStringLiteral("typed words here "));
                    break;
                }
            }
            QTRY_VERIFY_WITH_TIMEOUT(f.view.screenPlace(f.buffer.length()).has_value(), 20000);
            Fixture fresh(f.buffer.text(), true, QSize(300, 200));
            QTRY_VERIFY_WITH_TIMEOUT(fresh.view.screenPlace(fresh.buffer.length()).has_value(), 20000);
            QCOMPARE(f.view.screenLineCount(), fresh.view.screenLineCount());
            // Two hundred places per round, the end of the text first, since a wrong count
            // anywhere above shows there. The start of the screen line is compared too: breaks in
            // the wrong places can still add up to the right number.
            for (int k = 0; k < 200; ++k) {
                const qint64 p = k == 0 ? f.buffer.length() : rng.bounded(f.buffer.length() + 1);
                const auto mine = f.view.screenPlace(p);
                const auto theirs = fresh.view.screenPlace(p);
                QVERIFY(mine && theirs);
                QCOMPARE(mine->screenLine, theirs->screenLine);
                QCOMPARE(mine->screenLineStart, theirs->screenLineStart);
            }
        }
    }

    // With wrap the vertical scroll bar counts screen lines: a value puts
    // that screen line at the top.
    void scrollBarInScreenLines()
    {
        QRandomGenerator rng(8);
        QStringList lines;
        for (int i = 0; i < 400; ++i)
            lines << ::words(int(rng.bounded(30)), rng.generate());
        Fixture f(lines.join(QLatin1Char('\n')), true, QSize(300, 200));
        QTRY_VERIFY(f.view.screenPlace(f.buffer.length()).has_value());
        QScrollBar *bar = f.view.verticalScrollBar();
        // More than there are text lines, which shows that the bar counts wrapped rows.
        QVERIFY(bar->maximum() > 400);
        for (int v : {1, 2, 63, 64, 65, 200, 333, bar->maximum() / 2, bar->maximum()}) {
            bar->setValue(v);
            // Asks which position is at the top of the viewport and which screen line that is, so
            // the bar's value is checked against what is shown, not against the view's own idea of
            // its scrolling.
            const auto top = f.view.screenPlace(f.view.positionAt(QPoint(5, 1)));
            QVERIFY(top);
            QCOMPARE(top->screenLine, v);
        }
        // The last value shows the last screen line at the bottom.
        const QRect last = f.view.characterRect(f.buffer.length());
        // The last line must be wholly in view and, by the next check, less than two line heights
        // from the bottom edge. Together they rule out both stopping short and scrolling on into
        // empty space.
        QVERIFY(last.bottom() <= f.view.viewport()->height());
        QVERIFY(last.bottom() > f.view.viewport()->height() - 2 * last.height());
    }

    // A file read in parts: the view follows each part, the caret stays.
    void textArrivingInParts()
    {
        Fixture f(QString(), true);
        PlainText::Format utf8;
        f.buffer.beginBytes(utf8);
        // Ends in the middle of the second line, so the next part has to lengthen a line the view
        // already knows before it adds new ones.
        f.buffer.appendBytes("first line\nsecond ");
        f.view.setCaret(3, 3);
        f.buffer.appendBytes("line\nthird\n");
        f.buffer.appendBytes(::words(200, 4).toUtf8());
        f.buffer.complete();
        QCOMPARE(f.view.caretPosition(), 3);
        QTRY_VERIFY(f.view.screenPlace(f.buffer.length()).has_value());
        QVERIFY(f.view.screenLineCount() > 5);
        // "first line" and its break take 11 characters and "second line" with its break 12, so
        // "third" starts at 23. Each line above it fits on one screen line.
        QCOMPARE(f.view.screenPlace(23)->screenLine, 2); // "third"
        f.press({{Qt::Key_End, Qt::ControlModifier}});
        QCOMPARE(f.view.caretPosition(), f.buffer.length());
    }

    // A key repaints only what it changed, and all of it: the window as the
    // keys left it on screen equals the window painted whole. Each key is
    // tried beside every screen-line boundary of a wrapped line, where a
    // word can move to the screen line above or below, with lines before
    // and after it; the caret does not blink, so both pictures show it.
    void keysRepaintWhatTheyChange_data()
    {
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("typed");
        QTest::addRow("letter") << Keys{} << QStringLiteral("x");
        QTest::addRow("space") << Keys{} << QStringLiteral(" ");
        QTest::addRow("long word") << Keys{} << QStringLiteral("wordlongerthanthat");
        QTest::addRow("Backspace") << Keys{{Qt::Key_Backspace}} << QString();
        QTest::addRow("Delete") << Keys{{Qt::Key_Delete}} << QString();
        QTest::addRow("Ctrl+Backspace") << Keys{{Qt::Key_Backspace, Qt::ControlModifier}} << QString();
        QTest::addRow("Enter") << Keys{{Qt::Key_Return}} << QString();
    }
    void keysRepaintWhatTheyChange()
    {
        QFETCH(Keys, keys);
        QFETCH(QString, typed);
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        // Runs when the test ends, on a failed check too, since those return from the function
        // early. Left at 0, the setting would stay for the tests that follow.
        const auto restoreFlash = qScopeGuard([flash] { QGuiApplication::styleHints()->setCursorFlashTime(flash); });
        const QString text = ::words(6, 1) + QLatin1Char('\n') + ::words(60, 2) + QLatin1Char('\n') + ::words(8, 3);
        const qint64 from = text.indexOf(QLatin1Char('\n')) + 1;
        const qint64 length = text.indexOf(QLatin1Char('\n'), from) - from;
        // Serves to find where the middle line wraps. It has the same size and scroll bar policy
        // as the views tested below; another width would give other boundaries.
        Fixture probe(text, true, QSize(260, 300));
        probe.view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        const QList<qint64> rows = viewRows(probe.view, from, length);
        QVERIFY(rows.size() > 4);
        // The text area as it is on screen (the scroll bar follows the
        // counting of screen lines in idle time).
        auto onScreen = [](PlainView &view) {
            // Takes the pixels from the screen. Grabbing the widget would paint it anew and so
            // hide any part that the key failed to repaint.
            return view.screen()->grabWindow(view.winId()).toImage().copy(view.viewport()->geometry());
        };
        for (const qint64 start : rows.mid(1)) {
            // Before the blank that ends a row, at the start of the next row, and one character
            // into it.
            for (const qint64 at : {start - 1, start, start + 1}) {
                Fixture f(text, true, QSize(260, 300));
                // (A scroll bar that comes and goes would lay the text out anew.)
                f.view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                f.view.setCaret(at, at);
                // Lets the first painting finish, so that what is painted later is the answer to
                // the key.
                QApplication::processEvents();
                f.press(keys);
                if (!typed.isEmpty())
                    f.type(typed);
                QApplication::processEvents();
                const QImage shown = onScreen(f.view);
                // Asks for the whole viewport, so the second picture is what the first should have
                // been. Nothing else changes between the two.
                f.view.viewport()->update();
                QApplication::processEvents();
                const QImage whole = onScreen(f.view);
                QVERIFY2(!whole.isNull(), "no picture of the window");
                QVERIFY2(shown == whole, qPrintable(QStringLiteral("a key at %1 left part of the window as it was").arg(at)));
            }
        }
    }

    // A key repaints what it changed wherever it is typed, with and without
    // word wrap: the view as the key left it on screen equals the view
    // painted whole. The line typed in ('|' the caret, '[' the anchor of a
    // selection) lies between two others, alone on its screen line, at the
    // end of a line that wraps, or in the middle of one; the text is read
    // in parts as a file is.
    void typingRepaintsWhatItChanges_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Keys>("keys");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");

        const Keys none;
        struct Case {
            const char *name;
            QString line;
            Keys keys;
            QString typed;
        };
        const QList<Case> cases = {
            {"letter at the end", QStringLiteral("alpha beta gamma|"), none, QStringLiteral("x")},
            {"letter in a word", QStringLiteral("alpha be|ta gamma"), none, QStringLiteral("x")},
            {"letter at the start", QStringLiteral("|alpha beta"), none, QStringLiteral("x")},
            {"letter after a blank", QStringLiteral("alpha |beta"), none, QStringLiteral("x")},
            {"blank at the end", QStringLiteral("alpha beta|"), none, QStringLiteral(" ")},
            {"letter after blanks at the end", QStringLiteral("alpha beta   |"), none, QStringLiteral("x")},
            {"Tab in a word", QStringLiteral("alpha\tbe|ta\tgamma"), Keys{{Qt::Key_Tab}}, QString()},
            {"Tab at the end", QStringLiteral("alpha beta|"), Keys{{Qt::Key_Tab}}, QString()},
            {"letter after a tab", QStringLiteral("alpha\t|"), none, QStringLiteral("x")},
            {"Backspace at the end", QStringLiteral("alpha beta|"), Keys{{Qt::Key_Backspace}}, QString()},
            {"Backspace in a word", QStringLiteral("alpha be|ta gamma"), Keys{{Qt::Key_Backspace}}, QString()},
            {"Backspace of a blank", QStringLiteral("alpha |beta"), Keys{{Qt::Key_Backspace}}, QString()},
            {"Delete in a word", QStringLiteral("alpha |beta gamma"), Keys{{Qt::Key_Delete}}, QString()},
            {"Ctrl+Backspace", QStringLiteral("alpha beta gamma|"), Keys{{Qt::Key_Backspace, Qt::ControlModifier}},
             QString()},
            {"letter over a selection", QStringLiteral("alpha [beta| gamma"), none, QStringLiteral("x")},
            {"Backspace of a selection", QStringLiteral("al[pha beta gam|ma"), Keys{{Qt::Key_Backspace}}, QString()},
            {"Cyrillic at the end", QStringLiteral("привет всем|"), none, QStringLiteral("ж")},
            {"Cyrillic in a word", QStringLiteral("привет в|сем мир"), none, QStringLiteral("ж")},
            {"emoji at the end", QStringLiteral("smile \U0001F600|"), none, QStringLiteral("\U0001F600")},
            {"Backspace of an emoji", QStringLiteral("smile \U0001F600\U0001F600|"), Keys{{Qt::Key_Backspace}},
             QString()},
            {"emoji joined to the one before", QStringLiteral("family \U0001F468\u200D|"), none,
             QStringLiteral("\U0001F469")},
            {"accent on the letter before", QStringLiteral("cafe|"), none, QStringLiteral("\u0301")},
            {"ligature with the letter before", QStringLiteral("of|"), none, QStringLiteral("i")},
            {"Hebrew in the line", QStringLiteral("abc \u05E9\u05DC|"), none, QStringLiteral("\u05D5")},
            {"letter before Hebrew", QStringLiteral("ab|c \u05E9\u05DC"), none, QStringLiteral("x")},
        };
        // Forty words take several screen lines at this window's width, so the line under test is
        // pushed onto a later row, and with the filler after it as well there is text that may
        // move up or down.
        const QString filler = ::words(40, 9);
        // Three rows for each case: alone without wrap, after the filler, and between two fillers.
        // A new case therefore needs no placing of its own.
        for (const Case &c : cases) {
            QTest::addRow("%s, no wrap", c.name) << c.line << c.keys << c.typed << false << QString() << QString();
            QTest::addRow("%s, wrap, last screen line", c.name)
                << c.line << c.keys << c.typed << true << filler + QLatin1Char(' ') << QString();
            QTest::addRow("%s, wrap, a middle screen line", c.name)
                << c.line << c.keys << c.typed << true << filler + QLatin1Char(' ') << QLatin1Char(' ') + filler;
        }
    }
    void typingRepaintsWhatItChanges()
    {
        QFETCH(QString, line);
        QFETCH(Keys, keys);
        QFETCH(QString, typed);
        QFETCH(bool, wrap);
        QFETCH(QString, before);
        QFETCH(QString, after);
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        const auto restoreFlash = qScopeGuard([flash] { QGuiApplication::styleHints()->setCursorFlashTime(flash); });

        QString edited = before + line + after;
        const qsizetype anchorMark = edited.indexOf(QLatin1Char('['));
        if (anchorMark >= 0)
            edited.remove(anchorMark, 1);
        const qsizetype caretMark = edited.indexOf(QLatin1Char('|'));
        edited.remove(caretMark, 1);
        const QString head = QStringLiteral("first line\n");
        const qint64 caret = head.size() + caretMark - (anchorMark >= 0 && anchorMark < caretMark ? 1 : 0);
        const qint64 anchor = anchorMark >= 0 ? head.size() + anchorMark : caret;

        Fixture f(QString(), wrap, QSize(260, 300));
        f.view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Loaded after the view is set up, in parts of 5 bytes, so the text is held as that of an
        // opened file, not as one string. The lines around the edited one would show a repaint
        // that touched too much or too little.
        loadInParts(f.buffer, head + edited + QStringLiteral("\nlast line\n"), 5);
        f.view.setCaret(caret, anchor);
        // The key is pressed only when all screen lines are counted; counting still going on could
        // repaint or scroll between the two pictures.
        QTRY_VERIFY(f.view.screenPlace(f.buffer.length()).has_value());
        QApplication::processEvents();
        auto onScreen = [](PlainView &view) {
            return view.screen()->grabWindow(view.winId()).toImage().copy(view.viewport()->geometry());
        };
        f.press(keys);
        if (!typed.isEmpty())
            f.type(typed);
        QApplication::processEvents();
        const QImage shown = onScreen(f.view);
        f.view.viewport()->update();
        QApplication::processEvents();
        const QImage whole = onScreen(f.view);
        QVERIFY2(!whole.isNull(), "no picture of the window");
        if (shown != whole) {
            // For looking at a failure by eye: with this variable set, both pictures are written
            // out before the test fails.
            if (qEnvironmentVariableIsSet("DUMP_PICTURES")) {
                shown.save(QStringLiteral("/tmp/wt-type-shown.png"));
                whole.save(QStringLiteral("/tmp/wt-type-whole.png"));
            }
            // Where the two differ, for the failure's message.
            QRect diff;
            // Joins the differing pixels into the smallest rectangle that holds them all, so the
            // message tells whether a glyph's edge, a row or more was left behind.
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x)
                    if (shown.pixel(x, y) != whole.pixel(x, y))
                        diff |= QRect(x, y, 1, 1);
            QFAIL(qPrintable(QStringLiteral("the key left pixels as they were in %1,%2 %3x%4")
                                 .arg(diff.x()).arg(diff.y()).arg(diff.width()).arg(diff.height())));
        }
    }

    // A letter typed at a line's end, or inside a short one, repaints its
    // screen line from the blank before it to the end of the text, not the
    // width of the view (that this is enough is checked above).
    void typingRepaintsLittle_data()
    {
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<QString>("line");
        QTest::addRow("no wrap, at the end") << false << QStringLiteral("one two three four|");
        QTest::addRow("no wrap, in the middle") << false << QStringLiteral("one two th|ree four");
        QTest::addRow("wrap, at the end") << true << ::words(40, 5) + QStringLiteral(" abc|");
    }
    void typingRepaintsLittle()
    {
        QFETCH(bool, wrap);
        QFETCH(QString, line);
        QString text = QStringLiteral("first line\n") + line + QStringLiteral("\nlast line\n");
        // With the mark taken out, its index is the caret's position in the text.
        const qsizetype caret = text.indexOf(QLatin1Char('|'));
        text.remove(caret, 1);
        Fixture f(QString(), wrap, QSize(400, 300));
        f.view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        loadInParts(f.buffer, text, 7);
        f.view.setCaret(caret, caret);
        QTRY_VERIFY(f.view.screenPlace(f.buffer.length()).has_value());
        QApplication::processEvents();
        // Made once the first painting is over, or that would count as the typing's.
        PaintedArea painted(f.view.viewport());
        // The blank ends one word and "z" starts the next, so typing after a letter and typing
        // after a blank are both measured.
        for (const QString &letter : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral(" "), QStringLiteral("z")}) {
            painted.region = QRegion();
            f.type(letter);
            QApplication::processEvents();
            const QRect r = painted.region.boundingRect();
            QVERIFY2(!r.isEmpty(), "nothing repainted");
            // No higher than one screen line: the lines around it did not change and must not be
            // painted again.
            QVERIFY2(r.height() <= f.view.characterRect(caret).height(),
                     qPrintable(QStringLiteral("%1 px high").arg(r.height())));
            // Well below the width of the view, so a repaint of the full row fails here even
            // though it would look right.
            QVERIFY2(r.width() < f.view.viewport()->width() / 2, qPrintable(QStringLiteral("%1 px wide").arg(r.width())));
        }
    }

    void manyLinesScroll()
    {
        QString text;
        for (int i = 0; i < 200000; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        Fixture f(text);
        f.press({{Qt::Key_End, Qt::ControlModifier}});
        // The text ends with a break, so the caret comes to rest on an empty last line after it.
        QCOMPARE(f.view.caretPosition(), text.size());
        QVERIFY(f.view.firstVisibleLine() > 199000);
        QVERIFY(f.view.viewport()->rect().contains(f.view.characterRect(text.size()).center()));
        f.press({{Qt::Key_Home, Qt::ControlModifier}, {Qt::Key_PageDown}});
        QVERIFY(f.view.firstVisibleLine() > 5);
        // After a page down the caret has to have moved along with the view, not stayed out of
        // sight above it.
        QVERIFY(f.view.viewport()->rect().contains(f.view.characterRect(f.view.caretPosition()).center()));
        f.view.verticalScrollBar()->setValue(100000);
        // Without wrap the bar's value is the number of the text line at the top. positionAt() and
        // lineOf() below must lead back to the same line.
        QCOMPARE(f.view.firstVisibleLine(), 100000);
        const qint64 at = f.view.positionAt(QPoint(10, 2));
        QCOMPARE(f.buffer.lineOf(at), 100000);
    }
};

// Makes the application object and runs the slots. The include after it is needed because a class
// with Q_OBJECT is defined in this source file and not in a header; without it the generated
// meta-object code would be missing when linking.
QTEST_MAIN(TestPlainView)
#include "tst_plainview.moc"
