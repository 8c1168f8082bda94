/*
 * Keeps a document's text in one of two holders, a TextBuffer or a QTextDocument, and answers
 * position-based reads and edits from whichever is set. Each change of holder goes through take(),
 * which wires the new one to onContentsChanged(), sets aside or deletes the old one, and raises
 * replaced(). Edits come back through that slot, which sets the modified flag and raises changed()
 * unless a SilentEdit is alive. A load that may be cancelled calls holdPrevious() first, then
 * keepNew() or restorePrevious().
 */
#include "document/model/Document.h"

#include "document/text/TextBuffer.h"

#include <QTextCursor>
#include <QTextDocument>

#include <memory>

Document::Document(QObject *parent) : QObject(parent)
{
    // Both holders are still null here, so take() raises no replaced().
    take(nullptr, new TextBuffer(this));
}

Document::~Document()
{
    // The text in use is a child of this object and goes with QObject's destructor; a held one is
    // deleted here.
    delete m_held.doc;
    delete m_held.buffer;
}

namespace {

// A document's pictures are the ones given to it (read from its file or
// pasted with their data): it never reads a file or the network for one.
class SealedTextDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    // Qt asks here only for a resource that was not added to the document, so an empty answer
    // leaves such a picture unloaded.
    QVariant loadResource(int type, const QUrl &name) override
    {
        (void)type;
        (void)name;
        return QVariant();
    }
};

} // namespace

QTextDocument *Document::newTextDocument(QObject *parent)
{
    auto *doc = new SealedTextDocument(parent);
    doc->setUndoRedoEnabled(true);
    return doc;
}

QString Document::text() const
{
    return text(0, length());
}

bool Document::isEmpty() const
{
    return m_buffer ? m_buffer->isEmpty() : m_doc->isEmpty();
}

qint64 Document::length() const
{
    if (m_buffer)
        return m_buffer->length();
    // Qt counts the final paragraph separator too: an empty document gives 1, so its length is 0.
    return qMax(0, m_doc->characterCount() - 1);
}

std::optional<qint64> Document::findPlain(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                                          const std::function<bool(const TextOccurrence &)> &accept,
                                          const BesideTest &beside) const
{
    if (!m_buffer)
        return std::nullopt;
    return m_buffer->find(position, needle, cs, accept, -1, beside);
}

std::optional<qint64> Document::findPlainBackward(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                                                  const std::function<bool(const TextOccurrence &)> &accept,
                                                  const BesideTest &beside) const
{
    if (!m_buffer)
        return std::nullopt;
    return m_buffer->findBackward(position, needle, cs, accept, beside);
}

QString Document::text(qint64 position, qint64 count) const
{
    const qint64 size = length();
    const qint64 from = qBound<qint64>(0, position, size);
    // With size 10, position 8 and count 5 give 8 to 10, two characters. A negative position
    // becomes 0 without shortening the count.
    const qint64 to = qBound<qint64>(from, from + qMax<qint64>(0, count), size);
    if (from == to)
        return QString();
    if (m_buffer)
        return m_buffer->text(from, to - from);
    QString s;
    if (from == 0 && to == size) {
        s = m_doc->toRawText();
    } else {
        QTextCursor c(m_doc);
        c.setPosition(clampToInt(from));
        c.setPosition(clampToInt(to), QTextCursor::KeepAnchor);
        s = c.selectedText();
        // A cursor widens a range in a table to whole cells: take the raw
        // text then.
        if (s.size() != to - from)
            s = m_doc->toRawText().mid(from, to - from);
    }
    // One character for one, so positions in the result still match those in the document.
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return s;
}

void Document::replace(qint64 position, qint64 count, const QString &text)
{
    const qint64 size = length();
    const qint64 from = qBound<qint64>(0, position, size);
    const qint64 to = qBound<qint64>(from, from + qMax<qint64>(0, count), size);
    if (m_buffer) {
        m_buffer->replace(from, to - from, text);
        return;
    }
    QTextCursor c(m_doc);
    c.setPosition(clampToInt(from));
    c.setPosition(clampToInt(to), QTextCursor::KeepAnchor);
    // The edit block joins the removal of the selection and the insertion into a single undo step.
    c.beginEditBlock();
    c.insertText(text);
    c.endEditBlock();
}

bool Document::canUndo() const
{
    return m_buffer ? m_buffer->canUndo() : m_doc->isUndoAvailable();
}

// Exactly one argument must be non-null; ownership passes to this object.
void Document::take(QTextDocument *doc, TextBuffer *buffer)
{
    // The views let go of the old text in replaced(); only then may it go,
    // unless it is held for a cancelled load.
    const bool hadText = m_doc || m_buffer;
    std::unique_ptr<QTextDocument> oldDoc(m_doc);
    std::unique_ptr<TextBuffer> oldBuffer(m_buffer);
    // Only the first text replaced while holding is kept. Later ones, such as a half-loaded text,
    // are deleted when this method ends.
    if (m_holding && !m_held.doc && !m_held.buffer) {
        m_held = Held{m_doc, m_buffer, m_plainFormat, m_readAsRich};
        oldDoc.release();
        oldBuffer.release();
    }
    {
        SilentEdit silent(*this);
        // A held text lives on, so its signals must no longer reach this object; restoring it
        // would otherwise connect it twice.
        if (QObject *old = m_doc ? static_cast<QObject *>(m_doc) : m_buffer)
            old->disconnect(this);
        m_doc = doc;
        m_buffer = buffer;
        if (m_doc) {
            m_doc->setParent(this);
            m_doc->setDefaultFont(m_font);
            connect(m_doc, &QTextDocument::contentsChanged, this, &Document::onContentsChanged);
        } else {
            m_buffer->setParent(this);
            connect(m_buffer, &TextBuffer::contentsChange, this, &Document::onContentsChanged);
        }
    }
    // The silent scope has ended, so an edit made by a listener counts as the user's unless the
    // caller holds its own SilentEdit.
    if (hadText)
        Q_EMIT replaced();
}

void Document::adopt(QTextDocument *doc)
{
    take(doc, nullptr);
}

void Document::adoptBuffer(TextBuffer *buffer)
{
    take(nullptr, buffer);
}

void Document::setPlainText(const QString &text)
{
    auto *buffer = new TextBuffer;
    // Uses the current plain format, so a caller that changes the format must do so first, as
    // clear() does.
    buffer->setText(text, m_plainFormat);
    adoptBuffer(buffer);
}

void Document::makeFormatted()
{
    if (m_doc)
        return;
    QTextDocument *doc = newTextDocument();
    // Filling with undo off keeps the initial text out of the history, so the user cannot undo
    // back to an empty document.
    doc->setUndoRedoEnabled(false);
    doc->setDefaultFont(m_font);
    doc->setPlainText(m_buffer->text());
    doc->setUndoRedoEnabled(true);
    SilentEdit silent(*this);
    adopt(doc);
}

void Document::holdPrevious()
{
    // Empties the slot of an earlier hold, since take() fills only an empty one.
    keepNew();
    m_holding = true;
}

void Document::keepNew()
{
    m_holding = false;
    delete m_held.doc;
    delete m_held.buffer;
    m_held = Held{};
}

void Document::restorePrevious()
{
    // Cleared before take(), so that the text being given up is deleted and not held in its turn.
    m_holding = false;
    if (!m_held.doc && !m_held.buffer)
        return;
    const Held held = m_held;
    m_held = Held{};
    if (held.doc)
        held.doc->setParent(nullptr);
    if (held.buffer)
        held.buffer->setParent(nullptr);
    take(held.doc, held.buffer);
    m_plainFormat = held.plainFormat;
    m_readAsRich = held.readAsRich;
}

void Document::clear()
{
    {
        SilentEdit silent(*this);
        m_readAsRich = false;
        m_plainFormat = PlainText::systemDefault();
        m_diskStamp = DiskFile::Stamp();
        setPlainText(QString());
    }
    // Silence only stops onContentsChanged(); the flag is reset here explicitly, and
    // modifiedChanged() is raised if it was set.
    setModified(false);
}

void Document::setDefaultFont(const QFont &font)
{
    // Remembered for a plain text too: makeFormatted() and take() give it to a rich document
    // later.
    m_font = font;
    if (m_doc) {
        SilentEdit silent(*this);
        m_doc->setDefaultFont(font);
    }
}

void Document::setModified(bool modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    Q_EMIT modifiedChanged(modified);
}

void Document::onContentsChanged()
{
    // Changes made while silent are dropped, not reported later. The count allows guards to nest,
    // as in makeFormatted() around take().
    if (m_silent > 0)
        return;
    setModified(true);
    Q_EMIT changed();
}
