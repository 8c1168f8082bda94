#include "document/journal/RichSnapshot.h"

#include "document/rtf/Rtf.h"

#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextFrame>
#include <QThreadPool>
#include <QTimer>

#include <mutex>

namespace {

// The character a frame (a table) begins with in a document's text.
constexpr char16_t FrameStart = 0xFDD0;

// A paragraph's RTF as it was last written, kept on the paragraph itself so
// that it goes when the paragraph goes.
struct KeptPart : QTextBlockUserData {
    QByteArray rtf;
    quint64 generation = 0; // 0: to be written again
};

KeptPart *keptOf(const QTextBlock &block)
{
    return dynamic_cast<KeptPart *>(block.userData());
}

// Generations are never used twice, so that parts a former writer left on
// a document are never taken for this one's.
quint64 newGeneration()
{
    static quint64 last = 0;
    return ++last;
}

} // namespace

struct RichSnapshot::Job {
    std::unique_ptr<EditJournal::Draft> draft;
    Describe describe;
    Done done;
    bool filled = false;
};

// Where the worker leaves its result: the snapshot that asked, while it lives.
struct RichSnapshot::Mailbox {
    std::mutex mutex;
    RichSnapshot *owner = nullptr;
};

RichSnapshot::RichSnapshot(QTextDocument &doc, QObject *parent)
    : QObject(parent), m_doc(&doc), m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->owner = this;
    // A document tells its changes (contentsChange) only once it has a
    // layout; a view gives it one, and so does this for a document not shown.
    doc.documentLayout();
    connect(&doc, &QTextDocument::contentsChange, this, &RichSnapshot::changed);
}

RichSnapshot::~RichSnapshot()
{
    std::lock_guard<std::mutex> lock(m_mailbox->mutex);
    m_mailbox->owner = nullptr;
}

void RichSnapshot::changed(int position, int removed, int added)
{
    Q_UNUSED(removed);
    if (!m_doc)
        return;
    const int end = position + added;
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        const QTextFrame *frame = it->frame;
        if (!frame || (frame->firstPosition() - 1 <= end && position <= frame->lastPosition() + 1))
            it = m_frames.erase(it);
        else
            ++it;
    }
    // A list's items are all reported changed when one comes or goes (their
    // numbers follow), so the range is all that needs writing again.
    QTextBlock block = m_doc->findBlock(position);
    if (!block.isValid())
        block = m_doc->lastBlock();
    for (; block.isValid() && block.position() <= end; block = block.next()) {
        if (KeptPart *kept = keptOf(block)) {
            kept->generation = 0;
            kept->rtf = QByteArray();
        }
    }
}

void RichSnapshot::checkDefaultFont()
{
    // Every part is written against the default font: a new one makes them
    // all anew, with tables of their own.
    if (!m_writer || m_doc->defaultFont() != m_defaultFont) {
        m_defaultFont = m_doc->defaultFont();
        m_writer = std::make_unique<Rtf::PartWriter>(*m_doc);
        m_generation = newGeneration();
        m_frames.clear();
    }
}

QTextFrame *RichSnapshot::topFrameAt(int position) const
{
    QTextFrame *root = m_doc->rootFrame();
    QTextFrame *frame = m_doc->frameAt(position);
    while (frame && frame != root && frame->parentFrame() != root)
        frame = frame->parentFrame();
    return frame == root ? nullptr : frame;
}

// The units follow the root frame's own order (QTextFrame::iterator): its
// paragraphs, and its child frames each as one.
RichSnapshot::Unit RichSnapshot::first() const
{
    return {m_doc->begin(), nullptr};
}

RichSnapshot::Unit RichSnapshot::next(const Unit &unit) const
{
    if (unit.frame)
        return {m_doc->findBlock(unit.frame->lastPosition() + 1), nullptr};
    const QTextBlock block = unit.block.next();
    if (!block.isValid())
        return {};
    if (!m_doc->rootFrame()->childFrames().isEmpty() && block.position() > 0
        && m_doc->characterAt(block.position() - 1) == QChar(FrameStart)) {
        if (QTextFrame *frame = topFrameAt(block.position()))
            return {QTextBlock(), frame};
    }
    return {block, nullptr};
}

RichSnapshot::Unit RichSnapshot::unitAt(int position) const
{
    const QTextBlock block = m_doc->findBlock(position);
    if (!block.isValid())
        return {};
    if (!m_doc->rootFrame()->childFrames().isEmpty()) {
        if (QTextFrame *frame = topFrameAt(block.position()))
            return {QTextBlock(), frame};
    }
    return {block, nullptr};
}

QByteArray RichSnapshot::part(const Unit &unit, bool *wrote)
{
    if (unit.frame) {
        const auto it = m_frames.constFind(unit.frame);
        if (it != m_frames.cend() && it->frame == unit.frame && it->generation == m_generation)
            return it->rtf;
        const QByteArray rtf = m_writer->part(QTextBlock(), unit.frame);
        m_frames.insert(unit.frame, {unit.frame, rtf, m_generation});
        *wrote = true;
        return rtf;
    }
    QTextBlock block = unit.block;
    KeptPart *kept = keptOf(block);
    if (kept && kept->generation == m_generation)
        return kept->rtf;
    if (!kept) {
        kept = new KeptPart;
        block.setUserData(kept);
    }
    kept->rtf = m_writer->part(block);
    kept->generation = m_generation;
    *wrote = true;
    return kept->rtf;
}

void RichSnapshot::start(std::unique_ptr<EditJournal::Draft> draft, Describe describe, Done done)
{
    cancel();
    m_job = std::make_unique<Job>();
    m_job->draft = std::move(draft);
    m_job->describe = std::move(describe);
    m_job->done = std::move(done);
    m_resume = 0;
    QTimer::singleShot(0, this, [this, ticket = m_ticket] {
        if (ticket == m_ticket)
            step();
    });
}

void RichSnapshot::cancel()
{
    ++m_ticket;
    m_job.reset();
    m_resume = 0;
}

// One step on the window's thread, of about SliceMs: the paragraphs that
// changed are written, a stretch at a time; once none is left, the parts are
// taken at once and handed to a worker.
void RichSnapshot::step()
{
    if (!m_job)
        return;
    if (!m_doc) {
        cancel();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    checkDefaultFont();
    const quint64 ticket = m_ticket;
    auto again = [this, ticket] {
        QTimer::singleShot(0, this, [this, ticket] {
            if (ticket == m_ticket)
                step();
        });
    };
    if (!m_job->filled) {
        Unit unit = m_resume > 0 ? unitAt(m_resume) : first();
        while (unit.isValid()) {
            bool wrote = false;
            part(unit, &wrote);
            unit = next(unit);
            if (unit.isValid() && clock.elapsed() >= SliceMs) {
                m_resume = unit.frame ? unit.frame->firstPosition() : unit.block.position();
                again();
                return;
            }
        }
        m_job->filled = true;
        m_resume = 0;
        if (clock.elapsed() >= SliceMs / 2) {
            again();
            return;
        }
    }
    // What changed since the paragraphs were written is written now; when
    // that is more than a step's worth (a large paste meanwhile), the
    // writing goes on in steps again.
    QList<QByteArray> parts;
    parts.reserve(m_doc->blockCount());
    qint64 writingNs = 0;
    for (Unit unit = first(); unit.isValid(); unit = next(unit)) {
        if (!unit.frame) {
            // Most paragraphs: their kept part, and nothing timed.
            const KeptPart *kept = keptOf(unit.block);
            if (kept && kept->generation == m_generation) {
                parts.append(kept->rtf);
                continue;
            }
        }
        bool wrote = false;
        QElapsedTimer writing;
        writing.start();
        parts.append(part(unit, &wrote));
        if (wrote) {
            writingNs += writing.nsecsElapsed();
            if (writingNs >= qint64(SliceMs) * 1000000) {
                m_job->filled = false;
                again();
                return;
            }
        }
    }
    finish(std::move(parts));
}

void RichSnapshot::finish(QList<QByteArray> parts)
{
    EditJournal::Start start = m_job->describe();
    const QByteArray header = m_writer->header();
    std::shared_ptr<EditJournal::Draft> draft(std::move(m_job->draft));
    std::shared_ptr<Done> done = std::make_shared<Done>(std::move(m_job->done));
    m_job.reset();
    ++m_writing;
    const quint64 ticket = m_ticket;
    std::shared_ptr<Mailbox> mailbox = m_mailbox;

    QThreadPool::globalInstance()->start([parts = std::move(parts), header, start, draft, done, ticket,
                                          mailbox]() mutable {
        qsizetype size = header.size() + Rtf::PartWriter::trailer().size();
        for (const QByteArray &p : std::as_const(parts))
            size += p.size();
        QByteArray rtf;
        rtf.reserve(size);
        rtf += header;
        for (const QByteArray &p : std::as_const(parts))
            rtf += p;
        rtf += Rtf::PartWriter::trailer();
        parts.clear();
        start.base = std::move(rtf);
        const QByteArray bytes = EditJournal::encodeStart(start);
        start.base = QByteArray();
        QString reason;
        const bool written = draft->write(bytes, &reason);

        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (!mailbox->owner)
            return; // the draft goes with this task
        RichSnapshot *owner = mailbox->owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, ticket, draft, done, written, reason] {
                --owner->m_writing;
                if (ticket != owner->m_ticket)
                    return; // cancelled, or a later one asked for
                (*done)(written ? draft.get() : nullptr, reason);
            },
            Qt::QueuedConnection);
    });
}

QByteArray RichSnapshot::rtfNow()
{
    if (!m_doc)
        return QByteArray();
    checkDefaultFont();
    QList<QByteArray> parts;
    parts.reserve(m_doc->blockCount());
    for (Unit unit = first(); unit.isValid(); unit = next(unit)) {
        bool wrote = false;
        parts.append(part(unit, &wrote));
    }
    QByteArray rtf = m_writer->header();
    for (const QByteArray &p : std::as_const(parts))
        rtf += p;
    rtf += Rtf::PartWriter::trailer();
    return rtf;
}
