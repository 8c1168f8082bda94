#pragma once
// Keeps a document's journal of unsaved edits (see EditJournal) while the
// program runs.
//
// From the first change after the text was settled (read from its file,
// saved, or made new), each change of a plain text is appended to the
// journal as a record of a few bytes; a background thread makes the journal
// (at the first change) and writes and syncs them about a second later,
// whatever this thread is doing meanwhile. A rich
// text is kept as a snapshot, written a few seconds after a change (see
// RichSnapshot): gathered in short steps between the window's events,
// written on a worker thread, and not gathered at all while no journal can
// be made. The journal goes when the text is settled again, when the text it
// describes goes (the user let the document go), and when this object goes
// (the program ends normally).
//
// A journal that cannot be written (a full disk, a folder that went) is
// reported once; from then on no change is recorded until the journal can
// be started afresh from the text as it stands, tried every few seconds.
// So a journal on disk always holds whole records, each counted from the
// one before.

#include "document/journal/EditJournal.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class Document;
class RichSnapshot;

class DocumentJournal : public QObject {
    Q_OBJECT
public:
    DocumentJournal(Document &document, const QString &folder, QObject *parent = nullptr);
    ~DocumentJournal() override; // removes the journal

    // A restored text takes over from the journal it was restored from:
    // when `whole`, the text as it stands is kept whole at once (it is not
    // what its file holds); otherwise the restore's own edits are on their
    // way to this journal. Once they are on disk the old journal is
    // removed and true is returned. When they cannot be (the text is too
    // large to keep whole, or the journal cannot be written), the old one
    // is kept, locked, until the text is settled or let go, and false is
    // returned.
    bool takeOver(std::unique_ptr<EditJournal::Taken> old, bool whole);
    // Writes what is pending and waits until it is on disk.
    void flushNow();
    // The journal written now, or on its way to be made by the background
    // writer; empty when there is none.
    QString path() const;

    // How long appended edits wait before they are written, and a rich
    // text's changes before its snapshot.
    static constexpr int FlushDelayMs = EditJournal::WriteDelayMs;
    static constexpr int SnapshotDelayMs = 3000;
    // How often a journal that could not be written is tried again.
    static constexpr int RetryDelayMs = 2000;

Q_SIGNALS:
    // The journal could not be written (why); the document goes on
    // unjournaled until the journal can be started afresh.
    void failed(const QString &reason);

private:
    void attach();
    void settle();
    void plainChange(qint64 position, qint64 removed, qint64 added);
    void richChange();
    void writeSnapshot();
    EditJournal::Start richStart() const;
    void takeSnapshot(EditJournal::Draft &draft, QObject *text);
    bool startFile(const QByteArray &start, QObject *text);
    void watchText(QObject *text);
    void drop();
    void fail(const QString &reason);
    void writeFailed(const QString &reason);
    void broken(const QString &reason);
    void retry();
    QByteArray wholeStart() const;

    Document &m_doc;
    QString m_folder;
    std::unique_ptr<EditJournal::File> m_file;
    // The text the journal on disk describes; when it goes, so does the journal.
    QPointer<QObject> m_fileText;
    QMetaObject::Connection m_fileTextGone;
    // What a journal begins from, when the text is still `m_baseText` at its
    // first change.
    std::optional<EditJournal::Start> m_base;
    QPointer<QObject> m_baseText;
    QMetaObject::Connection m_textConnection;
    QMetaObject::Connection m_resetConnection;
    QTimer m_snapshotTimer;
    QTimer m_retryTimer;
    // The journal stopped recording: changes since are not in it.
    bool m_broken = false;
    std::unique_ptr<RichSnapshot> m_richSnapshot;
    bool m_failedOnce = false;
    // A journal a restore came from, kept until its text is settled.
    std::unique_ptr<EditJournal::Taken> m_held;
};
