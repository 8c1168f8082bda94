/*
 * Looks at files through the system's own calls, so that special files are told apart before
 * anything is read from them. Reading runs in a chain: readRegular() gets a descriptor from
 * openRegular(), hands it to readAtMost() and closes it. Failures inside the chain travel as errno
 * or as a reason text, so errno must be picked up before another call can change it. Stamps are a
 * separate matter: one is taken with Stamp::of() and later compared by changedSince(). Where
 * Q_OS_UNIX is not defined, Qt's file classes stand in, and the descriptor functions just fail.
 */
#include "document/DiskFile.h"

#include "resources/Texts.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace DiskFile {

#ifdef Q_OS_UNIX
namespace {

QString reasonOf(const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return Texts::IsADirectory;
    if (S_ISFIFO(st.st_mode))
        return Texts::IsANamedPipe;
    if (S_ISCHR(st.st_mode))
        return Texts::IsACharacterDevice;
    if (S_ISBLK(st.st_mode))
        return Texts::IsABlockDevice;
    if (S_ISSOCK(st.st_mode))
        return Texts::IsASocket;
    return Texts::NotARegularFile;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace
#endif

QString notRegularReason(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString(); // nothing there (or unreachable): the caller's open says why
    if (S_ISREG(st.st_mode))
        return QString();
    return reasonOf(st);
#else
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? Texts::IsADirectory : Texts::NotARegularFile;
#endif
}

int openRegular(const QString &path, QString *reason, Links links)
{
    QString ignored;
    // Lets the code below set a reason without testing for null; with no reason wanted, the text
    // lands in a local string and is dropped.
    QString &why = reason ? *reason : ignored;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const bool follow = links == Links::Follow;
    struct stat st;
    // stat reports on a link's target and lstat on the link itself, so with Links::Refuse a link
    // fails the regular-file test that follows.
    const int looked = follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    if (looked != 0) {
        why = systemText(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISLNK(st.st_mode) ? Texts::NotARegularFile : reasonOf(st);
        return -1;
    }
    int fd;
    // O_NONBLOCK matters if a FIFO took the name after the look above: a plain open would wait for
    // a writer. O_CLOEXEC keeps the descriptor out of programs started later, and an open
    // interrupted by a signal is tried again.
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP is the answer for a link that appeared after lstat; when links
        // are followed it means too many of them, and the system's text fits.
        why = errno == ELOOP && !follow ? Texts::NotARegularFile : systemText(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd); // replaced since it was looked at
        why = Texts::NotARegularFile;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
#else
    Q_UNUSED(links);
    why = Texts::NotARegularFile;
    Q_UNUSED(path);
    return -1;
#endif
}

std::optional<QByteArray> readAtMost(int fd, qint64 limit)
{
#ifdef Q_OS_UNIX
    QByteArray bytes;
    qint64 done = 0;
    // One byte past the limit tells a file that is just too long.
    const qint64 wanted = limit + 1;
    while (done < wanted) {
        // Reads go in pieces of at most 65536 bytes, so memory grows with what is really there and
        // not with the limit. For a limit of 100000, wanted is 100001 and full reads take 65536,
        // then 34465 bytes.
        const qint64 piece = qMin<qint64>(wanted - done, 1 << 16);
        bytes.resize(qsizetype(done + piece));
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(piece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        done += n;
    }
    // Only the extra byte can bring done above the limit; a file of exactly limit bytes passes.
    // errno is set by hand because no system call failed, and readRegular() turns it into the
    // reason.
    if (done > limit) {
        errno = EFBIG;
        return std::nullopt;
    }
    // Cuts off the part of the last piece that read() did not fill.
    bytes.resize(qsizetype(done));
    return bytes;
#else
    Q_UNUSED(fd);
    Q_UNUSED(limit);
    return std::nullopt;
#endif
}

std::optional<QByteArray> readRegular(const QString &path, qint64 limit, QString *reason, Links links)
{
#ifdef Q_OS_UNIX
    const int fd = openRegular(path, reason, links);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes = readAtMost(fd, limit);
    // Saved before close, which may overwrite errno. It is used only when reading failed.
    const int error = errno;
    ::close(fd);
    if (!bytes && reason)
        *reason = systemText(error);
    return bytes;
#else
    Q_UNUSED(links);
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > limit || !file.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = info.isFile() ? file.errorString() : Texts::NotARegularFile;
        return std::nullopt;
    }
    // Asks for one byte more than allowed, so a file that grew after its size was checked is still
    // refused.
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        return std::nullopt;
    return bytes;
#endif
}

QString resolvedPath(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    // Follow links one at a time, so a link to a file not yet made still
    // gives that file; a loop ends after a bounded number of steps.
    for (int i = 0; i < 40; ++i) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            break;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            break;
        // A relative target counts from the folder of the link, not from the working folder: a
        // link /a/b pointing to ../c leads to /c.
        current = QDir::cleanPath(QDir(info.absolutePath()).absoluteFilePath(target));
    }
    return current;
}

Stamp Stamp::of(const QString &path)
{
    Stamp s;
#ifdef Q_OS_UNIX
    struct stat st;
    // stat follows links, so the stamp describes the target. When it fails, the stamp goes back
    // with valid still false.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.valid = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return s;
    s.valid = true;
    s.size = info.size();
    // Milliseconds are scaled to nanoseconds; device and inode stay 0 here, so only size and time
    // tell versions apart.
    s.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000LL;
#endif
    return s;
}

bool changedSince(const QString &path, const Stamp &known)
{
    if (!known.valid)
        return false;
    const Stamp now = Stamp::of(path);
    // An invalid stamp differs from a valid one, so without the test of now.valid a deleted file
    // would count as changed.
    return now.valid && now != known;
}

} // namespace DiskFile
