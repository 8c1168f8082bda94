#include "document/disk/SafeSave.h"

#include "document/disk/DiskFile.h"
#include "resources/Texts.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace SafeSave {

namespace {

constexpr qint64 BlockSize = 1 << 20;
// The readable part of a copy's name, in bytes.
constexpr int ReadableNameBytes = 40;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

#ifdef Q_OS_UNIX
int systemFsync(int fd)
{
    return ::fsync(fd);
}

qint64 systemPwrite(int fd, const char *data, qint64 size, qint64 offset)
{
    return ::pwrite(fd, data, size_t(size), off_t(offset));
}

qint64 systemFreeSpace(int folderFd)
{
    struct statvfs fs;
    if (::fstatvfs(folderFd, &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}
#endif

#ifdef Q_OS_UNIX
bool writeAll(int fd, const char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const qint64 n = systemCalls().pwrite(fd, data, qMin<qint64>(size, BlockSize), offset);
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

bool syncFd(int fd)
{
    int result;
    do
        result = systemCalls().fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Creates a file of this user's alone in the folder and fills it; -1 when
// it cannot be made.
int createPrivate(int folderFd, const QByteArray &name)
{
    int fd;
    do
        fd = ::openat(folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The process that made a note: its id, and what tells it from another
// process given the same id later (after it ended, or after a reboot).
struct ProcessIdentity {
    qint64 pid = 0;
    QByteArray boot;  // the kernel's id of the current boot
    QByteArray start; // the process's start time since boot, in clock ticks

    bool operator==(const ProcessIdentity &o) const { return pid == o.pid && boot == o.boot && start == o.start; }
};

QByteArray bootId()
{
    static const QByteArray id =
        DiskFile::readRegular(QStringLiteral("/proc/sys/kernel/random/boot_id"), 256).value_or(QByteArray()).trimmed();
    return id;
}

// Field 22 of /proc/PID/stat; empty when the process is gone.
QByteArray startTime(qint64 pid)
{
    const std::optional<QByteArray> stat = DiskFile::readRegular(QStringLiteral("/proc/%1/stat").arg(pid), 4096);
    if (!stat)
        return QByteArray();
    // The command name (field 2) is in parentheses and may hold anything.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    const QList<QByteArray> fields = stat->mid(close + 2).split(' ');
    return fields.size() > 19 ? fields.at(19) : QByteArray(); // fields from the third on
}

const ProcessIdentity &self()
{
    static const ProcessIdentity identity{QCoreApplication::applicationPid(), bootId(),
                                          startTime(QCoreApplication::applicationPid())};
    return identity;
}

// Whether the process that made a note is still running (and so may still
// be saving).
bool stillRunning(const ProcessIdentity &maker)
{
    if (maker == self())
        return true;
    if (maker.pid <= 0 || maker.pid == self().pid)
        return false;
    if (::kill(pid_t(maker.pid), 0) != 0 && errno != EPERM)
        return false;
    if (maker.boot != bootId())
        return false; // the id was given again after a reboot
    return maker.start == startTime(maker.pid);
}

// What a note says. Each item is one line; the names are written in
// hexadecimal, byte for byte, so any name (a line break in it, bytes that are
// no text at all) comes back exactly.
struct Note {
    ProcessIdentity maker;
    qint64 size = -1;    // the old content's size: a complete copy has it
    QByteArray file;     // the file being written, as the system names it
    QByteArray copyName; // the copy's name in the folder
};

const QByteArray NoteHeading = "Quendal safety copy 2";

QByteArray noteText(const Note &note)
{
    return NoteHeading + '\n' + "pid " + QByteArray::number(note.maker.pid) + '\n' + "boot " + note.maker.boot.toHex()
        + '\n' + "start " + note.maker.start.toHex() + '\n' + "size " + QByteArray::number(note.size) + '\n' + "file "
        + note.file.toHex() + '\n' + "copy " + note.copyName.toHex() + '\n';
}

bool isHex(const QByteArray &text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return text.size() % 2 == 0;
}

std::optional<Note> parseNote(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 7 || lines.at(0) != NoteHeading)
        return std::nullopt;
    auto value = [&](int line, const char *key) -> std::optional<QByteArray> {
        const QByteArray prefix = QByteArray(key) + ' ';
        if (!lines.at(line).startsWith(prefix))
            return std::nullopt;
        return lines.at(line).mid(prefix.size());
    };
    Note note;
    bool pidOk = false;
    bool sizeOk = false;
    const auto pid = value(1, "pid");
    const auto boot = value(2, "boot");
    const auto start = value(3, "start");
    const auto size = value(4, "size");
    const auto file = value(5, "file");
    const auto copy = value(6, "copy");
    if (!pid || !boot || !start || !size || !file || !copy)
        return std::nullopt;
    note.maker.pid = pid->toLongLong(&pidOk);
    note.size = size->toLongLong(&sizeOk);
    if (!pidOk || !sizeOk || note.size < 0 || !isHex(*boot) || !isHex(*start) || !isHex(*file) || !isHex(*copy))
        return std::nullopt;
    note.maker.boot = QByteArray::fromHex(*boot);
    note.maker.start = QByteArray::fromHex(*start);
    note.file = QByteArray::fromHex(*file);
    note.copyName = QByteArray::fromHex(*copy);
    if (note.file.isEmpty() || note.file.contains('\0'))
        return std::nullopt;
    return note;
}

// A name the note may give its copy: one plain name in the folder.
bool isPlainName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// The common part of a copy's and its note's names: a readable part of the
// file's name, a hash of its full path, the process and the time.
QByteArray copyStem(const QString &target)
{
    QByteArray readable;
    const QString name = QFileInfo(target).fileName();
    for (qsizetype i = 0; i < name.size(); ++i) {
        QString character(name.at(i));
        if (name.at(i).isHighSurrogate() && i + 1 < name.size())
            character += name.at(++i);
        const bool keep = character.size() == 1
            && (character.at(0).isLetterOrNumber() || character.at(0) == u'.' || character.at(0) == u'-'
                || character.at(0) == u'_');
        const QByteArray bytes = keep ? character.toUtf8() : QByteArray("_");
        if (readable.size() + bytes.size() > ReadableNameBytes)
            break;
        readable += bytes;
    }
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(target), QCryptographicHash::Sha256).toHex().left(16);
    return readable + '-' + hash + '-' + QByteArray::number(QCoreApplication::applicationPid()) + '-'
        + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
}
#endif

} // namespace

int openPrivateFolder(const QString &folder, QString *reason)
{
    const QByteArray name = QFile::encodeName(folder);
    int made = ::mkdir(name.constData(), 0700);
    if (made != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        made = ::mkdir(name.constData(), 0700);
    }
    const int makeError = made == 0 ? 0 : errno;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        // Why it could not be made says more than that it is not there.
        const int error = errno == ENOENT && makeError != 0 ? makeError : errno;
        const bool link = error == ELOOP || (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode));
        *reason = link ? Texts::CopyFolderIsALink : systemText(error);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        *reason = systemText(errno);
        ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        *reason = Texts::CopyFolderNotOwned;
        ::close(fd);
        return -1;
    }
    // Some file systems take a change of mode without keeping it: the mode
    // is looked at again.
    if ((st.st_mode & 077) != 0 && (::fchmod(fd, 0700) != 0 || ::fstat(fd, &st) != 0 || (st.st_mode & 077) != 0)) {
        *reason = Texts::CopyFolderNotPrivate;
        ::close(fd);
        return -1;
    }
    return fd;
}

SystemCalls &systemCalls()
{
#ifdef Q_OS_UNIX
    static SystemCalls calls{systemFsync, systemPwrite, systemFreeSpace};
#else
    static SystemCalls calls{nullptr, nullptr, nullptr};
#endif
    return calls;
}

QString defaultCopyFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
        .filePath(QStringLiteral("Quendal"));
}

Writer::Writer(const QString &fileName, const QString &copyFolder)
    : m_target(DiskFile::resolvedPath(fileName)), m_copyFolder(copyFolder)
{
}

Writer::~Writer()
{
    if (!m_done)
        cancel();
#ifdef Q_OS_UNIX
    if (m_folderFd >= 0)
        ::close(m_folderFd);
#endif
}

void Writer::recordFailure(const QString &reason)
{
    m_failed = true;
    if (m_error.isEmpty())
        m_error = reason;
}

void Writer::recordCopyFailure(const QString &reason)
{
    if (!m_failed)
        m_copyFailed = true;
    recordFailure(reason);
}

bool Writer::open()
{
    const QString notRegular = DiskFile::notRegularReason(m_target);
    if (!notRegular.isEmpty()) {
        recordFailure(notRegular);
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
            recordFailure(systemText(errno));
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
    m_save->setDirectWriteFallback(false);
    if (m_save->open(QIODevice::WriteOnly))
        return true;
    const QString reason = m_save->errorString();
    m_save.reset();
#ifdef Q_OS_UNIX
    if (exists) // the folder refuses the temporary file
        return openInPlace();
#endif
    recordFailure(reason);
    return false;
}

bool Writer::openInPlace()
{
#ifdef Q_OS_UNIX
    // Opened without waiting, and looked at again: a node put in the file's
    // place since is not written.
    m_fd = ::open(QFile::encodeName(m_target).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        recordFailure(systemText(errno));
        return false;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        recordFailure(Texts::NotARegularFile);
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_oldSize = st.st_size;
    m_inPlace = true;
    if (!makeCopy()) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
#else
    recordFailure(QStringLiteral("Permission denied"));
    return false;
#endif
}

bool Writer::makeCopy()
{
#ifdef Q_OS_UNIX
    QString reason;
    m_folderFd = openPrivateFolder(m_copyFolder, &reason);
    if (m_folderFd < 0) {
        recordCopyFailure(reason);
        return false;
    }
    const qint64 free = systemCalls().freeSpace(m_folderFd);
    if (free >= 0 && free < m_oldSize + CopyMargin) {
        recordCopyFailure(systemText(ENOSPC));
        return false;
    }
    const QByteArray stem = copyStem(m_target);
    const QByteArray noteName = stem + ".note";
    const QByteArray copyName = stem + ".copy";

    // First the note, synced with its folder: from here on a copy, complete
    // or not, is never without the note that names its file.
    Note note;
    note.maker = self();
    note.size = m_oldSize;
    note.file = QFile::encodeName(m_target);
    note.copyName = copyName;
    const QByteArray text = noteText(note);
    const int noteFd = createPrivate(m_folderFd, noteName);
    if (noteFd < 0) {
        recordCopyFailure(systemText(errno));
        return false;
    }
    m_noteName = noteName;
    const bool noted = writeAll(noteFd, text.constData(), text.size(), 0) && syncFd(noteFd);
    const int noteError = errno;
    ::close(noteFd);
    if (!noted || !syncFd(m_folderFd)) {
        recordCopyFailure(systemText(noted ? errno : noteError));
        removeCopy();
        return false;
    }

    // Then the copy, synced with its folder before the file is touched.
    const int copy = createPrivate(m_folderFd, copyName);
    if (copy < 0) {
        recordCopyFailure(systemText(errno));
        removeCopy();
        return false;
    }
    m_copyName = copyName;
    const bool copied = copyBytes(m_fd, copy, m_oldSize) && syncFd(copy);
    const int copyError = errno;
    ::close(copy);
    if (!copied || !syncFd(m_folderFd)) {
        recordCopyFailure(systemText(copied ? errno : copyError));
        removeCopy();
        return false;
    }
    return true;
#else
    return false;
#endif
}

// A large file's bytes are sent on to the disk every this many bytes while
// the rest is still being written, so that the sync at the end waits for
// the last few only instead of for the whole file.
constexpr qint64 WritebackStep = 16 << 20;

void Writer::startWriteback(int fd)
{
#ifdef Q_OS_LINUX
    if (m_written - m_writebackFrom < WritebackStep)
        return;
    // Only a start: a failure shows at the sync that ends the write.
    ::sync_file_range(fd, m_writebackFrom, m_written - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
    m_writebackFrom = m_written;
#else
    Q_UNUSED(fd);
#endif
}

bool Writer::write(QByteArrayView bytes)
{
    if (m_failed)
        return false;
    if (m_save) {
        if (m_save->write(bytes.data(), bytes.size()) != bytes.size()) {
            recordFailure(m_save->errorString());
            m_save->cancelWriting();
            return false;
        }
        m_written += bytes.size();
        if (m_written - m_writebackFrom >= WritebackStep && m_save->flush())
            startWriteback(int(m_save->handle()));
        return true;
    }
#ifdef Q_OS_UNIX
    if (m_fd >= 0) {
        if (!writeAll(m_fd, bytes.data(), bytes.size(), m_written)) {
            recordFailure(systemText(errno));
            restore();
            return false;
        }
        m_written += bytes.size();
        startWriteback(m_fd);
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
        m_done = true;
        if (!m_save->commit()) {
            recordFailure(m_save->errorString());
            return false;
        }
        return true;
    }
#ifdef Q_OS_UNIX
    if (m_fd >= 0) {
        int result;
        do
            result = ::ftruncate(m_fd, off_t(m_written));
        while (result != 0 && errno == EINTR);
        if (result != 0 || !syncFd(m_fd)) {
            recordFailure(systemText(errno));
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
        if (m_written > 0)
            restore();
        else
            removeCopy();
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
    const int copy = m_copyName.isEmpty()
        ? -1
        : ::openat(m_folderFd, m_copyName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (copy >= 0) {
        struct stat st;
        ok = ::fstat(copy, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == m_oldSize
            && copyBytes(copy, m_fd, m_oldSize) && ::ftruncate(m_fd, off_t(m_oldSize)) == 0 && syncFd(m_fd);
        ::close(copy);
    }
    ::close(m_fd);
    m_fd = -1;
    m_done = true;
    if (ok) {
        removeCopy();
    } else {
        // The note stays too: the next start names the copy again.
        m_keptCopy = QDir(m_copyFolder).filePath(QFile::decodeName(m_copyName));
    }
#endif
}

void Writer::removeCopy()
{
#ifdef Q_OS_UNIX
    // The copy goes first: a note left alone by a kill in between names a
    // missing copy, which the next start clears away.
    if (!m_copyName.isEmpty())
        ::unlinkat(m_folderFd, m_copyName.constData(), 0);
    if (!m_noteName.isEmpty())
        ::unlinkat(m_folderFd, m_noteName.constData(), 0);
#endif
    m_copyName.clear();
    m_noteName.clear();
}

QList<LeftCopy> leftCopies(const QString &copyFolder)
{
    QList<LeftCopy> found;
#ifdef Q_OS_UNIX
    const uid_t user = ::geteuid();
    struct stat st;
    // Only a folder of this user's: another's notes could say anything.
    if (::lstat(QFile::encodeName(copyFolder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user)
        return found;
    const QDir folder(copyFolder);
    const QStringList notes =
        folder.entryList({QStringLiteral("*.note")}, QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (const QString &name : notes) {
        const QString notePath = folder.filePath(name);
        const int fd = DiskFile::openRegular(notePath, nullptr, DiskFile::Links::Refuse);
        if (fd < 0)
            continue;
        std::optional<QByteArray> text;
        if (::fstat(fd, &st) == 0 && st.st_uid == user)
            text = DiskFile::readAtMost(fd, NoteSizeLimit);
        ::close(fd);
        const std::optional<Note> note = text ? parseNote(*text) : std::nullopt;
        if (!note || !isPlainName(note->copyName) || stillRunning(note->maker))
            continue;
        const QByteArray copyPath = QFile::encodeName(copyFolder) + '/' + note->copyName;
        if (::lstat(copyPath.constData(), &st) != 0) {
            if (errno == ENOENT)
                QFile::remove(notePath); // cut before its copy was made: the file was never touched
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != user)
            continue;
        if (st.st_size < note->size) {
            // Cut while the copy was made: the file was never touched.
            ::unlink(copyPath.constData());
            QFile::remove(notePath);
            continue;
        }
        LeftCopy copy;
        copy.originalPath = QFile::decodeName(note->file);
        copy.copyPath = QFile::decodeName(copyPath);
        copy.notePath = notePath;
        found.append(copy);
    }
#else
    Q_UNUSED(copyFolder);
#endif
    return found;
}

void forget(const LeftCopy &copy)
{
    QFile::remove(copy.notePath);
}

} // namespace SafeSave
