#pragma once
// A rich text's journal, made without stopping the window: the snapshot of
// the whole text (RTF) the journal holds.
//
// Writing a large rich text as RTF takes hundreds of milliseconds, and the
// document can only be read on its own thread. So each paragraph's RTF is
// kept once written (Rtf::PartWriter) and written again only when the
// paragraph changes; a snapshot writes the paragraphs that changed a few
// milliseconds at a time, between the window's other events, then takes the
// kept parts at once (cheap copies). Joining them, framing them as the
// journal's first record and writing and syncing the file happen on a
// worker thread.

#include "document/journal/EditJournal.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTextBlock>

#include <functional>
#include <memory>

class QTextDocument;
class QTextFrame;

namespace Rtf {
class PartWriter;
}

class RichSnapshot : public QObject {
    Q_OBJECT
public:
    explicit RichSnapshot(QTextDocument &doc, QObject *parent = nullptr);
    ~RichSnapshot() override;

    // The journal's first record without its text (the text's name, form and
    // length), asked for when the snapshot's text is taken.
    using Describe = std::function<EditJournal::Start()>;
    // Called on this thread with the draft written whole (to be given its
    // place now, or dropped), or null and why not.
    using Done = std::function<void(EditJournal::Draft *draft, const QString &reason)>;

    // Makes a snapshot into `draft`; `done` follows unless cancel() or a
    // later start() comes first.
    void start(std::unique_ptr<EditJournal::Draft> draft, Describe describe, Done done);
    void cancel();
    bool busy() const { return m_job != nullptr || m_writing > 0; }

    // The whole document's RTF, now (from the kept parts where they serve).
    QByteArray rtfNow();

    // About the longest a step on this thread takes, in milliseconds.
    static constexpr int SliceMs = 8;

private:
    struct Unit {
        QTextBlock block;
        QTextFrame *frame = nullptr;
        bool isValid() const { return frame || block.isValid(); }
    };
    struct Job;
    struct Mailbox;

    void changed(int position, int removed, int added);
    void checkDefaultFont();
    Unit first() const;
    Unit next(const Unit &unit) const;
    Unit unitAt(int position) const;
    QTextFrame *topFrameAt(int position) const;
    // The unit's RTF, from what is kept or written now (`wrote` set then).
    QByteArray part(const Unit &unit, bool *wrote);
    void step();
    void finish(QList<QByteArray> parts);

    QPointer<QTextDocument> m_doc;
    std::unique_ptr<Rtf::PartWriter> m_writer;
    QFont m_defaultFont;
    // Parts no older than this are good: raising it forgets every one.
    quint64 m_generation = 0;
    struct KeptFrame {
        QPointer<QTextFrame> frame;
        QByteArray rtf;
        quint64 generation = 0;
    };
    QHash<QTextFrame *, KeptFrame> m_frames;

    std::unique_ptr<Job> m_job;
    int m_resume = 0;
    int m_writing = 0; // snapshots with the worker
    quint64 m_ticket = 0;
    std::shared_ptr<Mailbox> m_mailbox;
};
