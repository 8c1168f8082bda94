/*
 * Looks at files through the system's own calls, to read only regular files and to notice when one
 * has become another version. Opening checks the node by name and again by descriptor, and the
 * bounded reads build on that. For change detection, a stamp of node, size and times is taken and
 * later compared with a fresh one; only when the times cannot settle it does changedSince read the
 * whole file and compare checksums. Failures on Unix travel in errno, so it has to be saved before
 * another call can overwrite it.
 */
#include "document/disk/DiskFile.h"

#include "resources/Texts.h"

#include <xxhash.h>

#include <QDir>
#include <QFileInfo>

#include <QDateTime>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace DiskFile {

#ifdef Q_OS_UNIX
namespace {

// Expects a node already known not to be a regular file; a type without a text of its own gets the
// general answer.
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
    QString &why = reason ? *reason : ignored;
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    const bool follow = links == Links::Follow;
    struct stat st;
    // lstat() looks at the link itself, so under Links::Refuse a link fails the regular file test
    // below even when it points to a regular file.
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
    // O_NONBLOCK matters if the name has become a FIFO since the look above: a plain open would
    // wait for a writer. O_CLOEXEC keeps the descriptor from programs started later.
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP is how the system reports a link in the last component, so it
        // gets the same answer as a link seen by lstat().
        why = errno == ELOOP && !follow ? Texts::NotARegularFile : systemText(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd); // replaced since it was looked at
        why = Texts::NotARegularFile;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor now belongs to the caller, who has to close it.
    return fd;
#else
    Q_UNUSED(links);
    why = Texts::NotARegularFile;
    Q_UNUSED(path);
    return -1;
#endif
}

DescriptorCloser::~DescriptorCloser()
{
    // The variable is read at this moment, so it must be declared before the closer and outlive
    // it.
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QByteArray> readAtMost(int fd, qint64 limit)
{
#ifdef Q_OS_UNIX
    QByteArray bytes;
    qint64 done = 0;
    // One byte past the limit tells a file that is just too long.
    const qint64 wanted = limit + 1;
    while (done < wanted) {
        const qint64 piece = qMin<qint64>(wanted - done, 1 << 16);
        // Room is made before each read, so the array is usually longer than `done` while the loop
        // runs; only the first `done` bytes are content. A read broken off by a signal repeats
        // with the same size.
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
    // With limit 100, up to 101 bytes are asked for: a file of 100 ends with a read of 0 and
    // passes, while one of 150 stops at 101 and is refused.
    if (done > limit) {
        // No system call failed here, so errno is set by hand; readRegular() turns it into the
        // reason.
        errno = EFBIG;
        return std::nullopt;
    }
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
    // Saved before close(), which may set errno itself. It only means something when `bytes` is
    // empty of a value.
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
        // A relative target counts from the folder of the link, not from the working directory:
        // /a/link to ../b/f gives /b/f. An absolute target passes through unchanged.
        current = QDir::cleanPath(QDir(info.absolutePath()).absoluteFilePath(target));
    }
    return current;
}

// --- checksum ------------------------------------------------------------------

void Checksum::FreeState::operator()(XXH3_state_s *state) const
{
    XXH3_freeState(state);
}

// The state lives on the heap in the library's own type, so creating it can fail; throwing here
// means every finished object has a state. It must be reset before the first add().
Checksum::Checksum() : m_state(XXH3_createState())
{
    if (!m_state)
        throw std::bad_alloc();
    XXH3_64bits_reset(m_state.get());
}

Checksum::~Checksum() = default;

// Makes a state of its own first, then copies the progress into it, so both sums can go on
// separately from the same point.
Checksum::Checksum(const Checksum &other) : Checksum()
{
    XXH3_copyState(m_state.get(), other.m_state.get());
}

Checksum &Checksum::operator=(const Checksum &other)
{
    if (this != &other)
        XXH3_copyState(m_state.get(), other.m_state.get());
    return *this;
}

void Checksum::add(const char *data, qint64 size)
{
    if (size > 0)
        XXH3_64bits_update(m_state.get(), data, size_t(size));
}

quint64 Checksum::value() const
{
    // Taking the digest does not end the sum: more bytes may be added afterwards, and a later call
    // covers them too.
    return XXH3_64bits_digest(m_state.get());
}

quint64 Checksum::of(QByteArrayView bytes)
{
    return XXH3_64bits(bytes.data(), size_t(bytes.size()));
}

// --- stamps ----------------------------------------------------------------------

namespace {

constexpr qint64 Second = 1000000000LL;

// How long after a file's last change its times may still be those of a
// later change. A file system that keeps whole seconds (both times without
// nanoseconds) may give a change two seconds later the same times (FAT keeps
// even seconds); others stamp with a clock that ticks every few
// milliseconds. Both are widened for the clock of a file server that runs
// somewhat ahead of ours.
constexpr qint64 WholeSecondWindowNs = 3 * Second;
constexpr qint64 FineWindowNs = Second;

#ifdef Q_OS_UNIX
// The wall clock, because the result is compared with file times, which count from the same epoch.
qint64 nowNs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * Second + ts.tv_nsec;
}

// `takenNs` is read before the file is looked at, so that any change after
// the look comes later than it.
Stamp stampOf(const struct stat &st, qint64 takenNs)
{
    Stamp s;
    s.valid = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * Second + st.st_mtim.tv_nsec;
    s.changedNs = qint64(st.st_ctim.tv_sec) * Second + st.st_ctim.tv_nsec;
    const bool wholeSeconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    // The later of the two, since a program can set the modification time back while the change
    // time still shows when that happened.
    const qint64 lastChange = qMax(s.modifiedNs, s.changedNs);
    // Last change at 100 s in whole seconds and a look at 102.5 s: below 103, so recent. Last
    // change at 100.2 s with nanoseconds and a look at 101.5 s: past 101.2, so not recent. A file
    // time ahead of our clock also counts as recent.
    s.recent = takenNs < lastChange + (wholeSeconds ? WholeSecondWindowNs : FineWindowNs);
    return s;
}
#endif

} // namespace

Stamp Stamp::of(const QString &path)
{
#ifdef Q_OS_UNIX
    const qint64 taken = nowNs();
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return Stamp();
    return stampOf(st, taken);
#else
    // Device and inode stay 0 here, so comparisons rest on size and times. The times come in
    // milliseconds, and the wider window is used whatever the file system keeps.
    Stamp s;
    const qint64 taken = QDateTime::currentMSecsSinceEpoch() * 1000000LL;
    const QFileInfo info(path);
    if (!info.exists())
        return s;
    s.valid = true;
    s.size = info.size();
    s.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000LL;
    s.changedNs = info.metadataChangeTime().toMSecsSinceEpoch() * 1000000LL;
    s.recent = taken < qMax(s.modifiedNs, s.changedNs) + WholeSecondWindowNs;
    return s;
#endif
}

#ifdef Q_OS_UNIX
Stamp Stamp::ofDescriptor(int fd)
{
    const qint64 taken = nowNs();
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return Stamp();
    return stampOf(st, taken);
}
#endif

Comparison compare(const Stamp &known, const Stamp &now)
{
    // Two missing files are the same; a file that appeared or vanished is a different version.
    if (!known.valid || !now.valid)
        return known.valid == now.valid ? Comparison::Same : Comparison::Different;
    // Tested before any doubt about the times: a differing node, size or modification time settles
    // the matter without reading the content.
    if (known.device != now.device || known.inode != now.inode || known.size != now.size
        || known.modifiedNs != now.modifiedNs)
        return Comparison::Different;
    // Only the recency of the known stamp counts: it is the one after which an unseen change could
    // have happened. A mere chmod moves the change time alone and so ends as Unsure.
    return known.changedNs != now.changedNs || known.recent ? Comparison::Unsure : Comparison::Same;
}

std::optional<quint64> checksumOfFile(const QString &path)
{
#ifdef Q_OS_UNIX
    // Opened without waiting, then checked by descriptor, so a FIFO or a device is turned away
    // before any read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    Checksum sum;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        // A read may return less than the buffer holds; only the `got` bytes are added, and uneven
        // pieces do not alter the sum.
        sum.add(buffer.data(), got);
    }
    ::close(fd);
    return sum.value();
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Checksum sum;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(1 << 20);
        // Not at the end and yet nothing read means the read failed; going on would loop without
        // progress.
        if (piece.isEmpty())
            return std::nullopt;
        sum.add(piece);
    }
    return sum.value();
#endif
}

bool changedSince(const QString &path, const Stamp &known)
{
    if (!known.valid)
        return false;
    const Stamp now = Stamp::of(path);
    if (!now.valid)
        return false;
    switch (compare(known, now)) {
    case Comparison::Same:
        return false;
    case Comparison::Different:
        return true;
    case Comparison::Unsure:
        break;
    }
    // Times that cannot vouch for the content: the content decides.
    if (!known.hasChecksum)
        return known.changedNs != now.changedNs;
    // Reads the whole file, which is why it is left to the cases the stamps could not decide. A
    // file with only its mode changed gives the same sum and counts as unchanged.
    const std::optional<quint64> sum = checksumOfFile(path);
    // Content that cannot be read cannot be shown to be the same, so it counts as changed.
    return !sum || *sum != known.checksum;
}

} // namespace DiskFile
