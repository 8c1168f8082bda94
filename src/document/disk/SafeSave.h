#pragma once
// Writing a file so that the old content is never lost.
//
// The normal way is QSaveFile: the new content goes to a temporary file
// beside the target, which then replaces it. That is impossible when the
// folder refuses new files, and wrong when the file has several hard links
// (the other names would keep the old text). Then the file is written in
// place, but only after its old content has been copied, and synced, into the
// copy folder (normally $XDG_CACHE_HOME/Quendal/), where enough free space is
// checked first. A failed in-place write puts the old content back from the
// copy; only when that fails too does the copy stay, and the error names it.
// A copy left behind by a save that never finished (the program was killed)
// is found by leftCopies() at the next start.
//
// The copy folder is this user's alone: owned by the user, mode 0700 (made
// so when it is not), its copies and notes 0600. A folder that is someone
// else's, or cannot be made private, takes no copy: the in-place save is
// refused and the file stays untouched.
//
// Beside each copy a note says which file it belongs to and which process
// made it. The note is written and synced before the copy is made, and the
// copy is synced, with its folder, before the file is first written, so no
// file is ever part-written without a copy and its note on disk. A copy's
// name is a short readable part of the file's name and a hash of its full
// path, so it fits the file system's limit however long the file's name.
//
// A symbolic link is followed: the file it points to is written.

#include <QByteArrayView>
#include <QList>
#include <QSaveFile>
#include <QString>

#include <memory>

namespace SafeSave {

// Opens `folder` (a descriptor to work in), making it with rights for this
// user alone when missing, and makes sure it is a folder of this user's
// alone: not a link, owned by this user, nothing for others. -1, with the
// reason in words, when it cannot be.
int openPrivateFolder(const QString &folder, QString *reason);

// Room that must stay free beside a copy, for the file system's own needs:
// a copy is made only when the folder's file system has the old file's size
// and this much more free.
constexpr qint64 CopyMargin = 1 << 20;
// The largest note read back; a real one holds two names and a few numbers.
constexpr qint64 NoteSizeLimit = 1 << 16;

// $XDG_CACHE_HOME/Quendal (~/.cache/Quendal when the variable is not set).
QString defaultCopyFolder();

class Writer {
public:
    Writer(const QString &fileName, const QString &copyFolder);
    ~Writer(); // an unfinished write is cancelled: the old content comes back
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Prepares the write. False when the file cannot be created or written
    // (errorString() says why); nothing has changed then.
    bool open();
    // Appends bytes. False when they cannot be written; the old content is
    // then back already (or keptCopy() names where it is).
    bool write(QByteArrayView bytes);
    // Finishes the write. False as for write().
    bool commit();
    // Drops what was written; the old content stays or comes back.
    void cancel();

    QString errorString() const { return m_error; }
    // When a failed in-place write could not put the old content back: the
    // copy that holds it. Empty otherwise.
    QString keptCopy() const { return m_keptCopy; }
    // Whether the file is being written in place (with a copy).
    bool inPlace() const { return m_inPlace; }
    // Whether open() failed because the copy could not be made in the copy
    // folder (errorString() says why); the file was not touched then.
    bool copyFailed() const { return m_copyFailed; }
    QString copyFolder() const { return m_copyFolder; }

private:
    bool openInPlace();
    bool makeCopy();
    // Records a failure: the first reason is the one errorString() gives.
    void recordFailure(const QString &reason);
    // The same for a copy that could not be made; copyFailed() tells it when
    // nothing had failed before.
    void recordCopyFailure(const QString &reason);
    void restore();
    void removeCopy();
    void startWriteback(int fd);

    QString m_target; // the file really written (links followed)
    QString m_copyFolder;
    QByteArray m_copyName; // in the copy folder: the old content, while it exists
    QByteArray m_noteName; // beside it: which file the copy belongs to
    QString m_keptCopy;
    QString m_error;
    std::unique_ptr<QSaveFile> m_save;
    int m_fd = -1;
    int m_folderFd = -1; // the copy folder, as checked
    qint64 m_oldSize = 0;
    qint64 m_written = 0;
    qint64 m_writebackFrom = 0; // bytes before this are on their way to the disk
    bool m_inPlace = false;
    bool m_failed = false;
    bool m_copyFailed = false;
    bool m_done = false;
};

// A copy left by a save that did not finish.
struct LeftCopy {
    QString copyPath;     // the copy of the old content
    QString originalPath; // the file that was being written
    QString notePath;     // the note that ties them; forget() removes it
};

// The copies in the folder whose saves are over: the process that made each
// is gone (the same id running now is another process when its boot or start
// time differ). Nothing in a note is taken on trust: only a note and a copy
// that are regular files of this user's, in a folder of this user's, count,
// and a note may name a copy in that folder only. A note whose copy was never
// finished (its save was cut before the file was touched) is cleared away
// with that copy. A copy whose note was removed (reported before) is neither
// listed nor removed.
QList<LeftCopy> leftCopies(const QString &copyFolder);
// Marks a copy as reported: it stays on disk, but is not listed again.
void forget(const LeftCopy &copy);

// The system calls through which an in-place save makes its copy and writes
// the file. Tests put their own in, to watch what is called in which order,
// or to pretend a file system's free space.
struct SystemCalls {
    int (*fsync)(int fd);
    qint64 (*pwrite)(int fd, const char *data, qint64 size, qint64 offset);
    // Bytes this user may still fill on the folder's file system; -1 unknown.
    qint64 (*freeSpace)(int folderFd);
};
SystemCalls &systemCalls();

} // namespace SafeSave
