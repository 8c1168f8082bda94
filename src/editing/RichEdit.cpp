#include "editing/RichEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QAbstractUndoItem>
#include <QApplication>
#include <algorithm>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>

#include "document/LinePieces.h"
#include "editing/Clipboard.h"
#include "editing/DisplayLines.h"
#include "editing/FindReplace.h"
#include "editing/PlainImages.h"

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
template <class Base>
class WordDragView : public Base {
public:
    explicit WordDragView(QWidget *parent) : Base(parent)
    {
        this->setViewportMargins(SelectionBarWidth, 0, 0, 0);
        this->setAutoFillBackground(true);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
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
        QTextCursor c = this->textCursor();
        if (this->isReadOnly() || !Clipboard::insert(c, *source))
            return;
        this->setTextCursor(c);
        this->ensureCursorVisible();
    }

private:
    int m_dragAnchor = -1;
};

// The plain view keeps the pieces of a very long line (LinePieces) out of
// sight: a soft separator is no character, so the caret never stops on it,
// Backspace and Delete never remove it alone, Enter and paste start real
// lines, and copies leave it out.
class PlainView : public WordDragView<QPlainTextEdit> {
public:
    using WordDragView<QPlainTextEdit>::WordDragView;

protected:
    const LinePieces *pieces() const
    {
        const LinePieces *p = LinePieces::find(*document());
        return p && p->hasPieces() ? p : nullptr;
    }

    void keyPressEvent(QKeyEvent *e) override
    {
        const LinePieces *p = pieces();
        if (!p)
            return WordDragView::keyPressEvent(e);
        QTextCursor c = textCursor();
        const bool editable = !isReadOnly();
        const int key = e->key();
        if (editable && (key == Qt::Key_Return || key == Qt::Key_Enter) && !(e->modifiers() & Qt::ShiftModifier)) {
            LinePieces::insert(c, u"\n");
            setTextCursor(c);
            ensureCursorVisible();
            return;
        }
        if (editable && key == Qt::Key_Backspace && !c.hasSelection()) {
            // Step back over soft separators to the character before them.
            while (c.atBlockStart() && LinePieces::isContinuation(c.block()))
                c.setPosition(c.position() - 1);
            setTextCursor(c);
        } else if (editable && key == Qt::Key_Delete && !c.hasSelection()) {
            while (c.atBlockEnd() && c.block().next().isValid() && LinePieces::isContinuation(c.block().next()))
                c.setPosition(c.position() + 1);
            setTextCursor(c);
        }
        const bool sideways = key == Qt::Key_Left || key == Qt::Key_Right;
        const int before = p->toText(c.position());
        WordDragView::keyPressEvent(e);
        // A step across a soft separator moved the caret nowhere in the
        // text: take the step once more.
        for (int i = 0; sideways && i < 4; ++i) {
            const int now = textCursor().position();
            if (now == c.position() || p->toText(now) != before)
                break;
            c = textCursor();
            WordDragView::keyPressEvent(e);
        }
    }

    // Plain text alone is pasted through LinePieces, so that a long line
    // is cut into pieces and a line break never takes a piece's mark; rich
    // content goes to the clipboard's own insertion.
    void insertFromMimeData(const QMimeData *source) override
    {
        const bool richer = source->hasHtml() || source->hasImage()
            || std::any_of(Clipboard::rtfFormats().cbegin(), Clipboard::rtfFormats().cend(),
                           [source](const QString &f) { return source->hasFormat(f); });
        if (isReadOnly() || !source->hasText() || richer)
            return WordDragView::insertFromMimeData(source);
        QTextCursor c = textCursor();
        LinePieces::insert(c, source->text());
        setTextCursor(c);
        ensureCursorVisible();
    }

    // A copy from a document with pieces holds the lines joined (as plain
    // text only).
    QMimeData *createMimeDataFromSelection() const override
    {
        if (!pieces())
            return WordDragView::createMimeDataFromSelection();
        const QTextCursor c = textCursor();
        auto *data = new QMimeData;
        data->setText(LinePieces::of(*document()).text(c.selectionStart(), c.selectionEnd()));
        return data;
    }
};
using RichView = WordDragView<QTextEdit>;

// Calls f with whichever of the two views is alive.
template <class Plain, class Rich, class F>
decltype(auto) onView(Plain *plain, Rich *rich, F &&f)
{
    if (plain)
        return f(plain);
    return f(rich);
}

} // namespace

RichEdit::RichEdit(QWidget *parent)
    : QWidget(parent), m_model(new Document(this)), m_lines(std::make_unique<DisplayLines>(nullptr)), m_images(new PlainImages(this))
{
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

RichEdit::~RichEdit() = default;

QWidget *RichEdit::view() const
{
    return onView(m_plainView, m_richView, [](auto *v) -> QWidget * { return v; });
}

QAbstractScrollArea *RichEdit::scrollArea() const
{
    return onView(m_plainView, m_richView, [](auto *v) -> QAbstractScrollArea * { return v; });
}

void RichEdit::adoptDocument(QTextDocument *doc, bool rich)
{
    m_model->adopt(doc, rich);
}

void RichEdit::takeDocument()
{
    showDocument(m_model->isRich());
    connect(doc(), &QTextDocument::contentsChange, this, [this](int pos, int removed, int added) {
        // Many edits at once recount the lines once, afterwards.
        if (!m_manyEdits)
            m_lines->contentsChanged(pos, removed, added);
    });
    recountLines();
    QTextCursor c(doc());
    c.movePosition(QTextCursor::Start);
    setCursor(c);
    onView(m_plainView, m_richView, [](auto *v) { v->ensureCursorVisible(); });
}

void RichEdit::showDocument(bool rich)
{
    const bool hadFocus = view() && view()->hasFocus();
    QWidget *oldView = view();
    if (rich && !m_richView) {
        m_richView = new RichView(this);
        m_richView->setAcceptRichText(true);
        m_plainView = nullptr;
    } else if (!rich && !m_plainView) {
        m_plainView = new PlainView(this);
        m_richView = nullptr;
    }
    QWidget *newView = view();
    if (newView != oldView) {
        layout()->addWidget(newView);
        setFocusProxy(newView);
        // The owner decides what the context menu is.
        newView->setContextMenuPolicy(Qt::CustomContextMenu);
        onView(m_plainView, m_richView, [this](auto *v) {
            v->setTabChangesFocus(true);
            v->installEventFilter(this);
            v->setUndoRedoEnabled(true);
            connect(v, &std::remove_pointer_t<decltype(v)>::cursorPositionChanged, this, &RichEdit::onCursorMoved);
            connect(v, &std::remove_pointer_t<decltype(v)>::selectionChanged, this, &RichEdit::onCursorMoved);
            connect(v, &QWidget::customContextMenuRequested, this, [this, v](const QPoint &p) {
                Q_EMIT customContextMenuRequested(mapFromGlobal(v->viewport()->mapToGlobal(p)));
            });
        });
        if (oldView) {
            oldView->hide();
            oldView->deleteLater();
            // The old view must let go of the document before it is deleted.
            if (auto *p = qobject_cast<QPlainTextEdit *>(oldView))
                p->setDocument(newDocument(false, p));
            else if (auto *r = qobject_cast<QTextEdit *>(oldView))
                r->setDocument(new QTextDocument(r));
        }
    }
    if (m_plainView) {
        if (!qobject_cast<QPlainTextDocumentLayout *>(doc()->documentLayout()))
            doc()->setDocumentLayout(new QPlainTextDocumentLayout(doc()));
        m_images->attach(*doc());
        m_plainView->setDocument(doc());
    } else {
        m_richView->setDocument(doc());
    }
    applyOptions();
    newView->show();
    if (hadFocus)
        newView->setFocus();
}

void RichEdit::recountLines()
{
    m_lines->reset(doc(), m_wordWrap);
    m_lines->setMeasure(QFont(), 0);
    m_lineWidth = -1;
    m_lineFiller.start();
}

void RichEdit::checkLineWidth()
{
    // Wrapped line counts hold for one width of the text area only.
    const int width = scrollArea() ? scrollArea()->viewport()->width() : 0;
    if (width != m_lineWidth) {
        m_lineWidth = width;
        m_lines->reset(doc(), m_wordWrap);
        auto *plain = qobject_cast<QPlainTextDocumentLayout *>(doc()->documentLayout());
        // Short paragraphs of a plain document are measured, not laid out;
        // the plain layout wraps at the width of the text area.
        m_lines->setMeasure(doc()->defaultFont(),
                            plain && m_wordWrap ? width - 2 * doc()->documentMargin() : 0);
        m_lineFiller.start();
    }
}

void RichEdit::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_wordWrap)
        m_lineWidth = -2; // checked again at the next query
}

void RichEdit::applyOptions()
{
    onView(m_plainView, m_richView, [this](auto *v) {
        using View = std::remove_pointer_t<decltype(v)>;
        v->setLineWrapMode(m_wordWrap ? View::WidgetWidth : View::NoWrap);
        v->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        v->setHorizontalScrollBarPolicy(m_wordWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn);
        v->setReadOnly(m_readOnly);
        if (m_readOnly)
            v->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        v->setFont(m_font);
        QPalette pal = v->palette();
        pal.setColor(QPalette::Base, m_color);
        pal.setColor(QPalette::Window, m_color); // the selection bar
        const QColor text = m_textColor.isValid() ? m_textColor : QApplication::palette().color(QPalette::Text);
        pal.setColor(QPalette::Active, QPalette::Text, text);
        pal.setColor(QPalette::Inactive, QPalette::Text, text);
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     pal.color(QPalette::Active, QPalette::HighlightedText));
        v->setPalette(pal);
    });
}

// --- content ----------------------------------------------------------------

const LinePieces *RichEdit::pieces() const
{
    const LinePieces *p = m_plainView ? LinePieces::find(*doc()) : nullptr;
    return p && p->hasPieces() ? p : nullptr;
}

int RichEdit::toText(int docPosition) const
{
    const LinePieces *p = pieces();
    return p ? p->toText(docPosition) : docPosition;
}

int RichEdit::toDocument(int textPosition) const
{
    const LinePieces *p = pieces();
    return p ? p->toDocument(textPosition) : textPosition;
}

void RichEdit::setPlainText(const QString &text)
{
    m_model->setPlainText(text);
}

void RichEdit::loadPlainText(const std::function<bool(QString &)> &nextPiece)
{
    m_model->loadPlainText(nextPiece);
}

void RichEdit::onFirstPartIn()
{
    // Paint the first screen now; the rest is taken in behind it.
    if (isVisible()) {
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

void RichEdit::clearText()
{
    if (m_readOnly)
        return;
    {
        SilentEdit silent(*m_model);
        QTextCursor c(doc());
        c.select(QTextCursor::Document);
        c.removeSelectedText();
        setCursor(c);
    }
    m_model->setModified(false);
    Q_EMIT selectionChanged();
}

// --- update bracket ---------------------------------------------------------

void RichEdit::beginUpdate()
{
    if (m_updateDepth++ == 0 && isVisible())
        setUpdatesEnabled(false);
}

void RichEdit::endUpdate()
{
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
            selectLineAt(mouse->position().toPoint().y() - scrollArea()->viewport()->y());
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && watched == view()) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RichEdit::selectLineAt(int viewportY)
{
    QTextCursor c = onView(m_plainView, m_richView,
                           [viewportY](auto *v) { return v->cursorForPosition(QPoint(0, viewportY)); });
    c.movePosition(QTextCursor::StartOfLine);
    c.movePosition(QTextCursor::EndOfLine, QTextCursor::KeepAnchor);
    if (c.atBlockEnd())
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    setCursor(c);
    if (QWidget *v = view())
        v->setFocus();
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
    return onView(m_plainView, m_richView, [](auto *v) { return v->textCursor(); });
}

void RichEdit::setCursor(const QTextCursor &c)
{
    onView(m_plainView, m_richView, [&c](auto *v) { v->setTextCursor(c); });
}

int RichEdit::caretPosition() const
{
    return toText(cursor().position());
}

int RichEdit::anchorPosition() const
{
    return toText(cursor().anchor());
}

int RichEdit::selStart() const
{
    return toText(cursor().selectionStart());
}

int RichEdit::selLength() const
{
    const QTextCursor c = cursor();
    return toText(c.selectionEnd()) - toText(c.selectionStart());
}

void RichEdit::setCaret(int position, int anchor)
{
    QTextCursor c(doc());
    const int last = qMax(0, doc()->characterCount() - 1);
    c.setPosition(qBound(0, toDocument(anchor), last));
    c.setPosition(qBound(0, toDocument(position), last), QTextCursor::KeepAnchor);
    setCursor(c);
}

void RichEdit::setSelection(int start, int length)
{
    setCaret(start + length, start);
}

QString RichEdit::selText() const
{
    if (const LinePieces *p = pieces()) {
        const QTextCursor c = cursor();
        return p->text(c.selectionStart(), c.selectionEnd());
    }
    QString s = cursor().selectedText();
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return s;
}

void RichEdit::setSelText(const QString &text)
{
    // A read-only document takes no text, from the user or the program.
    if (m_readOnly)
        return;
    QTextCursor c = cursor();
    c.beginEditBlock();
    if (m_plainView)
        LinePieces::insert(c, text);
    else
        c.insertText(text);
    closeUndoStep(c);
    c.endEditBlock();
    setCursor(c);
    onView(m_plainView, m_richView, [](auto *v) { v->ensureCursorVisible(); });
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

namespace {

// Stands in for the plain layout while many edits are made at once: it lays
// out nothing, so each edit costs only the change of the text.
class IdleLayout : public QAbstractTextDocumentLayout {
public:
    using QAbstractTextDocumentLayout::QAbstractTextDocumentLayout;
    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return QSizeF(); }
    QRectF frameBoundingRect(QTextFrame *) const override { return QRectF(); }
    QRectF blockBoundingRect(const QTextBlock &) const override { return QRectF(); }

protected:
    void documentChanged(int, int, int) override {}
};

} // namespace

void RichEdit::editQuietly(const std::function<void(QTextCursor &)> &edits, bool manyEdits)
{
    SilentEdit silent(*m_model);
    QTextDocument *const text = doc();
    QTextCursor c = cursor();
    const bool relayout = manyEdits && m_plainView;
    if (relayout) {
        // The view lets go of the document while its layout is away.
        m_plainView->setDocument(newDocument(false, m_plainView));
        text->setDocumentLayout(new IdleLayout(text));
    }
    m_manyEdits = manyEdits;
    edits(c);
    m_manyEdits = false;
    if (relayout) {
        QTextDocument *placeholder = m_plainView->document();
        text->setDocumentLayout(new QPlainTextDocumentLayout(text));
        m_images->attach(*text);
        m_plainView->setDocument(text);
        delete placeholder;
        applyOptions();
    }
    if (manyEdits)
        recountLines();
    setCursor(c);
    onView(m_plainView, m_richView, [](auto *v) { v->ensureCursorVisible(); });
}

void RichEdit::replaceEach(const std::vector<Range> &ranges, const QString &text)
{
    if (ranges.empty())
        return;
    editQuietly(
        [&](QTextCursor &c) {
            const int shift = int(text.size());
            int delta = 0;
            for (const Range &r : ranges) {
                c.setPosition(toDocument(r.start + delta));
                c.setPosition(toDocument(r.start + delta + r.length), QTextCursor::KeepAnchor);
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

std::optional<int> RichEdit::displayLineAt(int pos, int *lineStart) const
{
    const QTextDocument &doc = *this->doc();
    const QTextBlock block = doc.findBlock(pos);
    const std::optional<qint64> above = m_lines->linesBefore(block, CaretCountBudget);
    if (!above)
        return std::nullopt;
    int line = int(*above);
    int start = block.position();
    if (QTextLayout *layout = laidOut(doc, block)) {
        const QTextLine tl = layout->lineForTextPosition(pos - block.position());
        if (tl.isValid()) {
            line += tl.lineNumber();
            start = block.position() + tl.textStart();
        }
    }
    if (lineStart)
        *lineStart = start;
    return line;
}

QRect RichEdit::characterRect(int position) const
{
    QTextCursor c(doc());
    c.setPosition(qBound(0, toDocument(position), qMax(0, doc()->characterCount() - 1)));
    return onView(m_plainView, m_richView, [&c](auto *v) { return v->cursorRect(c); });
}

QRect RichEdit::characterScreenRect(int position) const
{
    const QRect r = characterRect(position);
    const QWidget *area = scrollArea()->viewport();
    return QRect(area->mapToGlobal(r.topLeft()), r.size());
}

std::optional<RichEdit::CaretPlace> RichEdit::caretPlace() const
{
    const_cast<RichEdit *>(this)->checkLineWidth();
    const QTextCursor c = cursor();
    const int selEnd = qMax(c.position(), c.anchor());
    int caretLineStart = 0;
    const std::optional<int> line = displayLineAt(selEnd, nullptr);
    if (!line || !displayLineAt(c.position(), &caretLineStart)) {
        m_caretPending = true;
        const_cast<QTimer &>(m_lineFiller).start();
        return std::nullopt;
    }
    m_caretPending = false;
    return CaretPlace{*line, toText(selEnd) - toText(caretLineStart)};
}

// --- editing operations -----------------------------------------------------

void RichEdit::undo()
{
    onView(m_plainView, m_richView, [](auto *v) { v->undo(); });
}

void RichEdit::redo()
{
    onView(m_plainView, m_richView, [](auto *v) { v->redo(); });
}

void RichEdit::cut()
{
    onView(m_plainView, m_richView, [](auto *v) { v->cut(); });
}

void RichEdit::copy()
{
    onView(m_plainView, m_richView, [](auto *v) { v->copy(); });
}

void RichEdit::paste()
{
    onView(m_plainView, m_richView, [](auto *v) { v->paste(); });
}

void RichEdit::deleteSelection()
{
    if (m_readOnly)
        return;
    QTextCursor c = cursor();
    if (!c.hasSelection())
        return;
    c.removeSelectedText();
    setCursor(c);
}

void RichEdit::selectAll()
{
    onView(m_plainView, m_richView, [](auto *v) { v->selectAll(); });
}

// --- options --------------------------------------------------------------------

void RichEdit::setWordWrap(bool on)
{
    m_wordWrap = on;
    applyOptions();
    recountLines();
}

void RichEdit::setReadOnly(bool on)
{
    m_readOnly = on;
    applyOptions();
}

void RichEdit::setEditorFont(const QFont &font)
{
    m_font = font;
    SilentEdit silent(*m_model);
    m_model->setDefaultFont(font);
    applyOptions();
    recountLines();
}

void RichEdit::setColor(const QColor &color)
{
    m_color = color;
    applyOptions();
}

void RichEdit::setTextColor(const QColor &color)
{
    m_textColor = color;
    applyOptions();
}
