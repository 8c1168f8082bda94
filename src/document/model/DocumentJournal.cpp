#include "document/model/DocumentJournal.h"

#include "document/model/Document.h"
#include "document/model/DocumentText.h"
#include "document/journal/RichSnapshot.h"
#include "document/rtf/Rtf.h"
#include "document/text/TextBuffer.h"

#include <QDir>
#include <QFileInfo>
#include <QTextDocument>
#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace {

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
    return DocumentText::isUntitled(name) ? name : QDir::cleanPath(QFileInfo(name).absoluteFilePath());
}

} // namespace

DocumentJournal::DocumentJournal(Document &document, const QString &folder, QObject *parent)
    : QObject(parent), m_doc(document), m_folder(folder)
{
    m_snapshotTimer.setSingleShot(true);
    m_snapshotTimer.setInterval(SnapshotDelayMs);
    connect(&m_snapshotTimer, &QTimer::timeout, this, &DocumentJournal::writeSnapshot);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(RetryDelayMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &DocumentJournal::retry);
    connect(&m_doc, &Document::replaced, this, &DocumentJournal::attach);
    connect(&m_doc, &Document::settled, this, &DocumentJournal::settle);
    attach();
    settle();
}

DocumentJournal::~DocumentJournal()
{
    drop();
    if (m_held)
        m_held->remove();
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
    drop();
    m_base.reset();
    m_baseText = nullptr;
    m_broken = false;
    m_failedOnce = false;
    // The text is saved, read anew or let go: what it was restored from
    // is not needed any more.
    if (m_held) {
        m_held->remove();
        m_held.reset();
    }
    TextBuffer *buffer = m_doc.buffer();
    if (!buffer)
        return; // a rich text is kept in snapshots: it needs no base
    EditJournal::Start start;
    start.fileName = absoluteName(m_doc.fileName());
    start.format = m_doc.plainFormat();
    start.readAsRich = m_doc.readAsRich();
    start.length = buffer->length();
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

bool DocumentJournal::startFile(const QByteArray &start, QObject *text)
{
    if (start.isEmpty()) {
        drop(); // too large to keep whole: not journaled until it is settled again
        return false;
    }
    QString reason;
    if (m_file) {
        // A journal that cannot be replaced stays as it is: whole records,
        // an older state of the text.
        if (!m_file->replace(start, &reason)) {
            broken(reason);
            return false;
        }
    } else {
        // Made by the background writer: a folder that is slow to take a
        // new file delays no key. Whether it could be made is told later.
        m_file = EditJournal::File::begin(m_folder, start);
        // Told on the writer's thread; handled on this one.
        m_file->onFailure([this](const QString &why) {
            QMetaObject::invokeMethod(this, [this, why] { writeFailed(why); }, Qt::QueuedConnection);
        });
    }
    if (m_broken) {
        // Recording again, from the text as it stands. A journal still to be
        // made that cannot be is not told of again.
        m_broken = false;
        if (m_file->made())
            m_failedOnce = false;
        m_retryTimer.stop();
    }
    watchText(text);
    return true;
}

void DocumentJournal::watchText(QObject *text)
{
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
    if (m_broken) {
        // Not recorded: the journal starts afresh from the whole text once
        // it can be written.
        if (!m_retryTimer.isActive())
            m_retryTimer.start();
        return;
    }
    if (!m_file || m_fileText != buffer) {
        if (m_base && m_baseText == buffer) {
            if (!startFile(EditJournal::encodeStart(*m_base), buffer))
                return;
            if (m_base->kind == EditJournal::Kind::OverFile)
                m_file->copyFile(m_base->fileName, m_base->stamp);
        } else {
            // The journal begins with the text as it is now, this change in it.
            if (startFile(wholeStart(), buffer))
                m_file->flush();
            return;
        }
    }
    if (m_failedOnce && m_file->made() && !m_file->failed())
        m_failedOnce = false; // recording again: a new failure is told again
    m_file->append(EditJournal::encodeEdit(position, removed, buffer->text(position, added)));
}

void DocumentJournal::richChange()
{
    if (m_doc.isRich() && sender() == &m_doc.textDocument() && !m_snapshotTimer.isActive())
        m_snapshotTimer.start();
}

void DocumentJournal::writeSnapshot()
{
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

bool DocumentJournal::takeOver(std::unique_ptr<EditJournal::Taken> old, bool whole)
{
    if (m_richSnapshot)
        m_richSnapshot->cancel();
    if (whole) {
        QObject *text = m_doc.buffer() ? static_cast<QObject *>(m_doc.buffer()) : &m_doc.textDocument();
        // Whatever the journal held before describes another text now.
        m_base.reset();
        startFile(wholeStart(), text);
    }
    flushNow();
    const bool kept = m_file && !m_broken && !m_file->failed();
    if (kept) {
        old->remove();
        return true;
    }
    m_held = std::move(old);
    return false;
}

void DocumentJournal::flushNow()
{
    if (!m_file)
        return;
    m_file->flush(true);
    // A failure is known from here on, not only once its report arrives.
    if (m_file->failed())
        writeFailed(m_file->failure());
}

void DocumentJournal::drop()
{
    m_snapshotTimer.stop();
    m_retryTimer.stop();
    if (m_richSnapshot)
        m_richSnapshot->cancel();
    disconnect(m_fileTextGone);
    m_fileText = nullptr;
    if (m_file) {
        m_file->remove();
        m_file.reset();
    }
}

void DocumentJournal::writeFailed(const QString &reason)
{
    if (!m_file || !m_file->failed() || m_broken)
        return;
    // A journal that could not even be made leaves nothing on disk: the
    // next one is made afresh.
    if (!m_file->made()) {
        disconnect(m_fileTextGone);
        m_fileText = nullptr;
        m_file.reset();
    }
    broken(reason);
}

void DocumentJournal::broken(const QString &reason)
{
    // A journal that never began describes no text: the next one begins
    // from the text as it will stand then.
    m_base.reset();
    m_broken = true;
    fail(reason);
    if (!m_retryTimer.isActive())
        m_retryTimer.start();
}

void DocumentJournal::retry()
{
    if (!m_broken)
        return;
    const QByteArray start = wholeStart();
    if (start.isEmpty())
        return; // too large to keep whole: the journal stays as it was
    QObject *text = m_doc.buffer() ? static_cast<QObject *>(m_doc.buffer()) : &m_doc.textDocument();
    startFile(start, text);
    if (m_broken && !m_retryTimer.isActive())
        m_retryTimer.start();
}

void DocumentJournal::fail(const QString &reason)
{
    if (m_failedOnce)
        return;
    m_failedOnce = true;
    Q_EMIT failed(reason);
}
