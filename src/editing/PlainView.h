#pragma once
// The view and editor of a plain document's TextBuffer.
//
// Only the lines on screen are laid out (QTextLayout), and a small cache
// keeps the layouts of the lines seen last, so the cost of a paint, a key or
// a scroll does not grow with the size of the text or the length of a line.
// Without word wrap a line of any length is one screen line, reached with the
// horizontal scroll bar; with word wrap a line breaks at word boundaries, or
// anywhere where it offers none, at the width of the view.
//
// The vertical scroll bar counts lines of the text (without wrap) or screen
// lines (with wrap, as far as they are counted: lines not laid out yet are
// taken as one screen line each, and counted in idle time).
//
// What is kept:
// - layouts of the lines seen last (at most a few hundred, least recently
//   used first out); an edit drops those of the lines it touched, and those
//   after it move with their text;
// - for a line longer than a few thousand characters: without wrap, the
//   measured width of each of its segments (about a thousand characters
//   each, laid out side by side; unmeasured ones are estimated from the
//   average advance and measured in idle time); with wrap, the starts of its
//   screen lines found so far from its start, and near a place far beyond
//   them (after Ctrl+End), starts found from a word boundary close before it
//   until the exact ones reach them;
// - with wrap, each line's count of screen lines (two bytes a line) and
//   running sums every 64 lines, counted in idle time: a line of plain
//   characters by arithmetic on the font's advances, one that clearly fits
//   from its characters' advances, one that breaks only after blanks from
//   its words' widths, any other by a layout. An edit counts the lines it
//   touched again and keeps the counts after them.
//
// A key press: the edit goes to the buffer (userEdit() first), the buffer's
// contentsChange updates the caches above, the caret moves (caretMoved()),
// and only what changed is repainted. Nothing runs on another thread; idle
// work runs in slices of a few milliseconds from a zero timer.
//
// It does what a user expects of a plain-text editor: caret moves by
// character, word, line, page and document, with Shift for selection; the
// mouse (click, double click for a word, triple click for a line, drag with
// auto-scroll), drag and drop, the X11 primary selection, the wheel, input
// methods with pre-edit text, tabs, right-to-left text as QTextLayout shapes
// it, the blinking caret, and the accessibility interface for text.
//
// The widget's events live in PlainView*.cpp (keys, mouse and drops, input
// methods); what it keeps is in the parts PlainViewCore.h lists.

#include "editing/EditCommand.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

class QDrag;
class QMimeData;
class TextBuffer;
struct PlainViewCore;

class PlainView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PlainView(QWidget *parent = nullptr);
    ~PlainView() override;

    // The text shown; not owned. nullptr shows nothing.
    void setBuffer(TextBuffer *buffer);
    TextBuffer *buffer() const;

    // --- caret and selection, in text positions ------------------------------
    qint64 caretPosition() const;
    qint64 anchorPosition() const;
    // Moves the caret to `position` with the anchor at `anchor`, and scrolls
    // the caret into view.
    void setCaret(qint64 position, qint64 anchor);
    qint64 selectionStart() const;
    qint64 selectionEnd() const;
    bool hasSelection() const;
    // The selected text, line breaks as '\n'.
    QString selectedText() const;
    void selectAll();
    void ensureCaretVisible();
    // The text line shown at the top of the view.
    qint64 firstVisibleLine() const;

    // --- editing as a key press would (one undo step each) --------------------
    // Replaces the selection by `text`; the caret ends after it. This is the
    // program's own edit: it works while read-only and raises no userEdit().
    void insertText(const QString &text);
    void undo(); // a user's edit: refused while read-only
    void redo(); // a user's edit: refused while read-only

    // --- the edit commands ------------------------------------------------------
    // The keys of the Edit menu's commands (Undo: Ctrl+Z; Redo: Ctrl+Y,
    // Ctrl+Shift+Z; Cut: Ctrl+X, Shift+Delete; Copy: Ctrl+C, Ctrl+Insert;
    // Paste: Ctrl+V, Shift+Insert; Select All: Ctrl+A; and the platform's
    // own) are not run here: they go to `hook`, for the owner to run through
    // its commands. Without a hook the view leaves those keys to its parent.
    void setCommandHook(std::function<void(EditCommand)> hook);
    // Runs an edit command on this view as a view of its own does: Undo and
    // Redo as the user's edits (refused while read-only, userEdit() first),
    // Cut, Copy and Paste through the clipboard hooks, Select All.
    void runCommand(EditCommand command);

    // --- the clipboard ----------------------------------------------------------
    // What runCommand() calls for Copy, Cut and Paste. An empty hook is
    // copy(), cut() or paste() below, which move plain text through
    // QClipboard.
    void setClipboardHooks(std::function<void()> copyHook, std::function<void()> cutHook,
                           std::function<void()> pasteHook);
    // Content dragged in from elsewhere is first offered to `take`: asked
    // with position -1 whether it takes the content (the drag is accepted
    // then even without text), and on the drop with the text position it
    // was dropped at; true when it took it. Whatever it does not take drops
    // as plain text.
    void setDropHook(std::function<bool(const QMimeData &content, qint64 position)> take);
    // Runs a drag of the selection to its end and says what became of it;
    // an empty one is QDrag::exec, the platform's drag loop. (Tests deliver
    // the drag's events themselves.)
    void setDragRunner(std::function<Qt::DropAction(QDrag &drag)> run);
    void copy();
    void cut();   // a user's edit: refused while read-only
    void paste(); // a user's edit: refused while read-only

    // --- options -------------------------------------------------------------------
    bool wordWrap() const;
    void setWordWrap(bool on);
    bool isReadOnly() const;
    void setReadOnly(bool on);
    // The font of the text (the widget's own font is left alone).
    QFont textFont() const;
    void setTextFont(const QFont &font);
    // Background and text colours; an invalid text colour is the palette's.
    void setColors(const QColor &background, const QColor &text);

    // --- geometry ------------------------------------------------------------------
    // The rectangle of the character at `position` in viewport coordinates
    // (its width that of the character, or of a space at a line's end).
    QRect characterRect(qint64 position) const;
    // The text position nearest to a point of the viewport.
    qint64 positionAt(const QPoint &viewportPoint) const;
    // The screen line of `position` counted from the top of the text, and
    // the position where that screen line starts; nullopt while the screen
    // lines above it are not all counted (with word wrap). Exact at once
    // without word wrap.
    struct ScreenPlace {
        qint64 screenLine = 0;
        qint64 screenLineStart = 0;
    };
    std::optional<ScreenPlace> screenPlace(qint64 position) const;
    // How many screen lines the text takes, as far as counted.
    qint64 screenLineCount() const;
    // The screen line holding `position`: where it starts, and where the
    // next one starts (after the line break when it ends its line).
    std::pair<qint64, qint64> screenLineBounds(qint64 position) const;

Q_SIGNALS:
    // The caret or the anchor moved (also by an edit).
    void caretMoved();
    // A user's edit through the keyboard, the mouse or an input method is
    // about to change the buffer (emitted before the change: the document
    // uses it to set its modified flag before it notifies).
    void userEdit();
    // Screen lines not known before are counted now (screenPlace may answer).
    void screenLinesCounted();
    // The context menu was asked for at this global position.
    void contextMenuWanted(const QPoint &globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    // Whether the mouse is selecting by characters now: pressed in the text
    // and dragged, not after a double or triple click, nor dragging the
    // selection away.
    bool mouseSelectsCharacters() const;

private:
    std::unique_ptr<PlainViewCore> d;
};
