#pragma once
// The journal of a document's unsaved edits, kept on disk so that a crash,
// a kill or a power cut does not take them along.
//
// A journal is a file of records, each framed by its length and closed by a
// checksum, so that a file cut at any byte reads back as its whole records:
// a prefix of the edits. The first record says what the edits apply to:
// the file the document was read from (its name, its stamp and the form its
// text was read in), or the whole starting text of a document that has no
// file, or a rich text's snapshot. Each later record is one change of the
// text: at a position (in characters, every line break one '\n'), so many
// characters removed and a text put in their place. Undo and redo are
// changes like any other.
//
// Journals live in $XDG_STATE_HOME/Quendal (~/.local/state/Quendal), a folder
// of the user's alone (0700; journals 0600). A running program holds a lock
// (flock) on each journal it writes: one that can be locked belongs to a
// program that is gone. Nothing read from a journal is taken on trust: only
// regular files of the user's, of bounded size, are read, and every count in
// them is checked before it is used.

#include "document/disk/DiskFile.h"
#include "document/text/PlainText.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

#include <sys/types.h>

class TextBuffer;

namespace EditJournal {

// $XDG_STATE_HOME/Quendal (~/.local/state/Quendal when the variable is unset).
QString defaultFolder();

// The largest journal read back.
constexpr qint64 SizeLimit = qint64(1) << 30;
// The largest text kept whole in a journal (a document without a file, or
// one that came from somewhere other than its file): characters.
constexpr qint64 WholeTextLimit = 64 << 20;
// A file up to this size is copied into the journal of its edits (in the
// background, after the first edit), so that they can be restored even when
// the file changes or goes meanwhile.
constexpr qint64 FileCopyLimit = 16 << 20;
// The longest text a journal describes, in characters: far beyond any text
// the program can hold, and far below where the sums of counts overflow.
constexpr qint64 LengthLimit = qint64(1) << 60;
// How long an appended edit waits before the background writer writes and
// syncs it, whatever the thread that edits is doing meanwhile.
constexpr int WriteDelayMs = 1000;

enum class Kind : quint8 {
    OverFile = 1,     // edits on the text of a file, as it was read
    OverText = 2,     // edits on a text held in the journal
    RichSnapshot = 3, // a rich text, whole (RTF); no edits follow
};

// The first record: what the edits apply to.
struct Start {
    Kind kind = Kind::OverText;
    // The document's file name (absolute), or the name of a new document.
    QString fileName;
    PlainText::Format format;
    bool readAsRich = false;
    // OverFile: the file as it was read or last written (with the checksum
    // of its bytes when the loader took one).
    DiskFile::Stamp stamp;
    // The characters of the starting text.
    qint64 length = 0;
    // OverText: the text (UTF-16, little-endian); RichSnapshot: RTF.
    QByteArray base;
};

// The bytes of a journal's beginning (its mark and the first record), and of
// one change.
QByteArray encodeStart(const Start &start);
QByteArray encodeEdit(qint64 position, qint64 removed, QStringView inserted);

// A journal read back.
struct Contents {
    struct Edit {
        qint64 position = 0;
        qint64 removed = 0;
        qsizetype textOffset = 0; // in data: the inserted text, UTF-16 LE
        qsizetype textUnits = 0;
    };

    // A whole first record was found: there is something to restore.
    bool valid = false;
    // Why the journal could not be read at all, or was read only in part
    // (empty when it was read to its end).
    QString problem;
    // Something follows the last whole record: the journal was cut short
    // or damaged there.
    bool damaged = false;
    Start start;
    QByteArray data;
    std::vector<Edit> edits;
    // The bytes up to the end of the last whole record.
    qint64 wholeSize = 0;
    // The characters of the text once every edit is made.
    qint64 length = 0;
    // OverFile: where in data the copy of the file's bytes is, when the
    // journal holds one (size -1 when not).
    qsizetype fileCopyOffset = 0;
    qsizetype fileCopySize = -1;
    // OverFile: the checksum of the file's bytes the edits were made on,
    // taken after the first edit while the file was still that version.
    bool hasFileChecksum = false;
    quint64 fileChecksum = 0;

    bool hasFileCopy() const { return fileCopySize >= 0; }
    // The checksum of the bytes the edits were made on, from the start
    // record, the checksum record or the copy; nullopt when the journal
    // holds none of them.
    std::optional<quint64> knownChecksum() const;
    QByteArray fileCopy() const { return data.mid(fileCopyOffset, fileCopySize); }

    QString inserted(const Edit &edit) const;
    // The starting text of a journal over a text of its own.
    QString baseText() const;
};

// Reads a journal's bytes. Never fails: a journal cut or damaged anywhere
// gives its whole records, up to the first that is not.
Contents parse(QByteArray data);

// Makes the edits on a buffer that holds the starting text, as one step of
// its undo history. False, with the buffer untouched, when the buffer's
// length is not the starting text's.
bool replay(const Contents &contents, TextBuffer &buffer);

// Whether a name may stand in a journal as a document's name: the new
// document's name, or an absolute path with no "." or ".." in it.
bool acceptableName(const QString &name);

// The system calls through which journals are written and synced. Tests put
// their own in, to watch what is called or to make a write fail as a full
// disk does.
struct SystemCalls {
    ssize_t (*write)(int fd, const void *data, size_t size);
    int (*fdatasync)(int fd);
};
SystemCalls &systemCalls();

// --- the folder and its journals ------------------------------------------

// A whole journal made beside the others under a temporary name (locked),
// so that its bytes can be written and synced away from the thread that
// edits; File::create() or File::replace() then gives it its place. One
// that is never given its place is removed when it goes.
class Draft {
public:
    // On the thread that writes the journals. Null, with the reason, when no
    // file can be made in the folder.
    static std::unique_ptr<Draft> begin(const QString &folder, QString *reason);
    ~Draft();
    Draft(const Draft &) = delete;
    Draft &operator=(const Draft &) = delete;

    // Writes the journal's bytes and syncs them; on any thread. False, with
    // the reason, when they could not all be written.
    bool write(QByteArrayView whole, QString *reason);

private:
    friend class File;
    Draft() = default;
    QString m_folder;
    int m_folderFd = -1;
    int m_fd = -1;
    QByteArray m_name;
    qint64 m_size = 0; // the bytes written
};

// A journal this program writes: made under a temporary name, locked, then
// given its own name, so that no other program ever reads it half-made or
// takes it while it is in use. Making it and appending to it are cheap: a
// background thread makes the file (its beginning written and synced before
// it takes its name, and the folder synced after), and takes the appended
// bytes on its own schedule (WriteDelayMs after the first of them), writes
// and syncs them, so a thread that edits and then blocks, or a folder that
// is slow to take a new file, delays no key. A journal that cannot be made
// fails as a write does. A write or sync that fails (a full disk) is cut
// back to the last whole record; the journal then takes nothing more until
// it is replaced whole, and the failure is reported once.
class File {
public:
    // A journal in the folder that begins with `start`, made by the
    // background writer; what is appended meanwhile waits for it. When it
    // cannot be made, onFailure() is told why and failed() is true, made()
    // false.
    static std::unique_ptr<File> begin(const QString &folder, const QByteArray &start);
    // Makes a journal in the folder that begins with `start` (written and
    // synced before this returns). Null, with the reason, when it cannot.
    static std::unique_ptr<File> create(const QString &folder, const QByteArray &start, QString *reason);
    ~File(); // closes the journal and leaves it on disk
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // The name the journal has, or will have once it is made.
    QString path() const { return m_path; }
    // Whether the journal has its name in the folder (until it is removed).
    bool made() const;
    // Why the journal failed (empty while it has not).
    QString failure() const;
    void append(const QByteArray &bytes);
    // Has the background writer write what was appended now; with `wait`,
    // returns once it is written and synced (or failed).
    void flush(bool wait = false);
    // A write or sync failed: the journal holds its records up to the
    // failure and takes no more until replace().
    bool failed() const;
    // Called on the writer's thread, once, when the journal cannot be made
    // or a write or sync fails: why (at once, on this thread, when that
    // happened before this call).
    void onFailure(std::function<void(const QString &reason)> callback);
    // Records in the journal, in the background, the checksum of the file
    // the edits are made on, and a copy of it when it is no larger than
    // FileCopyLimit: only if it is still the version `stamp` describes.
    void copyFile(const QString &fileName, const DiskFile::Stamp &stamp);
    // Puts a new journal in this one's place, whole (a new file, synced, then
    // renamed over this one). False, with the journal unchanged, on failure.
    bool replace(const QByteArray &whole, QString *reason);
    // A journal whose draft was written gets its own name; null, with the
    // reason, when it cannot.
    static std::unique_ptr<File> create(Draft &draft, QString *reason);
    // A written draft takes this journal's place. False, with the journal
    // unchanged, on failure.
    bool replace(Draft &draft, QString *reason);
    // Removes the journal from the folder.
    void remove();

    struct Shared;

private:
    File() = default;
    void close();
    void closeLocked();
    QString m_folder;
    QString m_path;
    std::shared_ptr<Shared> m_shared;
};

// A journal left by a program that is gone.
struct Left {
    QString path;
    // Read back (without data and edits when only looked at).
    Contents contents;
    QDateTime lastChange;
    // Why it cannot be restored (not a regular file, someone else's, too
    // large, not a journal); empty when it can.
    QString problem;
    // Whether the program may remove it (a journal of the user's own).
    bool removable = false;
};

// The journals in the folder whose programs are gone, oldest change first.
// Journals still locked by a running program are left alone. `keepData`
// keeps each one's bytes and edits (for a restore) rather than a summary.
QList<Left> findLeft(const QString &folder, bool keepData = false);

// Reads one journal for a restore, holding its lock while the returned
// object lives (so no other program restores it too). A journal that is
// locked by a running program, or is no journal of the user's, comes back
// with its problem set.
class Taken {
public:
    explicit Taken(const QString &path);
    ~Taken();
    Taken(const Taken &) = delete;
    Taken &operator=(const Taken &) = delete;

    const Left &left() const { return m_left; }
    // Removes the journal (its edits live on elsewhere now).
    void remove();
    // Whether the journal is still held (not removed).
    bool held() const { return m_fd >= 0; }

private:
    Left m_left;
    int m_fd = -1;
};

// Removes a journal that findLeft() listed as removable, if it still is the
// journal of a program that is gone.
bool removeLeft(const QString &path);

} // namespace EditJournal
