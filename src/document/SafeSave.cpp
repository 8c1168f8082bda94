/*
 * Replaces a file's content by one of two routes, chosen when the writer is opened. Normally the
 * new bytes go to a temporary file that takes the target's place on commit. A file with several
 * hard links, or one whose folder refuses the temporary file, is overwritten through a descriptor,
 * after its old bytes are stored in a copy folder beside a note naming both files. Calls run open,
 * write as often as needed, then commit or cancel. A failed overwrite is undone from the copy, and
 * notes left by ended processes are listed for recovery.
 */
#include "document/SafeSave.h"

#include "document/DiskFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace SafeSave {

namespace {

// Room left free beside a copy, for the file system's own needs.
constexpr qint64 CopyMargin = 1 << 20;
// The most that one read or write call is asked to move, and the size of the buffer in
// copyBytes().
constexpr qint64 BlockSize = 1 << 20;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

#ifdef Q_OS_UNIX
// Loops because pwrite may take fewer bytes than asked. On false, errno holds the reason, which
// callers turn into the message; a write of zero bytes sets none, so EIO stands in.
bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(qMin<qint64>(size, BlockSize)), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Copies `size` bytes from one descriptor to another, both from offset 0.
bool copyBytes(int from, int to, qint64 size)
{
    QByteArray block(int(BlockSize), Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(from, block.data(), size_t(qMin<qint64>(BlockSize, size - done)), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // the file shrank under us
            return false;
        }
        if (!writeAll(to, block.constData(), n, done))
            return false;
        done += n;
    }
    return true;
}

// Syncing a file does not by itself make its name in the folder durable; syncing the folder does.
bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
    // belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
#endif

} // namespace

QString defaultCopyFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("Quendal"));
}

Writer::Writer(const QString &fileName, const QString &copyFolder)
    : m_target(DiskFile::resolvedPath(fileName)), m_copyFolder(copyFolder)
{ }

// A writer dropped before commit() counts as cancelled, so an early return in the caller leaves no
// half-finished save.
Writer::~Writer()
{
    if (!m_done)
        cancel();
}

void Writer::fail(const QString &reason)
{
    m_failed = true;
    // The first reason is kept, so a later failure does not hide the cause.
    if (m_error.isEmpty())
        m_error = reason;
}

bool Writer::open()
{
    const QString notRegular = DiskFile::notRegularReason(m_target);
    if (!notRegular.isEmpty()) {
        fail(notRegular);
        return false;
    }
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(m_target);
    struct stat st;
    const bool exists = ::stat(path.constData(), &st) == 0;
    if (exists) {
        // A file that may not be written (read-only, immutable) is refused
        // up front: replacing it would not ask.
        const int probe = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            fail(systemText(errno));
            return false;
        }
        ::close(probe);
        if (st.st_nlink > 1)
            return openInPlace(); // a replace would cut the other names off
    }
#else
    const bool exists = QFileInfo::exists(m_target);
#endif
    m_save = std::make_unique<QSaveFile>(m_target);
    // With the fallback on, QSaveFile would write straight into the target without a copy of the
    // old bytes; openInPlace() handles that case instead.
    m_save->setDirectWriteFallback(false);
    if (m_save->open(QIODevice::WriteOnly))
        return true;
    const QString reason = m_save->errorString();
    m_save.reset();
#ifdef Q_OS_UNIX
    // Only an existing file can be overwritten in place; for a new one the folder's refusal is
    // final.
    if (exists) // the folder refuses the temporary file
        return openInPlace();
#endif
    fail(reason);
    return false;
}

bool Writer::openInPlace()
{
#ifdef Q_OS_UNIX
    // Opened for reading too, as makeCopy() reads the old bytes through the same descriptor, and
    // without O_TRUNC, which would destroy them first.
    m_fd = ::open(QFile::encodeName(m_target).constData(), O_RDWR | O_CLOEXEC);
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        fail(systemText(errno));
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_oldSize = st.st_size;
    m_inPlace = true;
    if (!makeCopy()) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
#else
    fail(QStringLiteral("Permission denied"));
    return false;
#endif
}

// Runs before the first byte of the target changes. The copy is synced, then the note is
// committed, then the folder is synced, so both can be found after a crash during the overwrite.
bool Writer::makeCopy()
{
#ifdef Q_OS_UNIX
    if (!QDir().mkpath(m_copyFolder)) {
        fail(systemText(errno ? errno : EACCES));
        return false;
    }
    QFile::setPermissions(m_copyFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QStorageInfo storage(m_copyFolder);
    // A negative count means the free space is unknown, and the copy is tried anyway. A 5 MiB file
    // needs 6 MiB free.
    if (storage.isValid() && storage.bytesAvailable() >= 0
        && storage.bytesAvailable() < m_oldSize + CopyMargin) {
        fail(systemText(ENOSPC));
        return false;
    }
    const QString stem = QStringLiteral("%1-%2-%3")
                             .arg(QFileInfo(m_target).fileName().left(100))
                             .arg(QCoreApplication::applicationPid())
                             .arg(QDateTime::currentMSecsSinceEpoch());
    const QString copyPath = QDir(m_copyFolder).filePath(stem + QStringLiteral(".copy"));
    const int copy = ::open(QFile::encodeName(copyPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0) {
        fail(systemText(errno));
        return false;
    }
    // Set only once O_EXCL has proved the file new, so removeCopy() cannot delete a file this
    // writer did not create.
    m_copyPath = copyPath;
    const bool copied = copyBytes(m_fd, copy, m_oldSize) && ::fsync(copy) == 0;
    // Saved before close(), which may change errno.
    const int copyError = errno;
    ::close(copy);
    if (!copied) {
        fail(systemText(copyError));
        removeCopy();
        return false;
    }
    // The note ties the copy to its file, so a copy left by a killed save
    // can be reported with both names.
    const QString notePath = QDir(m_copyFolder).filePath(stem + QStringLiteral(".note"));
    QSaveFile note(notePath);
    // Three lines that leftCopies() reads by index: process id, target path, and the copy's name
    // within the folder.
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + m_target.toUtf8() + '\n' + QFileInfo(copyPath).fileName().toUtf8() + '\n';
    if (!note.open(QIODevice::WriteOnly) || note.write(text) != text.size() || !note.commit()) {
        fail(note.errorString());
        removeCopy();
        return false;
    }
    m_notePath = notePath;
    if (!syncFolder(m_copyFolder)) {
        fail(systemText(errno));
        removeCopy();
        return false;
    }
    return true;
#else
    return false;
#endif
}

bool Writer::write(QByteArrayView bytes)
{
    if (m_failed)
        return false;
    if (m_save) {
        if (m_save->write(bytes.data(), bytes.size()) != bytes.size()) {
            fail(m_save->errorString());
            m_save->cancelWriting();
            return false;
        }
        return true;
    }
#ifdef Q_OS_UNIX
    if (m_fd >= 0) {
        if (!writeAll(m_fd, bytes.data(), bytes.size(), m_written)) {
            fail(systemText(errno));
            restore();
            return false;
        }
        // Serves as the offset of the next write and, in commit(), as the final length of the
        // file.
        m_written += bytes.size();
        return true;
    }
#endif
    return false;
}

bool Writer::commit()
{
    if (m_failed || m_done)
        return false;
    if (m_save) {
        // Set before the attempt, since a QSaveFile can be committed only once, whether or not it
        // succeeds.
        m_done = true;
        if (!m_save->commit()) {
            fail(m_save->errorString());
            return false;
        }
        return true;
    }
#ifdef Q_OS_UNIX
    // The old file may have been longer: with 10 old bytes and 6 new ones, the last 4 are still
    // there until the cut to 6. The copy goes only after the sync succeeds.
    if (m_fd >= 0) {
        int result;
        do
            result = ::ftruncate(m_fd, off_t(m_written));
        while (result != 0 && errno == EINTR);
        if (result != 0 || ::fsync(m_fd) != 0) {
            fail(systemText(errno));
            restore();
            return false;
        }
        ::close(m_fd);
        m_fd = -1;
        m_done = true;
        removeCopy();
        return true;
    }
#endif
    return false;
}

void Writer::cancel()
{
    if (m_done)
        return;
    if (m_save) {
        m_save->cancelWriting();
        m_done = true;
        return;
    }
#ifdef Q_OS_UNIX
    if (m_fd >= 0) {
        // With nothing written the target still holds its old bytes, so the copy can simply go.
        if (m_written > 0)
            restore();
        else
            removeCopy();
        // restore() has already closed the descriptor and set it to -1.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
#endif
    m_done = true;
}

void Writer::restore()
{
#ifdef Q_OS_UNIX
    bool ok = false;
    const int copy = ::open(QFile::encodeName(m_copyPath).constData(), O_RDONLY | O_CLOEXEC);
    if (copy >= 0) {
        // The cut matters when more was written than the file held: after 30 bytes over an old 10,
        // copying back 10 leaves 20 stray ones.
        ok = copyBytes(copy, m_fd, m_oldSize) && ::ftruncate(m_fd, off_t(m_oldSize)) == 0 && ::fsync(m_fd) == 0;
        ::close(copy);
    }
    ::close(m_fd);
    m_fd = -1;
    m_done = true;
    if (ok) {
        removeCopy();
    } else {
        // The note stays too: the next start names the copy again.
        m_keptCopy = m_copyPath;
    }
#endif
}

// The note goes first, so an interruption between the two leaves no note pointing at a missing
// copy. Clearing the paths makes a second call do nothing.
void Writer::removeCopy()
{
    if (!m_notePath.isEmpty())
        QFile::remove(m_notePath);
    if (!m_copyPath.isEmpty())
        QFile::remove(m_copyPath);
    m_notePath.clear();
    m_copyPath.clear();
}

QList<LeftCopy> leftCopies(const QString &copyFolder)
{
    QList<LeftCopy> found;
#ifdef Q_OS_UNIX
    const QDir folder(copyFolder);
    const QStringList notes = folder.entryList({QStringLiteral("*.note")}, QDir::Files, QDir::Name);
    for (const QString &name : notes) {
        QFile note(folder.filePath(name));
        if (!note.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = note.readAll().split('\n');
        // A complete note splits into four parts, the last one empty after the final newline;
        // fewer than three means the copy's name is absent.
        if (lines.size() < 3)
            continue;
        const qint64 pid = lines.at(0).toLongLong();
        // A copy kept by a failed restore() in this process is passed over too, until the process
        // has ended.
        if (pid == QCoreApplication::applicationPid() || processAlive(pid))
            continue; // a save still under way
        LeftCopy copy;
        copy.originalPath = QString::fromUtf8(lines.at(1));
        copy.copyPath = folder.filePath(QString::fromUtf8(lines.at(2)));
        copy.notePath = note.fileName();
        if (QFileInfo(copy.copyPath).isFile())
            found.append(copy);
    }
#else
    Q_UNUSED(copyFolder);
#endif
    return found;
}

void forget(const LeftCopy &copy)
{
    // Only the note is removed. The copy stays on disk but is no longer reported, because
    // leftCopies() finds copies through their notes.
    QFile::remove(copy.notePath);
}

} // namespace SafeSave
