/*
 * Presents the plain view to assistive tools through Qt's accessibility interfaces and sends them
 * events when the caret or text changes. The interface object holds no text: content, caret and
 * selection are read from the view or its buffer at the time of the call. Buffer offsets are
 * 64-bit while Qt's are int, so offsets going out are limited to INT_MAX. Edits requested by a
 * client become a selection followed by an insertion in the view. The factory has to be installed
 * before Qt first asks for a view's interface, and the notifications return at once while
 * accessibility is inactive.
 */
#include "editing/PlainViewAccessible.h"

#include "document/text/TextBuffer.h"
#include "editing/PlainView.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>
#include <climits>

namespace {

class Interface : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit Interface(PlainView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    // The cast holds because the constructor accepts nothing but a PlainView.
    PlainView *view() const { return static_cast<PlainView *>(widget()); }
    TextBuffer *buffer() const { return view()->buffer(); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // Each base is its own subobject, so the pointer must be cast to the requested base before
        // it becomes void; returning plain this could hand Qt the wrong address.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !view()->isReadOnly();
        s.readOnly = view()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        // The value is cut at 1 << 20 (1,048,576) characters, so a huge document is not copied in
        // one call; the range overload of text reaches the rest.
        if (t == QAccessible::Value && buffer())
            return buffer()->text(0, std::min<qint64>(buffer()->length(), 1 << 20));
        return QAccessibleWidget::text(t);
    }

    // Limits the upper end only: 3,000,000,000 becomes 2,147,483,647, while a negative value
    // passes through.
    static int clampInt(qint64 v) { return int(std::min<qint64>(v, INT_MAX)); }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        // There is at most one selection, at index 0; another index, or no selection, reports the
        // empty range 0 to 0.
        if (index == 0 && view()->hasSelection()) {
            *start = clampInt(view()->selectionStart());
            *end = clampInt(view()->selectionEnd());
        }
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        // Putting caret and anchor on the same position drops the selection and leaves the caret
        // where it was.
        if (index == 0)
            view()->setCaret(view()->caretPosition(), view()->caretPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            view()->setCaret(end, start);
    }
    int cursorPosition() const override { return clampInt(view()->caretPosition()); }
    void setCursorPosition(int position) override { view()->setCaret(position, position); }
    QString text(int start, int end) const override
    {
        // An empty or reversed range gives an empty string, so the length passed on is at least 1.
        if (!buffer() || end <= start)
            return QString();
        return buffer()->text(start, end - start);
    }
    int characterCount() const override { return buffer() ? clampInt(buffer()->length()) : 0; }
    QRect characterRect(int offset) const override
    {
        // The view answers in viewport coordinates, but accessibility clients expect screen
        // coordinates; offsetAtPoint converts the other way.
        const QRect r = view()->characterRect(offset);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return clampInt(view()->positionAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int end) override { view()->setCaret(end, start); }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return QString();
    }
    // Lines and paragraphs from the buffer, not from the whole text.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        // Line and paragraph both mean a buffer line here, even when wrapping shows it as several
        // screen lines. Other boundaries go to Qt's general implementation.
        if (buffer() && (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary)) {
            // The range includes the line break, which the last line lacks. In "ab\ncd", offset 1
            // gives 0 to 3 and offset 4 gives 3 to 5.
            const qint64 line = buffer()->lineOf(offset);
            *start = clampInt(buffer()->lineStart(line));
            *end = clampInt(buffer()->lineStart(line) + buffer()->lineLength(line)
                            + (line + 1 < buffer()->lineCount() ? 1 : 0));
            return buffer()->text(*start, *end - *start);
        }
        return QAccessibleTextInterface::textAtOffset(offset, type, start, end);
    }

    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString &text) override
    {
        // Checked before the caret is touched, so a refused edit leaves the selection alone.
        if (view()->isReadOnly())
            return;
        // The range is selected so that the insertion replaces it: equal ends make a plain
        // insertion, an empty text a deletion.
        view()->setCaret(end, start);
        view()->insertText(text);
    }
};

QAccessibleInterface *factory(const QString &key, QObject *object)
{
    Q_UNUSED(key);
    // The object's type decides, not the key; a null result tells Qt that this factory does not
    // serve the object.
    if (auto *v = qobject_cast<PlainView *>(object))
        return new Interface(v);
    return nullptr;
}

} // namespace

namespace PlainViewAccessible {

void install()
{
    // A local static is initialised once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void caretMoved(PlainView *view, qint64 caret, qint64 anchor, bool hadSelection)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent ev(view, int(std::min<qint64>(caret, INT_MAX)));
    QAccessible::updateAccessibility(&ev);
    // A selection that just vanished is reported too, as an empty range: caret and anchor both at
    // 5 give 5 to 5.
    if (hadSelection || caret != anchor) {
        QAccessibleTextSelectionEvent sel(view, int(std::min<qint64>(std::min(caret, anchor), INT_MAX)),
                                          int(std::min<qint64>(std::max(caret, anchor), INT_MAX)));
        QAccessible::updateAccessibility(&sel);
    }
}

void textChanged(PlainView *view, const TextBuffer &buffer, qint64 position, qint64 removed, qint64 added)
{
    if (!QAccessible::isActive() || position >= INT_MAX)
        return;
    // The buffer has already changed and the removed characters are gone, so spaces of the same
    // count carry the length. Removals of 100000 characters or more send no event.
    if (removed > 0 && removed < 100000) {
        QAccessibleTextRemoveEvent ev(view, int(position), QString(removed, QChar(' ')));
        QAccessible::updateAccessibility(&ev);
    }
    if (added > 0 && added < 100000) {
        // The added text is read back from the changed buffer, where it now starts at the edit
        // position.
        QAccessibleTextInsertEvent ev(view, int(position), buffer.text(position, added));
        QAccessible::updateAccessibility(&ev);
    }
}

} // namespace PlainViewAccessible
