#pragma once
// The state the plain view's parts share, and the parts themselves.
//
// PlainView is the widget; this holds what it shows (the buffer, the caret
// and anchor, the top of the view, the options) and the parts that keep
// what is derived from the text, each updating itself from an edit:
//   TextMeasure        the font and the widths measured with it
//   LayoutCache        layouts of the lines seen last
//   LongLines          segments and screen-line starts of long lines
//   ScreenRows         screen lines and positions on them
//   ScreenLineCounter  screen lines per line (wrap) and the scroll bar's values
//   CaretMotion        character, word and line moves
//   ViewPainter        drawing
//   IdleWork           what is done while the program is idle
// Its change handler only passes an edit to them in turn.

#include "document/text/TextBuffer.h"
#include "editing/CaretMotion.h"
#include "editing/EditCommand.h"
#include "editing/IdleWork.h"
#include "editing/LayoutCache.h"
#include "editing/LongLines.h"
#include "editing/PlainView.h"
#include "editing/PlainViewLimits.h"
#include "editing/ScreenLineCounter.h"
#include "editing/ScreenRows.h"
#include "editing/TextMeasure.h"
#include "editing/ViewPainter.h"

#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTextLayout>

#include <functional>
#include <vector>

class QDrag;
class QDropEvent;
class QInputMethodEvent;
class QMimeData;
struct KeyCommand;
struct LineChange;

struct PlainViewCore {
    explicit PlainViewCore(PlainView *view);

    PlainView *q;
    TextBuffer *buf = nullptr;
    qint64 lines = 1; // the buffer's line count as last seen

    qint64 caret = 0;
    qint64 anchor = 0;
    bool wrap = false;
    bool readOnly = false;
    bool editing = false; // inside an edit of our own: the caret is set after

    QColor background;
    QColor foreground;
    qreal maxWidth = 0; // the widest line seen, without wrap

    qint64 topLine = 0;
    qint64 topOffset = 0; // where the top screen line starts in topLine

    QBasicTimer blinkTimer;
    bool caretShown = true;
    QBasicTimer scrollTimer;
    bool settingBars = false; // the scroll bars follow the view: nothing scrolls

    // Mouse.
    enum class Unit { Character, Word, Line };
    Unit dragUnit = Unit::Character;
    qint64 dragOrigin = -1; // anchor of a drag selection; -1: no drag
    qint64 dragOriginEnd = -1;
    bool mayStartDrag = false;
    bool ownDrag = false; // a drag started here is running
    std::function<Qt::DropAction(QDrag &)> dragRunner;
    // Ends a selection by the mouse (by characters, words or lines).
    void endMouseSelection()
    {
        scrollTimer.stop();
        dragOrigin = -1;
        dragOriginEnd = -1;
        dragUnit = Unit::Character;
        mayStartDrag = false;
    }
    QPoint pressPoint;
    QPoint lastMouse;
    QElapsedTimer doubleClickClock;
    QPoint doubleClickPoint;
    bool droppedOnSelf = false;
    qint64 dropCaret = -1;

    // Input method.
    QString preedit;
    QList<QTextLayout::FormatRange> preeditFormats;
    int preeditCursor = 0;
    // What a click committed of an open composition, and since when.
    QString clickCommit;
    QElapsedTimer clickCommitClock;
    // A click while a composition is open ends it where it is, committed
    // once: the input method is asked to commit it, and when it keeps it,
    // the view commits it. Some input methods commit it once more a moment
    // later, when the caret is already at the click; that copy is not
    // taken (see strayCommit).
    void commitPreeditBeforeClick();
    // Whether `e` is an input method's second commit of what a click
    // committed just before.
    bool strayCommit(const QInputMethodEvent &e);

    std::function<void()> copyHook, cutHook, pasteHook;
    std::function<bool(const QMimeData &, qint64)> dropHook;
    std::function<void(EditCommand)> commandHook;
    bool primaryPending = false;

    // The parts.
    TextMeasure measure;
    LayoutCache layouts;
    LongLines longs;
    ScreenRows rows;
    ScreenLineCounter counter;
    CaretMotion motion;
    ViewPainter painter;
    IdleWork idle;

    // --- lines ------------------------------------------------------------------------
    // The start and length of the lines asked for last: the view asks for
    // the same few lines again and again, the buffer finds them in a tree.
    struct LineMemo {
        qint64 line = -1;
        qint64 start = 0;
        qint64 length = 0;
    };
    mutable std::vector<LineMemo> memo = std::vector<LineMemo>(1024);
    const LineMemo &lineMemo(qint64 line) const;
    void forgetLines();
    // Keeps what is still true of the lines after an edit.
    void followLines(const LineChange &change);
    qint64 lineLen(qint64 line) const { return buf ? lineMemo(line).length : 0; }
    qint64 lineBegin(qint64 line) const { return buf ? lineMemo(line).start : 0; }
    bool isLong(qint64 line) const { return lineLen(line) > PlainViewLimits::LongLine; }

    // --- geometry ---------------------------------------------------------------------
    int lineH() const { return measure.lineHeight(); }
    qreal spaceWidth() const { return measure.spaceWidth(); }
    qreal wrapWidth() const { return measure.wrapWidth(); }
    int fullRows() const;
    qreal hscroll() const;

    // --- caret and scrolling ------------------------------------------------------------
    // Moves the caret and the anchor (never between the halves of a
    // surrogate pair). A move that is not an edit's own ends the buffer's
    // run of typing or deleting: the next edit is an undo step of its own.
    // `repaint`: false where the caret's old and new places are repainted
    // already (an edit at the caret that repainted its screen line).
    void setCaretInternal(qint64 position, qint64 anchorPos, bool keepX = false, bool endsRun = true,
                          bool repaint = true);
    void moveCaret(qint64 position, bool select, bool keepX = false);
    // Repaints the screen line of `position`.
    void updateRowOf(qint64 position);
    void startBlink();
    void ensureVisible();
    void setTop(const Row &r);
    void scrollRows(qint64 n);
    void updateScrollBars();

    // --- the buffer's notifications -------------------------------------------------------
    void relayout();
    void onReset();
    void onChange(qint64 position, qint64 removed, qint64 added);
    void onAppended(qint64 position, qint64 added);
    // The top stays on its text.
    void keepTopOn(const LineChange &change);
    // Repaints what an edit changed: the edited screen line, or all from it
    // down.
    int wrapRowsBefore(const LineChange &change);
    void repaintAfter(const LineChange &change, int rowsBefore);
    // The last edit repainted its screen line only, from before the edit to
    // the end of its text (EditRepaint).
    bool editRepaintedRow = false;

    // --- editing ------------------------------------------------------------------------
    // Does what a key of the view asked for (PlainViewKeys.cpp).
    void runKeyCommand(const KeyCommand &command);
    qint64 selStart() const { return std::min(caret, anchor); }
    qint64 selEnd() const { return std::max(caret, anchor); }
    // Replaces [from, from + length) by text as one undo step, or as part of
    // the buffer's open run of the same kind (typing, Backspace, Delete);
    // the caret ends after the new text.
    void replace(qint64 from, qint64 length, const QString &text, bool user,
                 TextBuffer::Merge merge = TextBuffer::Merge::None);
    void userInsert(const QString &text);
    void userType(const QString &text);
    // Undoes (or redoes) one of the buffer's steps; the caret goes after
    // the text it brought back.
    void undoStep(bool redo);
    void userRemove(qint64 from, qint64 to, TextBuffer::Merge merge = TextBuffer::Merge::None);
    void schedulePrimary();
    // Drops the layouts of the caret's line (the pre-edit text came or went).
    void forgetCaretLine();
    bool takesDrop(const QDropEvent &event) const;
};
