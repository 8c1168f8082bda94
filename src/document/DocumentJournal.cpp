/*
 * Turns a document's change signals into journal writes. A plain text's first change after
 * settling begins a journal from the base settle() noted, and later changes are appended as edits;
 * with no usable base the journal begins from the whole text. A rich text's changes start a timer,
 * and the snapshot then written becomes the journal or takes its place. The journal file and the
 * text it describes are kept as a pair: a plain change in another text begins the journal anew,
 * and drop() ends both.
 */
#include "document/DocumentJournal.h"

#include "document/Document.h"
#include "document/DocumentText.h"
#include "document/RichSnapshot.h"
#include "document/Rtf.h"
#include "document/TextBuffer.h"

#include <QFileInfo>
#include <QTextDocument>
#include <QtEndian>

namespace {

// Low byte first whatever the machine, the order in which EditJournal reads a base text: "A"
// (0x0041) becomes the bytes 41 00.
QByteArray utf16(const QString &text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char *p = bytes.data();
    for (QChar c : text) {
        qToLittleEndian(c.unicode(), p);
        p += 2;
    }
    return bytes;
}

QString absoluteName(const QString &name)
{
    // A relative name would mean another file once read from another working directory; an
    // untitled name is no path and stays as it is.
    return DocumentText::isUntitled(name) ? name : QFileInfo(name).absoluteFilePath();
}

} // namespace

DocumentJournal::DocumentJournal(Document &document, const QString &folder, QObject *parent)
    : QObject(parent), m_doc(document), m_folder(folder)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(FlushDelayMs);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] {
        if (m_file)
            m_file->flush();
    });
    m_snapshotTimer.setSingleShot(true);
    m_snapshotTimer.setInterval(SnapshotDelayMs);
    connect(&m_snapshotTimer, &QTimer::timeout, this, &DocumentJournal::writeSnapshot);
    connect(&m_doc, &Document::replaced, this, &DocumentJournal::attach);
    connect(&m_doc, &Document::settled, this, &DocumentJournal::settle);
    attach();
    settle();
}

DocumentJournal::~DocumentJournal()
{
    drop();
}

QString DocumentJournal::path() const
{
    return m_file ? m_file->path() : QString();
}

void DocumentJournal::attach()
{
    disconnect(m_textConnection);
    disconnect(m_resetConnection);
    m_richSnapshot.reset();
    if (TextBuffer *buffer = m_doc.buffer()) {
        m_textConnection = connect(buffer, &TextBuffer::contentsChange, this, &DocumentJournal::plainChange);
        // A text filled anew is no longer the one the base describes.
        m_resetConnection = connect(buffer, &TextBuffer::reset, this, [this, buffer] {
            if (m_baseText == buffer)
                m_base.reset();
        });
    } else {
        m_textConnection =
            connect(&m_doc.textDocument(), &QTextDocument::contentsChanged, this, &DocumentJournal::richChange);
        m_richSnapshot = std::make_unique<RichSnapshot>(m_doc.textDocument());
    }
}

void DocumentJournal::settle()
{
    // The old journal goes before the new base is noted. This also clears m_fileText, so the next
    // change begins a new file.
    drop();
    m_base.reset();
    m_baseText = nullptr;
    TextBuffer *buffer = m_doc.buffer();
    if (!buffer)
        return; // a rich text is kept in snapshots: it needs no base
    EditJournal::Start start;
    start.fileName = absoluteName(m_doc.fileName());
    start.format = m_doc.plainFormat();
    start.readAsRich = m_doc.readAsRich();
    start.length = buffer->length();
    // With a valid stamp the journal can name the file and its version instead of holding the
    // text, whatever its length. Otherwise the text itself is the base, up to WholeTextLimit
    // units; beyond that no base is set and the first change tries wholeStart().
    if (!DocumentText::isUntitled(m_doc.fileName()) && m_doc.diskStamp().valid) {
        start.kind = EditJournal::Kind::OverFile;
        start.stamp = m_doc.diskStamp();
    } else if (start.length <= EditJournal::WholeTextLimit) {
        start.kind = EditJournal::Kind::OverText;
        start.base = utf16(buffer->text());
    } else {
        return;
    }
    m_base = start;
    m_baseText = buffer;
}

QByteArray DocumentJournal::wholeStart() const
{
    EditJournal::Start start;
    start.fileName = absoluteName(m_doc.fileName());
    start.format = m_doc.plainFormat();
    start.readAsRich = m_doc.readAsRich();
    if (TextBuffer *buffer = m_doc.buffer()) {
        start.length = buffer->length();
        if (start.length > EditJournal::WholeTextLimit)
            return QByteArray();
        start.kind = EditJournal::Kind::OverText;
        start.base = utf16(buffer->text());
    } else {
        start.kind = EditJournal::Kind::RichSnapshot;
        start.length = m_doc.length();
        start.base = m_richSnapshot ? m_richSnapshot->rtfNow() : Rtf::write(m_doc.textDocument());
    }
    return EditJournal::encodeStart(start);
}

// Puts `start` in the place of the present journal or begins a new one. After false no journal is
// left, whichever step failed, so a caller must not use m_file then.
bool DocumentJournal::startFile(const QByteArray &start, QObject *text)
{
    if (start.isEmpty()) {
        drop(); // too large to keep whole: not journaled until it is settled again
        return false;
    }
    QString reason;
    if (m_file) {
        if (!m_file->replace(start, &reason)) {
            fail(reason);
            drop();
            return false;
        }
    } else {
        m_file = EditJournal::File::create(m_folder, start, &reason);
        if (!m_file) {
            fail(reason);
            return false;
        }
    }
    watchText(text);
    return true;
}

void DocumentJournal::watchText(QObject *text)
{
    // Without the disconnect, the end of a text no longer journaled would drop its successor's
    // journal.
    if (m_fileText != text) {
        disconnect(m_fileTextGone);
        m_fileText = text;
        // The text the journal describes went: the user let it go.
        m_fileTextGone = connect(text, &QObject::destroyed, this, [this] { drop(); });
    }
}

void DocumentJournal::plainChange(qint64 position, qint64 removed, qint64 added)
{
    TextBuffer *buffer = m_doc.buffer();
    if (!buffer || sender() != buffer)
        return;
    if (!m_file || m_fileText != buffer) {
        // The buffer already holds this change, but the base was noted before it, so the base is
        // written first and the edit appended below.
        if (m_base && m_baseText == buffer) {
            if (!startFile(EditJournal::encodeStart(*m_base), buffer))
                return;
            if (m_base->kind == EditJournal::Kind::OverFile)
                m_file->copyFile(m_base->fileName, m_base->stamp);
        } else {
            // The journal begins with the text as it is now, this change in it.
            startFile(wholeStart(), buffer);
            if (m_file)
                m_file->flush();
            return;
        }
    }
    // The inserted text is read back from where it now stands: "xyz" typed over two units at 3
    // gives position 3, removed 2 and the units 3 to 5.
    m_file->append(EditJournal::encodeEdit(position, removed, buffer->text(position, added)));
    // A running timer is not restarted, so steady typing cannot put the write off.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void DocumentJournal::richChange()
{
    if (m_doc.isRich() && sender() == &m_doc.textDocument() && !m_snapshotTimer.isActive())
        m_snapshotTimer.start();
}

void DocumentJournal::writeSnapshot()
{
    // An unmodified text with no journal needs none. Once there is a journal it is written again
    // even then, so that undoing back to the saved state reaches it too.
    if (!m_doc.isRich() || !m_richSnapshot || (!m_doc.modified() && !m_file))
        return;
    if (m_richSnapshot->busy()) {
        m_snapshotTimer.start(); // the one under way may not hold the last changes
        return;
    }
    // Nothing is gathered for a journal that cannot be made.
    QString reason;
    std::unique_ptr<EditJournal::Draft> draft = EditJournal::Draft::begin(m_folder, &reason);
    if (!draft) {
        fail(reason);
        return;
    }
    // The result may come after the document has taken another text. The pointer turns null if
    // this one is deleted, and a snapshot of a text no longer current is not taken up.
    QPointer<QTextDocument> text = &m_doc.textDocument();
    m_richSnapshot->start(
        std::move(draft), [this] { return richStart(); },
        [this, text](EditJournal::Draft *written, const QString &why) {
            if (!written) {
                fail(why);
                return;
            }
            if (text && m_doc.isRich() && text == &m_doc.textDocument())
                takeSnapshot(*written, text);
        });
}

EditJournal::Start DocumentJournal::richStart() const
{
    EditJournal::Start start;
    start.kind = EditJournal::Kind::RichSnapshot;
    start.fileName = absoluteName(m_doc.fileName());
    start.format = m_doc.plainFormat();
    start.readAsRich = m_doc.readAsRich();
    start.length = m_doc.length();
    return start;
}

void DocumentJournal::takeSnapshot(EditJournal::Draft &draft, QObject *text)
{
    QString reason;
    if (m_file) {
        if (!m_file->replace(draft, &reason)) {
            fail(reason);
            drop();
            return;
        }
    } else {
        m_file = EditJournal::File::create(draft, &reason);
        if (!m_file) {
            fail(reason);
            return;
        }
    }
    watchText(text);
}

void DocumentJournal::keepWhole()
{
    // A snapshot under way may hold an older text and must not replace the one written here.
    if (m_richSnapshot)
        m_richSnapshot->cancel();
    QObject *text = m_doc.buffer() ? static_cast<QObject *>(m_doc.buffer()) : &m_doc.textDocument();
    startFile(wholeStart(), text);
    flushNow();
}

void DocumentJournal::flushNow()
{
    if (m_file)
        m_file->flush(true);
}

void DocumentJournal::drop()
{
    // Timers and snapshot stop before the file goes, or one of them could make a journal again for
    // the text just let go.
    m_flushTimer.stop();
    m_snapshotTimer.stop();
    if (m_richSnapshot)
        m_richSnapshot->cancel();
    disconnect(m_fileTextGone);
    m_fileText = nullptr;
    if (m_file) {
        // The file's destructor alone would flush the journal and leave it in the folder.
        m_file->remove();
        m_file.reset();
    }
}

void DocumentJournal::fail(const QString &reason)
{
    if (m_failedOnce)
        return;
    // Never set back: one failure is reported in the life of this object, however many follow.
    m_failedOnce = true;
    Q_EMIT failed(reason);
}
