#pragma once
// Keeps a document's journal of unsaved edits (see EditJournal) while the
// program runs.
//
// From the first change after the text was settled (read from its file,
// saved, or made new), each change of a plain text is appended to the
// journal as a record of a few bytes; the journal is written and synced in
// the background about once a second. A rich text is kept as a snapshot,
// written a few seconds after a change (see RichSnapshot): gathered in short
// steps between the window's events, written on a worker thread, and not
// gathered at all while no journal can be made. The journal goes when the text is
// settled again, when the text it describes goes (the user let the document
// go), and when this object goes (the program ends normally).

#include "document/EditJournal.h"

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

    // The text as it stands is to be kept whole, at once (a restored text
    // that is not what its file holds).
    void keepWhole();
    // Writes what is pending and waits until it is on disk.
    void flushNow();
    // The journal written now; empty when there is none.
    QString path() const;

    // How long appended edits wait before they are written, and a rich
    // text's changes before its snapshot.
    static constexpr int FlushDelayMs = 1000;
    static constexpr int SnapshotDelayMs = 3000;

Q_SIGNALS:
    // The journal could not be written (why); the document goes on unjournaled.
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
    QTimer m_flushTimer;
    QTimer m_snapshotTimer;
    std::unique_ptr<RichSnapshot> m_richSnapshot;
    bool m_failedOnce = false;
};
