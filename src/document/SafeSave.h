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
// A symbolic link is followed: the file it points to is written.

#include <QByteArrayView>
#include <QList>
#include <QSaveFile>
#include <QString>

#include <memory>

namespace SafeSave {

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

private:
    bool openInPlace();
    bool makeCopy();
    void fail(const QString &reason);
    void restore();
    void removeCopy();

    QString m_target;     // the file really written (links followed)
    QString m_copyFolder;
    QString m_copyPath;   // the copy of the old content, while it exists
    QString m_notePath;   // beside it: which file the copy belongs to
    QString m_keptCopy;
    QString m_error;
    std::unique_ptr<QSaveFile> m_save;
    int m_fd = -1;
    qint64 m_oldSize = 0;
    qint64 m_written = 0;
    bool m_inPlace = false;
    bool m_failed = false;
    bool m_done = false;
};

// A copy left by a save that did not finish.
struct LeftCopy {
    QString copyPath;     // the copy of the old content
    QString originalPath; // the file that was being written
    QString notePath;     // the note that ties them; forget() removes it
};

// The copies in the folder whose saves are over (their process is gone).
QList<LeftCopy> leftCopies(const QString &copyFolder);
// Marks a copy as reported: it stays on disk, but is not listed again.
void forget(const LeftCopy &copy);

} // namespace SafeSave
