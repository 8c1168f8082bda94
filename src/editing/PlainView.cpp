/*
 * Turns the widget's public calls and Qt events into work on the one PlainViewCore behind d, which
 * holds the buffer pointer, the caret and anchor, the scroll place and the options. Changes to the
 * text come back through the buffer's signals, connected in setBuffer, and reach the core from
 * there. The scroll place is a text line plus an offset into it (topLine, topOffset), taken from
 * the scroll bar's value and carried over a resize. Caret blinking, idle work and scrolling during
 * a mouse drag are all driven from timerEvent.
 */
#include "editing/PlainView.h"

#include "editing/PlainViewAccessible.h"
#include "editing/PlainViewCore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QScrollBar>

using namespace PlainViewLimits;

// --- the widget ------------------------------------------------------------------------------

PlainView::PlainView(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<PlainViewCore>(this))
{
    PlainViewAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression, false);
    setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt no longer fills the viewport before a paint, so painting has to cover the background
    // itself.
    viewport()->setAutoFillBackground(false);
    d->measure.setFont(font());
}

PlainView::~PlainView()
{
    // The core is destroyed before QObject's destructor would drop the connections, so they are
    // cut while the slots can still reach it.
    if (d->buf)
        disconnect(d->buf, nullptr, this, nullptr);
}

void PlainView::setBuffer(TextBuffer *buffer)
{
    // Without this an earlier buffer would go on reporting its edits to this view, and setting the
    // same buffer twice would handle each edit twice.
    if (d->buf)
        disconnect(d->buf, nullptr, this, nullptr);
    d->buf = buffer;
    if (buffer) {
        connect(buffer, &TextBuffer::contentsChange, this,
                [this](qint64 p, qint64 r, qint64 a) { d->onChange(p, r, a); });
        connect(buffer, &TextBuffer::reset, this, [this] { d->onReset(); });
        connect(buffer, &TextBuffer::appended, this, [this](qint64 p, qint64 a) { d->onAppended(p, a); });
        // destroyed is emitted from QObject's destructor, when the TextBuffer part is already
        // gone: nothing here may read the text, only drop the pointer and what was kept from it.
        connect(buffer, &QObject::destroyed, this, [this] {
            d->buf = nullptr;
            d->layouts.clear();
            d->longs.clear();
            viewport()->update();
        });
    }
    // Also runs for a null buffer, so onReset has to cope with d->buf being null.
    d->onReset();
}

TextBuffer *PlainView::buffer() const
{
    return d->buf;
}
qint64 PlainView::caretPosition() const
{
    return d->caret;
}
qint64 PlainView::anchorPosition() const
{
    return d->anchor;
}

void PlainView::setCaret(qint64 position, qint64 anchor)
{
    d->setCaretInternal(position, anchor);
    d->ensureVisible();
}

qint64 PlainView::selectionStart() const
{
    return d->selStart();
}
qint64 PlainView::selectionEnd() const
{
    return d->selEnd();
}
bool PlainView::hasSelection() const
{
    return d->caret != d->anchor;
}

QString PlainView::selectedText() const
{
    return d->buf ? d->buf->text(d->selStart(), d->selEnd() - d->selStart()) : QString();
}

void PlainView::selectAll()
{
    if (!d->buf)
        return;
    d->setCaretInternal(d->buf->length(), 0);
    d->ensureVisible();
    d->schedulePrimary();
}

void PlainView::ensureCaretVisible()
{
    d->ensureVisible();
}
qint64 PlainView::firstVisibleLine() const
{
    return d->topLine;
}

void PlainView::insertText(const QString &text)
{
    d->replace(d->selStart(), d->selEnd() - d->selStart(), text, false);
}

void PlainView::undo()
{
    // The flag passed to undoStep is the direction: false goes back, true (in redo) goes forward.
    if (d->buf && d->buf->canUndo())
        d->undoStep(false);
}

void PlainView::redo()
{
    if (d->buf && d->buf->canRedo())
        d->undoStep(true);
}

void PlainView::setClipboardHooks(std::function<void()> copyHook, std::function<void()> cutHook,
                                  std::function<void()> pasteHook)
{
    d->copyHook = std::move(copyHook);
    d->cutHook = std::move(cutHook);
    d->pasteHook = std::move(pasteHook);
}

void PlainView::copy()
{
    // With nothing selected the clipboard keeps what it holds.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void PlainView::cut()
{
    if (!hasSelection() || d->readOnly)
        return;
    // Copying has to come first, since selectedText reads the selection from the buffer.
    copy();
    d->userRemove(d->selStart(), d->selEnd());
}

void PlainView::paste()
{
    const QString t = QGuiApplication::clipboard()->text();
    if (!t.isEmpty())
        d->userInsert(t);
}

bool PlainView::wordWrap() const
{
    return d->wrap;
}

void PlainView::setWordWrap(bool on)
{
    if (d->wrap == on)
        return;
    d->wrap = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setValue(0);
    d->relayout();
    // An offset from the other mode need not be the start of a screen line in this one, so the
    // view restarts at the beginning of topLine.
    d->topOffset = 0;
    d->ensureVisible();
}

bool PlainView::isReadOnly() const
{
    return d->readOnly;
}

void PlainView::setReadOnly(bool on)
{
    d->readOnly = on;
    setAttribute(Qt::WA_InputMethodEnabled, !on);
}

QFont PlainView::textFont() const
{
    return d->measure.font();
}

void PlainView::setTextFont(const QFont &font)
{
    d->measure.setFont(font);
    d->relayout();
    d->ensureVisible();
}

void PlainView::setColors(const QColor &background, const QColor &text)
{
    d->background = background;
    d->foreground = text;
    viewport()->update();
}

QRect PlainView::characterRect(qint64 position) const
{
    return d->rows.characterRect(position);
}
qint64 PlainView::positionAt(const QPoint &viewportPoint) const
{
    return d->rows.positionAt(viewportPoint);
}

std::optional<PlainView::ScreenPlace> PlainView::screenPlace(qint64 position) const
{
    // An answer that is not ready yet is left to idle work. Only one position is remembered, so a
    // later unanswered call replaces the earlier one; -1 means none is waiting.
    std::optional<ScreenPlace> p = d->counter.place(position);
    if (!p) {
        d->counter.placePending = position;
        d->idle.schedule();
    } else {
        d->counter.placePending = -1; // what was asked for before no longer matters
    }
    return p;
}

qint64 PlainView::screenLineCount() const
{
    return d->buf ? d->counter.totalRows() : 0;
}

void PlainView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    d->painter.paint(p, event->rect());
}

void PlainView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (d->wrap) {
        // A new width moves the starts of the screen lines, so the top is remembered as a text
        // position. With topLine beginning at 1000 and topOffset 240, keep is 1240; after relayout
        // the offset is worked out again as 1240 - 1000 = 240, then replaced by the start of the
        // top screen line at the new width.
        const qint64 keep = d->buf ? d->lineBegin(d->topLine) + d->topOffset : 0;
        d->relayout();
        if (d->buf) {
            d->topOffset = keep - d->lineBegin(d->topLine);
            d->topOffset = d->rows.topRow().start;
        }
    }
    d->updateScrollBars();
}

void PlainView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    d->startBlink();
    viewport()->update();
}

void PlainView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    d->blinkTimer.stop();
    viewport()->update();
}

void PlainView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->blinkTimer.timerId()) {
        d->caretShown = !d->caretShown;
        if (d->buf) {
            const QRect r = d->rows.characterRect(d->caret);
            // Only a strip around the caret is repainted, from 2 pixels left of it and 6 wide;
            // during pre-edit it is widened by the whole viewport, so 806 for a viewport of 800.
            viewport()->update(
                QRect(r.x() - 2, r.y(), 6 + (d->preedit.isEmpty() ? 0 : viewport()->width()), r.height()));
        }
    } else if (event->timerId() == d->idle.timerId()) {
        d->idle.run();
    } else if (event->timerId() == d->scrollTimer.timerId()) {
        const QPoint p = d->lastMouse;
        const QRect area = viewport()->rect();
        // The farther out the pointer is, the more rows each tick scrolls: 45 pixels above the top
        // with a line height of 20 gives -1 - 45 / 20 = -3.
        if (p.y() < area.top())
            d->scrollRows(-1 - (area.top() - p.y()) / d->lineH());
        else if (p.y() > area.bottom())
            d->scrollRows(1 + (p.y() - area.bottom()) / d->lineH());
        if (p.x() < area.left())
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - 2 * d->lineH());
        else if (p.x() > area.right())
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + 2 * d->lineH());
        // The text has moved under a pointer that may be standing still, and Qt sends no move
        // event for that. One with the left button held is made up and handled at once, so that
        // the drag follows the text now under the pointer.
        QMouseEvent move(QEvent::MouseMove, QPointF(p), viewport()->mapToGlobal(QPointF(p)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        mouseMoveEvent(&move);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void PlainView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Keyboard && d->buf) {
        // The menu key: at the caret.
        const QRect r = d->rows.characterRect(d->caret);
        emit contextMenuWanted(viewport()->mapToGlobal(r.bottomLeft()));
        event->accept();
        return;
    }
    emit contextMenuWanted(event->globalPos());
    event->accept();
}

void PlainView::scrollContentsBy(int dx, int dy)
{
    // Values set to follow the view change nothing on screen.
    if (d->settingBars)
        return;
    // dy only tells that the vertical bar moved; the new top is looked up from the bar's value,
    // not added up from steps. The viewport is then repainted whole rather than having its pixels
    // shifted.
    if (dy != 0 && d->buf) {
        const Row r = d->counter.rowForValue(verticalScrollBar()->value());
        d->topLine = r.line;
        d->topOffset = r.start;
    }
    Q_UNUSED(dx);
    viewport()->update();
    d->idle.schedule();
}

bool PlainView::viewportEvent(QEvent *event)
{
    // The base class passes the viewport's paint, mouse, wheel and drag events to this widget's
    // handlers; an override that did not call it would cut them off.
    return QAbstractScrollArea::viewportEvent(event);
}
