#include "document/Document.h"

#include "document/LinePieces.h"

#include <QPlainTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

Document::Document(QObject *parent) : QObject(parent)
{
    m_doc = newTextDocument(false, this);
    connect(m_doc, &QTextDocument::contentsChanged, this, &Document::onContentsChanged);
}

Document::~Document() = default;

namespace {

// A document's pictures are the ones given to it (read from its file or
// pasted with their data): it never reads a file or the network for one.
class SealedTextDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        (void)type;
        (void)name;
        return QVariant();
    }
};

} // namespace

QTextDocument *Document::newTextDocument(bool rich, QObject *parent)
{
    auto *doc = new SealedTextDocument(parent);
    if (!rich) {
        doc->setDocumentLayout(new QPlainTextDocumentLayout(doc));
        // Very long lines are held in pieces (see LinePieces).
        LinePieces::of(*doc);
    }
    doc->setUndoRedoEnabled(true);
    return doc;
}

QString Document::text() const
{
    if (const LinePieces *pieces = LinePieces::find(*m_doc); pieces && pieces->hasPieces())
        return pieces->text();
    QString raw = m_doc->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

bool Document::isEmpty() const
{
    return m_doc->isEmpty();
}

qint64 Document::length() const
{
    const int last = qMax(0, m_doc->characterCount() - 1);
    if (const LinePieces *pieces = LinePieces::find(*m_doc); pieces && pieces->hasPieces())
        return pieces->toText(last);
    return last;
}

QString Document::text(qint64 position, qint64 count) const
{
    const qint64 size = length();
    const qint64 from = qBound<qint64>(0, position, size);
    const qint64 to = qBound<qint64>(from, from + qMax<qint64>(0, count), size);
    if (from == to)
        return QString();
    if (const LinePieces *pieces = LinePieces::find(*m_doc); pieces && pieces->hasPieces())
        return pieces->text(pieces->toDocument(int(from)), pieces->toDocument(int(to)));
    QTextCursor c(m_doc);
    c.setPosition(int(from));
    c.setPosition(int(to), QTextCursor::KeepAnchor);
    QString s = c.selectedText();
    // A cursor widens a range in a table to whole cells: take the raw text
    // then.
    if (s.size() != to - from)
        s = m_doc->toRawText().mid(from, to - from);
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return s;
}

void Document::adopt(QTextDocument *doc, bool rich)
{
    // The views let go of the old text in replaced(); only then may it go,
    // unless it is held for a cancelled load.
    std::unique_ptr<QTextDocument> old(m_doc);
    if (m_holding && !m_held.doc) {
        m_held = Held{m_doc, m_rich, m_plainFormat, m_readAsRich};
        old.release();
    }
    {
        SilentEdit silent(*this);
        old->disconnect(this);
        doc->setParent(this);
        m_doc = doc;
        m_rich = rich;
        m_doc->setDefaultFont(m_font);
        connect(m_doc, &QTextDocument::contentsChanged, this, &Document::onContentsChanged);
    }
    Q_EMIT replaced();
}

void Document::setPlainText(const QString &text)
{
    QTextDocument *doc = newTextDocument(false);
    if (!text.isEmpty()) {
        doc->setUndoRedoEnabled(false);
        QTextCursor c(doc);
        LinePieces::insert(c, text);
        doc->setUndoRedoEnabled(true);
    }
    adopt(doc, false);
}

void Document::loadPlainText(const std::function<bool(QString &)> &nextPiece)
{
    QTextDocument *doc = newTextDocument(false);
    doc->setUndoRedoEnabled(false);
    QString piece;
    if (nextPiece(piece)) {
        QTextCursor c(doc);
        LinePieces::insert(c, piece);
    }
    adopt(doc, false);
    if (!nextPiece(piece)) {
        m_doc->setUndoRedoEnabled(true);
        return;
    }
    // More is coming: a view may show the first part now; the rest is taken
    // in behind it (no events are handled meanwhile).
    Q_EMIT firstPartIn();
    SilentEdit silent(*this);
    QTextCursor end(m_doc);
    end.movePosition(QTextCursor::End);
    do
        LinePieces::insert(end, piece);
    while (nextPiece(piece));
    m_doc->setUndoRedoEnabled(true);
}

void Document::holdPrevious()
{
    keepNew();
    m_holding = true;
}

void Document::keepNew()
{
    m_holding = false;
    delete m_held.doc;
    m_held = Held{};
}

void Document::restorePrevious()
{
    m_holding = false;
    if (!m_held.doc)
        return;
    const Held held = m_held;
    m_held = Held{};
    held.doc->setParent(nullptr);
    adopt(held.doc, held.rich);
    m_plainFormat = held.plainFormat;
    m_readAsRich = held.readAsRich;
}

void Document::clear()
{
    {
        SilentEdit silent(*this);
        adopt(newTextDocument(false), false);
        m_readAsRich = false;
        m_plainFormat = PlainText::systemDefault();
        m_diskStamp = DiskFile::Stamp();
    }
    setModified(false);
}

void Document::setDefaultFont(const QFont &font)
{
    m_font = font;
    SilentEdit silent(*this);
    m_doc->setDefaultFont(font);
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
    if (m_silent > 0)
        return;
    setModified(true);
    Q_EMIT changed();
}
