/*
 * Joins a plain text view and Qt's rich text view behind one editor, with one of them in use at a
 * time. When the model's document is replaced, takeDocument picks the fitting view through
 * showDocument, hands it the text and puts the caret at the start. Caret, selection and edit calls
 * then branch on m_plainView, and the rich branch goes through a QTextCursor. Edits by the program
 * run inside a SilentEdit, which mutes the caret signals. Screen lines of the rich text are
 * counted in idle time, so caretPlace can come back empty and linesCounted says when to ask again.
 */
#include "editing/RichEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QAbstractUndoItem>
#include <QApplication>
#include <algorithm>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QClipboard>
#include <QGuiApplication>

#include "document/text/TextBuffer.h"
#include "editing/Clipboard.h"
#include "editing/DisplayLines.h"
#include "editing/FindReplace.h"
#include "editing/PlainView.h"
#include "editing/TextSearch.h"
#include "resources/Texts.h"

#include <QMimeData>

// A change made by the program itself (Document::SilentEdit) raises no
// selection notification either.
using SilentEdit = Document::SilentEdit;

namespace {

// Width of the selection bar, the narrow margin left of the text where a
// click selects the whole line.
constexpr int SelectionBarWidth = 8;

// The views add word-wise drag selection to Qt's text widgets: once a drag
// leaves the word it started in, the selection grows by whole words.
template<class Base>
class WordDragView : public Base {
public:
    explicit WordDragView(QWidget *parent) : Base(parent)
    {
        // The viewport does not cover this margin, so presses there reach the widget itself, and
        // the fill paints it in the palette's Window colour.
        this->setViewportMargins(SelectionBarWidth, 0, 0, 0);
        this->setAutoFillBackground(true);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // The base class places the cursor first, so the position read below is that of this
        // press. With Shift or another button the anchor is -1, which leaves the drag to Qt.
        Base::mousePressEvent(e);
        m_dragAnchor = (e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier))
            ? this->textCursor().position()
            : -1;
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        Base::mouseReleaseEvent(e);
        m_dragAnchor = -1;
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        Base::mouseDoubleClickEvent(e);
        m_dragAnchor = -1;
    }

    void mouseMoveEvent(QMouseEvent *e) override
    {
        // Qt first extends the selection by characters, and the result is then widened. In the
        // text one two three, a press at 5 and a drag to 9 select from 4 to 13, and a drag back to
        // 1 selects from 7 down to 0.
        Base::mouseMoveEvent(e);
        if (m_dragAnchor < 0 || !(e->buttons() & Qt::LeftButton))
            return;
        QTextCursor c = this->textCursor();
        const int pos = c.position();
        QTextCursor word(this->document());
        word.setPosition(m_dragAnchor);
        word.select(QTextCursor::WordUnderCursor);
        if (pos >= word.selectionStart() && pos <= word.selectionEnd())
            return; // still inside the first word: by characters
        QTextCursor end(this->document());
        end.setPosition(pos);
        end.movePosition(pos > m_dragAnchor ? QTextCursor::EndOfWord : QTextCursor::StartOfWord);
        c.setPosition(pos > m_dragAnchor ? word.selectionStart() : word.selectionEnd());
        c.setPosition(end.position(), QTextCursor::KeepAnchor);
        this->setTextCursor(c);
    }

    // The clipboard and drag and drop carry every character and the rich
    // text of our own writer (see Clipboard).
    QMimeData *createMimeDataFromSelection() const override
    {
        return Clipboard::mimeData(this->textCursor(), std::is_same_v<Base, QTextEdit>);
    }

    bool canInsertFromMimeData(const QMimeData *source) const override
    {
        return source->hasText() || source->hasHtml() || source->hasImage()
            || std::any_of(Clipboard::rtfFormats().cbegin(), Clipboard::rtfFormats().cend(),
                           [source](const QString &f) { return source->hasFormat(f); });
    }

    void insertFromMimeData(const QMimeData *source) override
    {
        // textCursor gives a copy, so the cursor that insert has moved must be set back for the
        // view to follow it.
        QTextCursor c = this->textCursor();
        if (this->isReadOnly() || !Clipboard::insert(c, *source))
            return;
        this->setTextCursor(c);
        this->ensureCursorVisible();
    }

private:
    // Where a left press without Shift put the cursor, or -1 while no drag is to be widened.
    int m_dragAnchor = -1;
};

using RichView = WordDragView<QTextEdit>;

// The plain view with the editor's own additions: the selection bar at its
// left, word-wise drag selection, and the editor's clipboard.
class PlainEditView : public PlainView {
public:
    explicit PlainEditView(QWidget *parent) : PlainView(parent)
    {
        setViewportMargins(SelectionBarWidth, 0, 0, 0);
        setAutoFillBackground(true);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        PlainView::mousePressEvent(e);
        m_dragAnchor = (e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier)) ? caretPosition() : -1;
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        PlainView::mouseReleaseEvent(e);
        m_dragAnchor = -1;
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        PlainView::mouseDoubleClickEvent(e);
        m_dragAnchor = -1;
    }

    // Once a drag leaves the word it started in, the selection grows by
    // whole words.
    void mouseMoveEvent(QMouseEvent *e) override
    {
        PlainView::mouseMoveEvent(e);
        if (m_dragAnchor < 0 || !(e->buttons() & Qt::LeftButton) || !buffer())
            return;
        const qint64 pos = caretPosition();
        const auto [wordStart, wordEnd] = wordAround(m_dragAnchor);
        if (pos >= wordStart && pos <= wordEnd)
            return; // still inside the first word: by characters
        const auto [posStart, posEnd] = wordAround(pos);
        // The caret goes to the far end of the word it is in, but stays put right at a word's near
        // edge or between words. The anchor is the opposite side of the first word, which so stays
        // selected whole.
        if (pos > m_dragAnchor)
            setCaret(pos > posStart ? posEnd : pos, wordStart);
        else
            setCaret(pos < posEnd ? posStart : pos, wordEnd);
    }

private:
    // The word at a position, as [start, end); empty where there is none.
    std::pair<qint64, qint64> wordAround(qint64 pos) const
    {
        // The caller must have checked that a buffer is set.
        const TextBuffer &text = *buffer();
        const qint64 line = text.lineOf(pos);
        const qint64 lineStart = text.lineStart(line);
        const qint64 lineLength = text.lineLength(line);
        // Only a stretch around the position is looked at in a long line.
        constexpr qint64 Reach = 256;
        const qint64 from = qMax(lineStart, pos - Reach);
        const qint64 to = qMin(lineStart + lineLength, pos + Reach);
        const QString s = text.text(from, to - from);
        // The search runs outward on both sides. For a line ab cd that starts at 100 and the
        // position 104, start goes from 4 to 3 and end from 4 to 5, giving 103 to 105. A word
        // reaching more than 256 characters from the position is cut off there.
        qsizetype start = pos - from;
        qsizetype end = start;
        while (start > 0 && TextSearch::isWordCharacter(s.at(start - 1)))
            --start;
        while (end < s.size() && TextSearch::isWordCharacter(s.at(end)))
            ++end;
        return {from + start, from + end};
    }

    qint64 m_dragAnchor = -1;
};

} // namespace

RichEdit::RichEdit(QWidget *parent)
    : QWidget(parent), m_model(new Document(this)), m_lines(std::make_unique<DisplayLines>(nullptr))
{
    // With an interval of 0 the timer fires whenever the event loop has nothing else to do. fill
    // reports whether there is more to count; when there is not, the timer stops, and linesCounted
    // goes out if caretPlace had to give up earlier.
    m_lineFiller.setInterval(0);
    connect(&m_lineFiller, &QTimer::timeout, this, [this] {
        if (m_lines->fill(15))
            return;
        m_lineFiller.stop();
        if (m_caretPending) {
            m_caretPending = false;
            Q_EMIT linesCounted();
        }
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_font = QFont(QStringLiteral("Tahoma"));
    m_font.setPointSize(12);
    m_color = palette().color(QPalette::Base);
    m_model->setDefaultFont(m_font);
    connect(m_model, &Document::changed, this, &RichEdit::changed);
    connect(m_model, &Document::replaced, this, [this] {
        {
            // Changing the view and moving the caret to the start could each raise
            // selectionChanged. The bracket mutes them, and one signal follows unless an outer
            // SilentEdit is still open.
            SilentEdit silent(*m_model);
            takeDocument();
        }
        // The caret now stands at the start of the new text.
        if (!m_model->isSilent())
            Q_EMIT selectionChanged();
    });
    connect(m_model, &Document::firstPartIn, this, &RichEdit::onFirstPartIn);
    {
        SilentEdit silent(*m_model);
        takeDocument();
    }
    m_findReplace = new FindReplace(*this);
}

// Destroying m_lines needs the complete DisplayLines type, which is included here.
RichEdit::~RichEdit() = default;

QWidget *RichEdit::view() const
{
    if (m_plainView)
        return m_plainView;
    return m_richView;
}

QAbstractScrollArea *RichEdit::scrollArea() const
{
    if (m_plainView)
        return m_plainView;
    return m_richView;
}

// Brings the editor in line with the model's document. The fitting view must be in place first,
// since the later steps use m_plainView or m_richView. The plain view counts its own screen lines,
// so m_lines follows Qt's document alone.
void RichEdit::takeDocument()
{
    showDocument(m_model->isRich());
    if (m_plainView) {
        m_plainView->setBuffer(m_model->buffer());
        m_plainView->setCaret(0, 0);
        return;
    }
    connect(doc(), &QTextDocument::contentsChange, this, [this](int pos, int removed, int added) {
        // Many edits at once recount the lines once, afterwards.
        if (!m_manyEdits)
            m_lines->contentsChanged(pos, removed, added);
    });
    recountLines();
    QTextCursor c(doc());
    c.movePosition(QTextCursor::Start);
    setCursor(c);
    m_richView->ensureCursorVisible();
}

// Creates the view that fits the document, or keeps the present one if it already fits, and gives
// it the options. The old view and its focus are noted before the pointers change, because hiding
// it takes the focus away.
void RichEdit::showDocument(bool rich)
{
    const bool hadFocus = view() && view()->hasFocus();
    QWidget *oldView = view();
    if (rich && !m_richView) {
        m_richView = new RichView(this);
        m_richView->setAcceptRichText(true);
        m_plainView = nullptr;
    } else if (!rich && !m_plainView) {
        m_plainView = new PlainEditView(this);
        m_richView = nullptr;
    }
    QWidget *newView = view();
    if (newView != oldView) {
        layout()->addWidget(newView);
        setFocusProxy(newView);
        // The owner decides what the context menu is.
        newView->setContextMenuPolicy(Qt::CustomContextMenu);
        newView->installEventFilter(this);
        if (m_plainView) {
            m_plainView->viewport()->installEventFilter(this);
            connect(m_plainView, &PlainView::caretMoved, this, &RichEdit::onCursorMoved);
            connect(m_plainView, &PlainView::screenLinesCounted, this, [this] {
                if (m_caretPending) {
                    m_caretPending = false;
                    Q_EMIT linesCounted();
                }
            });
            connect(m_plainView, &PlainView::contextMenuWanted, this,
                    [this](const QPoint &global) { Q_EMIT customContextMenuRequested(mapFromGlobal(global)); });
            connect(m_plainView, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
                Q_EMIT customContextMenuRequested(mapFromGlobal(m_plainView->viewport()->mapToGlobal(p)));
            });
            m_plainView->setCommandHook([this](EditCommand command) { Q_EMIT editCommandWanted(command); });
            // Formatted content dropped in goes where a paste puts it.
            m_plainView->setDropHook([this](const QMimeData &content, qint64 position) {
                // Returning false leaves the drop to the view, which inserts it as text. A
                // negative position is answered with true and inserts nothing.
                if (m_readOnly || !Clipboard::hasFormatting(content))
                    return false;
                if (position >= 0) {
                    m_plainView->setCaret(position, position);
                    pasteInto(content);
                }
                return true;
            });
        } else {
            m_richView->setTabChangesFocus(true);
            m_richView->setUndoRedoEnabled(true);
            // Both signals lead to the same slot, so a cursor move that also changes the selection
            // can be reported twice.
            connect(m_richView, &QTextEdit::cursorPositionChanged, this, &RichEdit::onCursorMoved);
            connect(m_richView, &QTextEdit::selectionChanged, this, &RichEdit::onCursorMoved);
            connect(m_richView, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
                Q_EMIT customContextMenuRequested(mapFromGlobal(m_richView->viewport()->mapToGlobal(p)));
            });
        }
        if (oldView) {
            oldView->hide();
            // Deletion waits for the event loop, because the switch can happen inside a handler of
            // the old view, as when the drop hook above takes a drop.
            oldView->deleteLater();
            // The old view must let go of the text before it is deleted.
            if (auto *p = qobject_cast<PlainView *>(oldView))
                p->setBuffer(nullptr);
            else if (auto *r = qobject_cast<QTextEdit *>(oldView))
                r->setDocument(new QTextDocument(r));
        }
    }
    if (m_richView)
        m_richView->setDocument(doc());
    applyOptions();
    newView->show();
    if (hadFocus)
        newView->setFocus();
}

void RichEdit::recountLines()
{
    if (!m_richView)
        return;
    m_lines->reset(doc(), m_wordWrap);
    m_lines->setMeasure(QFont(), 0);
    // No viewport has this width, so the next checkLineWidth starts the count again with the real
    // one.
    m_lineWidth = -1;
    m_lineFiller.start();
}

void RichEdit::checkLineWidth()
{
    // Wrapped line counts hold for one width of the text area only.
    const int width = scrollArea() ? scrollArea()->viewport()->width() : 0;
    // The first check after recountLines (-1) or after a resize with word wrap (-2) always differs
    // here; later checks at the same width keep the counts already made.
    if (width != m_lineWidth) {
        m_lineWidth = width;
        m_lines->reset(doc(), m_wordWrap);
        m_lines->setMeasure(QFont(), 0);
        m_lineFiller.start();
    }
}

void RichEdit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_wordWrap)
        m_lineWidth = -2; // checked again at the next query
}

// Pushes the stored options into the present view. It runs after each setter and for each view
// shown, so a freshly made view gets the same font, colours and wrapping as the one it replaces.
void RichEdit::applyOptions()
{
    QAbstractScrollArea *v = scrollArea();
    if (m_plainView)
        m_plainView->setWordWrap(m_wordWrap);
    v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    v->setHorizontalScrollBarPolicy(m_wordWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
    v->setFont(m_font);
    QPalette pal = v->palette();
    pal.setColor(QPalette::Base, m_color);
    pal.setColor(QPalette::Window, m_color); // the selection bar
    const QColor text = m_textColor.isValid() ? m_textColor : QApplication::palette().color(QPalette::Text);
    pal.setColor(QPalette::Active, QPalette::Text, text);
    pal.setColor(QPalette::Inactive, QPalette::Text, text);
    // In an inactive window the selection keeps its active colours, so it does not fade while
    // another window is in front.
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    v->setPalette(pal);
    if (m_plainView) {
        m_plainView->setReadOnly(m_readOnly);
        m_plainView->setTextFont(m_font);
        m_plainView->setColors(m_color, text);
        return;
    }
    m_richView->setLineWrapMode(m_wordWrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    m_richView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_richView->setReadOnly(m_readOnly);
    // Must follow setReadOnly, which sets the interaction flags itself and for a read-only text
    // leaves out selection by keyboard.
    if (m_readOnly)
        m_richView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// --- content ----------------------------------------------------------------

void RichEdit::setPlainText(const QString &text)
{
    m_model->setPlainText(text);
}

void RichEdit::onFirstPartIn()
{
    // Paint the first screen now; the rest is taken in behind it.
    if (isVisible()) {
        // repaint does nothing while updates are off, as they can be after beginUpdate, so they
        // are switched on for this one painting and then put back.
        const bool updates = updatesEnabled();
        setUpdatesEnabled(true);
        if (QAbstractScrollArea *area = scrollArea())
            area->viewport()->repaint();
        setUpdatesEnabled(updates);
    }
}

void RichEdit::clear()
{
    m_model->clear();
    Q_EMIT selectionChanged();
}

// Empties the text by editing the present document inside a silent bracket. The one selection
// signal waits until that bracket has closed.
void RichEdit::clearText()
{
    if (m_readOnly)
        return;
    {
        SilentEdit silent(*m_model);
        if (m_plainView) {
            m_model->buffer()->remove(0, m_model->length());
            m_plainView->setCaret(0, 0);
        } else {
            QTextCursor c(doc());
            c.select(QTextCursor::Document);
            c.removeSelectedText();
            setCursor(c);
        }
    }
    m_model->setModified(false);
    Q_EMIT selectionChanged();
}

// --- update bracket ---------------------------------------------------------

void RichEdit::beginUpdate()
{
    // Brackets nest: after two calls, the first endUpdate lowers the depth to 1 and returns, and
    // the second repaints. The depth also counts while the editor is hidden, so that each
    // endUpdate finds its partner.
    if (m_updateDepth++ == 0 && isVisible())
        setUpdatesEnabled(false);
}

void RichEdit::endUpdate()
{
    // Without an open bracket the call is ignored, which keeps the depth from going below 0.
    if (m_updateDepth == 0 || --m_updateDepth > 0)
        return;
    setUpdatesEnabled(true);
    if (QWidget *v = view())
        v->update();
    if (auto *area = scrollArea())
        area->viewport()->update();
    Q_EMIT changed();
}

// --- notifications ------------------------------------------------------------

void RichEdit::onCursorMoved()
{
    if (m_model->isSilent())
        return;
    Q_EMIT selectionChanged();
}

bool RichEdit::eventFilter(QObject *watched, QEvent *event)
{
    // The editor does not take Tab: it moves the focus, and with no other
    // control to take it the focus stays and nothing is typed.
    if (event->type() == QEvent::MouseButtonPress && watched == view()) {
        // Mouse presses reach the view itself only in the selection bar (the
        // text area is its viewport): select the line beside the click.
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The click is in the view's coordinates, and taking off the viewport's top gives the
            // y within the viewport. Returning true keeps the press from the view.
            selectLineAt(mouse->position().toPoint().y() - scrollArea()->viewport()->y());
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress
        && (watched == view() || (m_plainView && watched == m_plainView->viewport()))) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // Tab and Shift+Tab stop here, so the plain view's own Tab command does not see them. With
        // Ctrl or Alt held they pass through.
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RichEdit::selectLineAt(int viewportY)
{
    if (m_plainView) {
        // The screen line beside the click, and the line break after it
        // when it ends its line.
        const TextBuffer &text = *m_model->buffer();
        const qint64 from = m_plainView->positionAt(QPoint(0, viewportY));
        const qint64 line = text.lineOf(from);
        const qint64 lineEnd = text.lineStart(line) + text.lineLength(line);
        qint64 to = lineEnd;
        // With word wrap the next screen line is found by looking one text line lower at the left
        // edge. If that falls beyond this line, the selection runs to the line's end.
        if (m_wordWrap) {
            const int height = QFontMetrics(m_font).lineSpacing();
            const qint64 next = m_plainView->positionAt(QPoint(0, viewportY + height));
            if (next > from && next < lineEnd)
                to = next;
        } else {
            // Without word wrap a line is one screen line, whatever its length.
        }
        // The break is one character, and the last line has none: a line from 20 to 25 is selected
        // to 26.
        if (to == lineEnd && line + 1 < text.lineCount())
            ++to;
        // Without word wrap the left edge may show the middle of a line scrolled sideways, so the
        // line's start is used instead of from.
        m_plainView->setCaret(to, m_wordWrap ? from : text.lineStart(line));
        m_plainView->setFocus();
        return;
    }
    QTextCursor c = m_richView->cursorForPosition(QPoint(0, viewportY));
    // StartOfLine and EndOfLine go by screen lines. At the end of a block the paragraph break is
    // added; after the last block there is none, and the cursor stays.
    c.movePosition(QTextCursor::StartOfLine);
    c.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    if (c.atBlockEnd())
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    setCursor(c);
    m_richView->setFocus();
}

void RichEdit::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (QWidget *v = view())
        v->setFocus();
}

// --- selection and caret --------------------------------------------------

QTextCursor RichEdit::cursor() const
{
    // Needs the rich view: m_richView is null while plain text is shown, so a caller has to rule
    // out the plain view first.
    return m_richView->textCursor();
}

void RichEdit::setCursor(const QTextCursor &c)
{
    m_richView->setTextCursor(c);
}

TextPosition RichEdit::caretPosition() const
{
    return m_plainView ? m_plainView->caretPosition() : cursor().position();
}

TextPosition RichEdit::anchorPosition() const
{
    return m_plainView ? m_plainView->anchorPosition() : cursor().anchor();
}

TextPosition RichEdit::selStart() const
{
    return qMin(caretPosition(), anchorPosition());
}

TextPosition RichEdit::selLength() const
{
    return qAbs(caretPosition() - anchorPosition());
}

// Sets caret and anchor, each clamped to the range from 0 to the text's length. In the rich view
// the anchor must go first: the first setPosition moves both ends, and the second moves just the
// caret.
void RichEdit::setCaret(TextPosition position, TextPosition anchor)
{
    const TextPosition last = m_model->length();
    if (m_plainView) {
        m_plainView->setCaret(qBound<TextPosition>(0, position, last), qBound<TextPosition>(0, anchor, last));
        return;
    }
    QTextCursor c(doc());
    c.setPosition(clampToInt(qBound<TextPosition>(0, anchor, last)));
    c.setPosition(clampToInt(qBound<TextPosition>(0, position, last)), QTextCursor::KeepAnchor);
    setCursor(c);
}

void RichEdit::setSelection(TextPosition start, TextPosition length)
{
    // Start 5 and length 3 leave the anchor at 5 and the caret at 8.
    setCaret(start + length, start);
}

QString RichEdit::selText() const
{
    return m_model->text(selStart(), selLength());
}

void RichEdit::setSelText(const QString &text)
{
    // A read-only document takes no text, from the user or the program.
    if (m_readOnly)
        return;
    if (m_plainView) {
        // One step of the buffer's history: typing after it starts another.
        const QString plain = PlainText::withLineFeeds(text, false);
        // Read before the edit, which can move the caret. The new caret goes by the size of the
        // converted text, as changed line ends can alter its length.
        const TextPosition start = selStart();
        m_model->replace(start, selLength(), plain);
        m_plainView->setCaret(start + plain.size(), start + plain.size());
        m_plainView->ensureCaretVisible();
        return;
    }
    QTextCursor c = cursor();
    // insertText replaces the selection, and the end marker must go in before the block closes to
    // belong to the same undo step.
    c.beginEditBlock();
    c.insertText(text);
    closeUndoStep(c);
    c.endEditBlock();
    setCursor(c);
    m_richView->ensureCursorVisible();
}

namespace {

// Undoes and redoes nothing; it only stands between two edits in the history.
class UndoStepEnd : public QAbstractUndoItem {
public:
    void undo() override {}
    void redo() override {}
};

} // namespace

void RichEdit::closeUndoStep(QTextCursor &cursor)
{
    // Qt's document merges text typed right after an edit block into the
    // block's last insertion, so that one Undo would take both away. An item
    // of no effect at the end of the block stops that: the block ends on
    // something that nothing typed can be merged into.
    cursor.document()->appendUndoItem(new UndoStepEnd);
}

// Runs the edits on a copy of the rich view's cursor with signals muted, then makes that cursor
// the view's. With manyEdits the contentsChange handler set up in takeDocument skips its work for
// each edit, and the lines are counted afresh once at the end.
void RichEdit::editQuietly(const std::function<void(QTextCursor &)> &edits, bool manyEdits)
{
    SilentEdit silent(*m_model);
    QTextCursor c = cursor();
    m_manyEdits = manyEdits;
    edits(c);
    m_manyEdits = false;
    if (manyEdits)
        recountLines();
    setCursor(c);
    m_richView->ensureCursorVisible();
}

// The ranges must be in rising order without overlap, with positions as they were before the first
// replacement. The caret ends up behind the last replacement.
void RichEdit::replaceEach(const std::vector<Range> &ranges, const QString &text)
{
    if (ranges.empty())
        return;
    if (m_plainView) {
        SilentEdit silent(*m_model);
        TextBuffer &buffer = *m_model->buffer();
        const qint64 before = buffer.length();
        std::vector<std::pair<qint64, qint64>> spans;
        spans.reserve(ranges.size());
        for (const Range &r : ranges)
            spans.emplace_back(r.start, r.length);
        buffer.replaceEach(spans, PlainText::withLineFeeds(text, false));
        // Ranges 2 to 5 and 10 to 13 replaced by 5 characters each make the text 4 longer, so the
        // caret goes to 13 + 4 = 17.
        const qint64 end = ranges.back().start + ranges.back().length + (buffer.length() - before);
        m_plainView->setCaret(end, end);
        m_plainView->ensureCaretVisible();
        return;
    }
    editQuietly(
        [&](QTextCursor &c) {
            // delta is how far earlier replacements have moved what follows: in the same example
            // the second range is selected from 12 to 15.
            const TextPosition shift = text.size();
            TextPosition delta = 0;
            for (const Range &r : ranges) {
                c.setPosition(clampToInt(r.start + delta));
                c.setPosition(clampToInt(r.start + delta + r.length), QTextCursor::KeepAnchor);
                c.beginEditBlock();
                c.insertText(text);
                c.endEditBlock();
                delta += shift - r.length;
            }
        },
        ranges.size() > 1);
}

void RichEdit::notifyChanged()
{
    // Set first, so that a slot connected to changed already finds the document modified.
    m_model->setModified(true);
    Q_EMIT changed();
}

void RichEdit::notifySelectionChanged()
{
    Q_EMIT selectionChanged();
}

// The display line holding position pos, and where that line starts.
namespace {
// How long a caret move may spend counting lines before the panel waits for
// the counting done in idle time.
constexpr int CaretCountBudget = 8;
} // namespace

// Gives nothing when the lines above could not be counted in the time allowed; lineStart is then
// left untouched. It may be null when the start is not wanted.
std::optional<qint64> RichEdit::displayLineAt(TextPosition pos, TextPosition *lineStart) const
{
    if (m_plainView) {
        const std::optional<PlainView::ScreenPlace> place = m_plainView->screenPlace(pos);
        if (!place)
            return std::nullopt;
        if (lineStart)
            *lineStart = place->screenLineStart;
        return place->screenLine;
    }
    const QTextDocument &doc = *this->doc();
    const QTextBlock block = doc.findBlock(clampToInt(pos));
    const std::optional<qint64> above = m_lines->linesBefore(block, CaretCountBudget);
    if (!above)
        return std::nullopt;
    qint64 line = *above;
    TextPosition start = block.position();
    if (QTextLayout *layout = laidOut(doc, block)) {
        // With 12 lines above and the position in the third wrapped line of its block, line
        // becomes 12 + 2 = 14. Without a layout the block's first line stands for the position.
        const QTextLine tl = layout->lineForTextPosition(clampToInt(pos - block.position()));
        if (tl.isValid()) {
            line += tl.lineNumber();
            start = block.position() + tl.textStart();
        }
    }
    if (lineStart)
        *lineStart = start;
    return line;
}

QRect RichEdit::characterRect(TextPosition position) const
{
    const TextPosition last = m_model->length();
    if (m_plainView) {
        // As the rich view gives it: the caret's place before the character.
        QRect r = m_plainView->characterRect(qBound<TextPosition>(0, position, last));
        r.setWidth(1);
        return r;
    }
    QTextCursor c(doc());
    c.setPosition(clampToInt(qBound<TextPosition>(0, position, last)));
    return m_richView->cursorRect(c);
}

QRect RichEdit::characterScreenRect(TextPosition position) const
{
    const QRect r = characterRect(position);
    const QWidget *area = scrollArea()->viewport();
    // characterRect answers in viewport coordinates, so the viewport does the mapping.
    return QRect(area->mapToGlobal(r.topLeft()), r.size());
}

// Returns nothing until the line counts reach the places asked for, and notes in m_caretPending
// that an answer is owed; linesCounted then tells the owner to ask again. The width check comes
// first, as a changed width makes the old counts useless.
std::optional<RichEdit::CaretPlace> RichEdit::caretPlace() const
{
    if (m_richView)
        const_cast<RichEdit *>(this)->checkLineWidth();
    const TextPosition caret = caretPosition();
    const TextPosition selEnd = qMax(caret, anchorPosition());
    TextPosition caretLineStart = 0;
    const std::optional<qint64> line = displayLineAt(selEnd, nullptr);
    if (!line || !displayLineAt(caret, &caretLineStart)) {
        m_caretPending = true;
        if (m_richView)
            const_cast<QTimer &>(m_lineFiller).start();
        return std::nullopt;
    }
    m_caretPending = false;
    return CaretPlace{*line, selEnd - caretLineStart};
}

// --- editing operations -----------------------------------------------------

void RichEdit::undo()
{
    if (m_plainView)
        m_plainView->undo();
    else
        m_richView->undo();
}

void RichEdit::redo()
{
    if (m_plainView)
        m_plainView->redo();
    else
        m_richView->redo();
}

void RichEdit::cut()
{
    if (!m_plainView)
        return m_richView->cut();
    if (m_readOnly || selLength() == 0)
        return;
    // The copy has to come first, while the text is still there and selected.
    copy();
    deleteSelection();
}

void RichEdit::copy()
{
    if (!m_plainView)
        return m_richView->copy();
    // An empty selection leaves the clipboard as it is.
    if (selLength() == 0)
        return;
    QGuiApplication::clipboard()->setMimeData(Clipboard::mimeData(selText(), m_font));
}

void RichEdit::paste()
{
    if (!m_plainView)
        return m_richView->paste();
    if (const QMimeData *content = QGuiApplication::clipboard()->mimeData())
        pasteInto(*content);
}

namespace {
// A plain text longer than this takes pasted content as text alone: moving
// it into Qt's document to keep the formatting would take longer than a
// user waits for a paste (about a second).
constexpr qint64 FormattedLimit = 2'000'000;
} // namespace

// Takes content into a plain document in one of three ways: as text if it has no formatting, as
// text with a note if the document is longer than FormattedLimit, and otherwise by making the
// document a formatted one first. The plain view must be in use on entry, as paste and the drop
// hook see to.
void RichEdit::pasteInto(const QMimeData &content)
{
    if (m_readOnly)
        return;
    if (!Clipboard::hasFormatting(content)) {
        QString text = content.text();
        if (!text.isEmpty())
            m_plainView->insertText(PlainText::withLineFeeds(text, false));
        m_plainView->ensureCaretVisible();
        return;
    }
    if (m_model->length() > FormattedLimit) {
        const QString text = Clipboard::textOf(content);
        if (!text.isEmpty())
            m_plainView->insertText(PlainText::withLineFeeds(text, false));
        m_plainView->ensureCaretVisible();
        Q_EMIT note(Texts::PastedTextOnly);
        return;
    }
    // The text moves into Qt's document, which keeps what the content
    // brings; the selection goes with it.
    const TextPosition caret = caretPosition();
    // Both ends are saved before the views are switched, as takeDocument puts the caret back to
    // the start.
    const TextPosition anchor = anchorPosition();
    {
        SilentEdit silent(*m_model);
        m_model->makeFormatted();
        setCaret(caret, anchor);
    }
    QTextCursor c = cursor();
    if (!Clipboard::insert(c, content))
        return;
    setCursor(c);
    m_richView->ensureCursorVisible();
}

void RichEdit::deleteSelection()
{
    if (m_readOnly || selLength() == 0)
        return;
    if (m_plainView) {
        // Kept beforehand, since the replacement can move the caret that selStart reads.
        const TextPosition start = selStart();
        m_model->replace(start, selLength(), QString());
        m_plainView->setCaret(start, start);
        return;
    }
    QTextCursor c = cursor();
    c.removeSelectedText();
    setCursor(c);
}

void RichEdit::selectAll()
{
    if (m_plainView)
        m_plainView->setCaret(m_model->length(), 0);
    else
        m_richView->selectAll();
}

// --- options --------------------------------------------------------------------

void RichEdit::setWordWrap(bool on)
{
    // Stored first, because applyOptions and recountLines both read it.
    m_wordWrap = on;
    applyOptions();
    recountLines();
}

void RichEdit::setReadOnly(bool on)
{
    // The flag guards the edit operations here, and applyOptions passes it on to the view.
    m_readOnly = on;
    applyOptions();
}

void RichEdit::setEditorFont(const QFont &font)
{
    m_font = font;
    // Stays open to the end of the function, so that caret signals raised by the new font are
    // muted as well. The lines are counted again because a font changes where they wrap.
    SilentEdit silent(*m_model);
    m_model->setDefaultFont(font);
    applyOptions();
    recountLines();
}

void RichEdit::setColor(const QColor &color)
{
    // Colours both the text area and the selection bar, which applyOptions fills through the
    // Window role.
    m_color = color;
    applyOptions();
}

void RichEdit::setTextColor(const QColor &color)
{
    // An invalid colour stands for the application's own text colour, as applyOptions resolves it.
    m_textColor = color;
    applyOptions();
}
