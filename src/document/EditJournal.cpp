/*
 * Stores unsaved edits in a file that can be read back after the program has ended. A journal is a
 * mark, a start record and then checksummed records; parse() reads them up to the first damaged
 * one, and replay() applies the edits. A new journal is made under a temporary name and renamed
 * once its start is written, while later additions go through one background thread in order. A
 * lock on the open descriptor marks a journal as in use, so findLeft(), Taken and removeLeft()
 * leave alone those of a running program.
 */
#include "document/EditJournal.h"

#include "document/SafeSave.h"
#include "document/TextBuffer.h"
#include "resources/Texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace EditJournal {

namespace {

// The journal's first bytes.
constexpr char Mark[] = "QJOURNL1";
// One less than sizeof(Mark), which also counts the closing zero.
constexpr qsizetype MarkSize = 8;
// A record: its payload's length (4 bytes), its type (1), the payload, and
// the checksum of type and payload (8).
constexpr qsizetype Frame = 4 + 1 + 8;
// readStart() refuses any other number, so a change in the order or width of the start record's
// fields needs a new one.
constexpr quint32 Version = 1;
constexpr char StartRecord = 'S';
constexpr char EditRecord = 'E';
constexpr char FileCopyRecord = 'B';
const QString Suffix = QStringLiteral(".qjournal");
// findLeft() knows unfinished journals by this prefix. They do not end in Suffix, so they could
// not pass for whole ones either.
const QString NewPrefix = QStringLiteral(".new-");

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// --- writing numbers and strings ---------------------------------------------

void putU8(QByteArray &out, quint8 v)
{
    out.append(char(v));
}

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putU64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

void putBytes(QByteArray &out, QByteArrayView bytes)
{
    putU64(out, quint64(bytes.size()));
    out.append(bytes.data(), bytes.size());
}

// Frames one payload. An edit that inserts two units has a payload of 16 + 4 = 20 bytes and so a
// record of 33.
QByteArray record(char type, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(Frame + payload.size());
    putU32(out, quint32(payload.size()));
    out.append(type);
    out.append(payload);
    // The length field is left out of the sum. A wrong length still shows, because the reader then
    // looks for the checksum in another place.
    putU64(out, DiskFile::Checksum::of(QByteArrayView(out).sliced(4)));
    return out;
}

void putUtf16(QByteArray &out, QStringView text)
{
    const qsizetype at = out.size();
    out.resize(at + text.size() * 2);
    char *p = out.data() + at;
    for (QChar c : text) {
        qToLittleEndian(c.unicode(), p);
        p += 2;
    }
}

// --- reading them back, every count checked ----------------------------------

class Cursor {
public:
    // Reads on from one field to the next over bytes it does not own. The first read that does not
    // fit sets m_ok to false for good, and later reads give 0 or nothing without moving on, so a
    // caller may read a whole row of fields and ask ok() once at the end.
    explicit Cursor(QByteArrayView bytes) : m_bytes(bytes) {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_bytes.size(); }

    quint8 u8()
    {
        if (!need(1))
            return 0;
        return quint8(m_bytes[m_at++]);
    }
    quint32 u32()
    {
        if (!need(4))
            return 0;
        const quint32 v = qFromLittleEndian<quint32>(m_bytes.data() + m_at);
        m_at += 4;
        return v;
    }
    quint64 u64()
    {
        if (!need(8))
            return 0;
        const quint64 v = qFromLittleEndian<quint64>(m_bytes.data() + m_at);
        m_at += 8;
        return v;
    }
    qint64 i64() { return qint64(u64()); }
    bool flag()
    {
        const quint8 v = u8();
        // A byte other than 0 or 1 was not written by encodeStart() and fails the whole read.
        if (v > 1)
            m_ok = false;
        return v == 1;
    }
    QByteArrayView bytes()
    {
        const quint64 size = u64();
        // Compared as unsigned 64-bit numbers before any conversion: a huge stored size would turn
        // negative as a qsizetype and slip past a signed check.
        if (!m_ok || size > quint64(m_bytes.size() - m_at)) {
            m_ok = false;
            return {};
        }
        const QByteArrayView v = m_bytes.sliced(m_at, qsizetype(size));
        m_at += qsizetype(size);
        return v;
    }

private:
    // Written as a subtraction from what is left, which cannot overflow, since m_at never passes
    // the end.
    bool need(qsizetype n)
    {
        if (!m_ok || m_bytes.size() - m_at < n)
            m_ok = false;
        return m_ok;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// The mirror of encodeStart(): the same fields in the same order. Numbers are checked against the
// last enumerator before they are cast, so no value outside an enum reaches the callers. `start`
// may be partly filled when this returns false.
bool readStart(QByteArrayView payload, Start &start)
{
    Cursor c(payload);
    if (c.u32() != Version)
        return false;
    const quint8 kind = c.u8();
    if (kind < quint8(Kind::OverFile) || kind > quint8(Kind::RichSnapshot))
        return false;
    start.kind = Kind(kind);
    const QByteArrayView name = c.bytes();
    if (name.size() > 1 << 16)
        return false;
    start.fileName = QString::fromUtf8(name);
    const quint8 encoding = c.u8();
    start.format.bom = c.flag();
    const quint8 lineBreak = c.u8();
    if (encoding > quint8(PlainText::Encoding::Windows1251)
        || lineBreak > quint8(PlainText::LineBreak::ParagraphSeparator))
        return false;
    start.format.encoding = PlainText::Encoding(encoding);
    start.format.lineBreak = PlainText::LineBreak(lineBreak);
    start.readAsRich = c.flag();
    DiskFile::Stamp &s = start.stamp;
    s.valid = c.flag();
    s.device = c.u64();
    s.inode = c.u64();
    s.size = c.i64();
    s.modifiedNs = c.i64();
    s.changedNs = c.i64();
    s.recent = c.flag();
    s.hasChecksum = c.flag();
    s.checksum = c.u64();
    start.length = c.i64();
    // Copied, since the view points into the journal's bytes while the start outlives a call that
    // clears them.
    start.base = c.bytes().toByteArray();
    // Bytes left over after the last field count as an error just as missing ones do.
    if (!c.ok() || !c.atEnd() || start.length < 0)
        return false;
    // What the base must be depends on the kind. Over a file it is empty, as the named file
    // supplies the text; over a text it has two bytes a unit, so a length of 5 needs 10 bytes. For
    // a snapshot the length is not compared with the base.
    switch (start.kind) {
    case Kind::OverFile:
        return start.base.isEmpty() && !start.fileName.isEmpty();
    case Kind::OverText:
        return start.base.size() == start.length * 2;
    case Kind::RichSnapshot:
        return true;
    }
    return false;
}

// --- the background writer ---------------------------------------------------

// Writes and syncs journals off the thread that edits, in the order the
// pieces were handed over.
class Writer {
public:
    // The worker closes both descriptors, so a caller hands over a duplicate or gives up its own.
    // A duplicate shares file offset and lock with the original: each write goes on where the last
    // one ended, and the lock holds until the last of them is closed.
    struct Job {
        int fd = -1;       // a descriptor of its own, closed when done
        int folderFd = -1; // synced after the file, when not -1
        QByteArray bytes;
        // A file to copy into the journal, when it is still this version.
        QString copyFrom;
        DiskFile::Stamp stamp;
    };

    static Writer &instance()
    {
        static Writer writer;
        return writer;
    }

    void post(Job job)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The thread starts with the first job, so a program that writes no journal has none.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_jobs.push_back(std::move(job));
        ++m_posted;
        m_wake.notify_all();
    }

    void waitForAll()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // One worker takes the jobs in order, so a count is enough to know which are done. With 7
        // posted and 5 done this waits for two more; an eighth posted meanwhile does not prolong
        // the wait.
        const quint64 target = m_posted;
        m_idle.wait(lock, [&] { return m_done >= target; });
    }

    ~Writer()
    {
        {
            // Only asks the worker to stop. run() returns once the queue is empty, so jobs already
            // posted are still written before the join ends.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stop = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Unlocked while the disk works, so that post() on the editing thread does not wait
            // for a write or a sync.
            lock.unlock();
            perform(job);
            lock.lock();
            ++m_done;
            m_idle.notify_all();
        }
    }

    // The file's bytes, when it is still the version the stamp describes
    // (read between two stamps that agree with it).
    static std::optional<QByteArray> readVersion(const QString &fileName, const DiskFile::Stamp &stamp)
    {
        // The name is compared first, which spares reading a file known to have changed or to be
        // too large.
        if (!stamp.valid || stamp.size > FileCopyLimit
            || DiskFile::compare(stamp, DiskFile::Stamp::of(fileName)) == DiskFile::Comparison::Different)
            return std::nullopt;
        QString reason;
        const int fd = DiskFile::openRegular(fileName, &reason);
        if (fd < 0)
            return std::nullopt;
        std::optional<QByteArray> bytes = DiskFile::readAtMost(fd, FileCopyLimit);
        // Taken from the open descriptor, after the read: it tells of the very file that was read,
        // even if the name has come to mean another, and shows a change made during the read.
        const DiskFile::Stamp after = DiskFile::Stamp::ofDescriptor(fd);
        ::close(fd);
        if (!bytes)
            return std::nullopt;
        const DiskFile::Comparison comparison = DiskFile::compare(stamp, after);
        if (comparison == DiskFile::Comparison::Different)
            return std::nullopt;
        // Where the times cannot vouch for the content, the checksum must.
        if (stamp.hasChecksum ? DiskFile::Checksum::of(*bytes) != stamp.checksum
                              : comparison != DiskFile::Comparison::Same || stamp.recent)
            return std::nullopt;
        return bytes;
    }

    static void perform(Job &job)
    {
        if (!job.copyFrom.isEmpty()) {
            // When the file is no longer that version the job stays without bytes: nothing is
            // written, and the journal goes on without a copy.
            if (std::optional<QByteArray> bytes = readVersion(job.copyFrom, job.stamp))
                job.bytes = record(FileCopyRecord, *bytes);
        }
        const char *p = job.bytes.constData();
        qint64 left = job.bytes.size();
        while (left > 0) {
            // At most 16 MiB go into one call, and a short write is continued from where it
            // stopped: 40 MiB take at least three calls.
            const ssize_t n = ::write(job.fd, p, size_t(std::min<qint64>(left, 1 << 24)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the journal keeps what it has: a prefix of the edits
            p += n;
            left -= n;
        }
        ::fdatasync(job.fd);
        ::close(job.fd);
        // The folder is synced after the file, so that the name given by a rename is made lasting
        // once the content is.
        if (job.folderFd >= 0) {
            ::fsync(job.folderFd);
            ::close(job.folderFd);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::thread m_thread;
    quint64 m_posted = 0;
    quint64 m_done = 0;
    bool m_stop = false;
};

// Writes everything or returns false with errno set by the failed call, which the callers turn
// into their reason. It runs on the calling thread, unlike the Writer's jobs.
bool writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(std::min<qint64>(left, 1 << 24)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A new journal under a temporary name, locked; -1 with the reason.
int createLocked(int folderFd, QByteArray *name, QString *reason)
{
    static int counter = 0;
    *name = (NewPrefix
             + QStringLiteral("%1-%2-%3")
                   .arg(QCoreApplication::applicationPid())
                   .arg(++counter)
                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
                .toUtf8();
    // O_EXCL makes the call fail rather than open a file already there, and mode 0600 keeps the
    // content to its user. The lock is taken under the temporary name, so the journal is already
    // locked when a rename gives it its own.
    int fd;
    do
        fd = ::openat(folderFd, name->constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *reason = systemText(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *reason = systemText(errno);
        ::unlinkat(folderFd, name->constData(), 0);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A lock belongs to the opened file, not to its name. Between opening and locking, replace() in
// another program may have renamed a new journal over the name; then the two nodes differ, and the
// lock held is on the old one.
bool sameNode(int folderFd, const QByteArray &name, int fd)
{
    struct stat byName, open;
    return ::fstatat(folderFd, name.constData(), &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0
        && byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

// Opens and locks one journal of the folder and reads it. The descriptor
// stays open (and locked) in *keptFd when given; -1 there when the journal
// is in use or cannot be opened. False when the journal is to be left out
// of every list (in use by a running program, or gone meanwhile).
bool inspect(int folderFd, const QString &folder, const QString &fileName, bool keepData, Left &left, int *keptFd)
{
    const QByteArray name = QFile::encodeName(fileName);
    left.path = QDir(folder).filePath(fileName);
    if (keptFd)
        *keptFd = -1;
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a pipe, and O_NOFOLLOW
    // makes it fail on a link instead of opening its target.
    int fd;
    do
        fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0) {
        // Saved at once, because the fstatat() below may set errno anew.
        const int error = errno;
        if (error == ENOENT)
            return false;
        const bool link = ::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        left.problem = link || error == ELOOP ? Texts::JournalIsALink : systemText(error);
        left.removable = link && st.st_uid == ::geteuid();
        return true;
    }
    // Closes on every return. It holds a reference, so setting fd to -1 further down is enough to
    // keep the descriptor open for the caller.
    struct Closer {
        int &fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{fd};
    if (::fstat(fd, &st) != 0) {
        left.problem = systemText(errno);
        return true;
    }
    // Seconds and nanoseconds joined as milliseconds: 2 s and 250000000 ns give 2250.
    left.lastChange = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    // Owner and type are settled before the lock and the read, so neither is tried on another
    // user's file or on something that is not a regular file.
    if (st.st_uid != ::geteuid()) {
        left.problem = Texts::JournalNotOwned;
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        left.problem = DiskFile::notRegularReason(left.path);
        if (left.problem.isEmpty())
            left.problem = Texts::NotARegularFile;
        left.removable = true;
        return true;
    }
    // Tried without waiting: the owner holds its lock for as long as the journal is open, which
    // may be hours. This holds within one process too, as each open has a lock of its own.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false; // its program is running
    if (!sameNode(folderFd, name, fd))
        return false; // replaced by its program meanwhile
    left.removable = true;
    if (st.st_size > SizeLimit) {
        left.problem = Texts::JournalTooLarge;
        return true;
    }
    std::optional<QByteArray> bytes = DiskFile::readAtMost(fd, SizeLimit);
    if (!bytes) {
        // readAtMost() checks the limit once more, for a file that is larger by now than fstat()
        // said.
        left.problem = errno == EFBIG ? Texts::JournalTooLarge : systemText(errno);
        return true;
    }
    left.contents = parse(std::move(*bytes));
    if (!left.contents.valid)
        left.problem = left.contents.problem;
    // The edits hold offsets into the data, so they must go along with it. The start's other
    // fields, the length and the damage flag stay for a list to show.
    if (!keepData) {
        left.contents.data = QByteArray();
        left.contents.start.base = QByteArray();
        left.contents.edits = {};
    }
    // Also reached for a journal whose content could not be parsed, so that Taken can still remove
    // it. The earlier returns leave -1.
    if (keptFd) {
        *keptFd = fd;
        fd = -1;
    }
    return true;
}

// Journals half-made by a program that is gone.
void clearUnfinished(int folderFd, const QStringList &names)
{
    // A draft in use by a running program is locked and therefore stays. What cannot be opened, is
    // not the user's or is not a regular file is passed over without a word.
    for (const QString &n : names) {
        const QByteArray name = QFile::encodeName(n);
        const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameNode(folderFd, name, fd))
            ::unlinkat(folderFd, name.constData(), 0);
        ::close(fd);
    }
}

// The folder if it exists and is the user's alone; -1 otherwise (*reason
// set when it exists but may not be used).
int openExistingFolder(const QString &folder, QString *reason)
{
    // A folder that does not exist gives -1 with *reason untouched. The callers rely on that
    // difference: findLeft() then returns an empty list, and Taken reports ENOENT.
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return -1;
    return SafeSave::openPrivateFolder(folder, reason);
}

} // namespace

QString defaultFolder()
{
    // The XDG rules ask that a relative path in this variable be ignored, so it is treated like an
    // unset one.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("Quendal"));
}

// --- records -------------------------------------------------------------------

QByteArray encodeStart(const Start &start)
{
    // Field order and widths must match readStart() exactly, as nothing in the payload names them.
    // Signed numbers are stored as their unsigned bit pattern and come back through i64()
    // unchanged.
    QByteArray p;
    putU32(p, Version);
    putU8(p, quint8(start.kind));
    putBytes(p, start.fileName.toUtf8());
    putU8(p, quint8(start.format.encoding));
    putU8(p, start.format.bom ? 1 : 0);
    putU8(p, quint8(start.format.lineBreak));
    putU8(p, start.readAsRich ? 1 : 0);
    const DiskFile::Stamp &s = start.stamp;
    putU8(p, s.valid ? 1 : 0);
    putU64(p, s.device);
    putU64(p, s.inode);
    putU64(p, quint64(s.size));
    putU64(p, quint64(s.modifiedNs));
    putU64(p, quint64(s.changedNs));
    putU8(p, s.recent ? 1 : 0);
    putU8(p, s.hasChecksum ? 1 : 0);
    putU64(p, s.checksum);
    putU64(p, quint64(start.length));
    putBytes(p, start.base);
    // The mark is included, so the result is the full beginning of a file and not a record to
    // append.
    return QByteArray(Mark, MarkSize) + record(StartRecord, p);
}

// The payload is position, removed count, then the text with no length of its own: the reader
// derives it from the record's size. Position 3, removed 2 and "xyz" make 16 + 6 = 22 bytes, and
// (22 - 16) / 2 gives the three units back.
QByteArray encodeEdit(qint64 position, qint64 removed, QStringView inserted)
{
    QByteArray p;
    p.reserve(16 + inserted.size() * 2);
    putU64(p, quint64(position));
    putU64(p, quint64(removed));
    putUtf16(p, inserted);
    return record(EditRecord, p);
}

// Valid only while `data` is the array the edit was parsed from; inspect() clears both together.
// The offset was checked by parse() and is not checked again here.
QString Contents::inserted(const Edit &edit) const
{
    QString text(edit.textUnits, Qt::Uninitialized);
    const char *p = data.constData() + edit.textOffset;
    for (qsizetype i = 0; i < edit.textUnits; ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(p + 2 * i));
    return text;
}

QString Contents::baseText() const
{
    QString text(start.base.size() / 2, Qt::Uninitialized);
    const char *p = start.base.constData();
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(p + 2 * i));
    return text;
}

// Walks the records and stops at the first that is cut, fails its checksum or does not fit,
// keeping everything before it. `valid` tells that the start record was read, `damaged` that
// something after the last whole record was left; both may be true, as after a write cut short by
// a crash.
Contents parse(QByteArray data)
{
    Contents c;
    c.data = std::move(data);
    const QByteArrayView all(c.data);
    const QByteArrayView mark(Mark, MarkSize);
    if (all.size() < MarkSize) {
        c.damaged = !all.isEmpty();
        // A beginning of the mark, such as "QJO" or no bytes at all, counts as cut short; "abc"
        // was never a journal.
        c.problem = mark.startsWith(all) ? Texts::JournalCut : Texts::JournalNotAJournal;
        return c;
    }
    if (!all.startsWith(mark)) {
        c.problem = Texts::JournalNotAJournal;
        return c;
    }
    qsizetype at = MarkSize;
    c.wholeSize = at;
    while (at < all.size()) {
        const qsizetype rest = all.size() - at;
        if (rest < Frame) {
            c.damaged = true;
            break;
        }
        const quint32 size = qFromLittleEndian<quint32>(all.data() + at);
        // `rest` is at least Frame here, so the difference cannot be negative, and a stored size
        // up to the 32-bit maximum is compared without overflow.
        if (quint64(size) > quint64(rest - Frame)) {
            c.damaged = true;
            break;
        }
        const char type = all[at + 4];
        const QByteArrayView payload = all.sliced(at + 5, size);
        const quint64 sum = qFromLittleEndian<quint64>(all.data() + at + 5 + size);
        if (sum != DiskFile::Checksum::of(all.sliced(at + 4, 1 + size))) {
            c.damaged = true;
            break;
        }
        // A copy is accepted once, and only in a journal over a file. As a first record it fails
        // in the next branch, since the start must come before it.
        if (c.valid && type == FileCopyRecord) {
            if (c.start.kind != Kind::OverFile || c.hasFileCopy()) {
                c.damaged = true;
                break;
            }
            c.fileCopyOffset = at + 5;
            c.fileCopySize = size;
        } else if (!c.valid) {
            // The checksum was right, so this is no torn write but a record this reader does not
            // know: the journal is refused, not called damaged.
            if (type != StartRecord || !readStart(payload, c.start)) {
                c.problem = Texts::JournalNotAJournal;
                return c;
            }
            c.valid = true;
            c.length = c.start.length;
        } else {
            // The test for 16 comes first because `size` is unsigned: 10 - 16 would wrap to a huge
            // even number and pass the second test.
            if (type != EditRecord || size < 16 || (size - 16) % 2 != 0 || c.start.kind == Kind::RichSnapshot) {
                c.damaged = true;
                break;
            }
            Contents::Edit e;
            e.position = qFromLittleEndian<qint64>(payload.data());
            e.removed = qFromLittleEndian<qint64>(payload.data() + 8);
            e.textOffset = at + 5 + 16;
            e.textUnits = (size - 16) / 2;
            // Each edit must fit the text as the edits before it left it. With a length of 10,
            // position 8 may remove 2 units but not 3. Subtracting avoids position + removed,
            // which could overflow for stored values.
            if (e.position < 0 || e.removed < 0 || e.position > c.length || e.removed > c.length - e.position) {
                c.damaged = true;
                break;
            }
            // From 10 units, 2 removed and 5 inserted leave 13, the length the next edit is
            // checked against.
            c.length += e.textUnits - e.removed;
            c.edits.push_back(e);
        }
        at += Frame + size;
        // Moves only past records that were accepted, so it marks where the sound part of the
        // journal ends.
        c.wholeSize = at;
    }
    // Reached with the mark alone or with a first record that is cut or fails its checksum.
    if (!c.valid) {
        c.problem = Texts::JournalCut;
        return c;
    }
    return c;
}

bool replay(const Contents &contents, TextBuffer &buffer)
{
    // Only the length is compared. The caller must already have filled the buffer with the text
    // the journal starts from, or the edits land in the wrong places.
    if (!contents.valid || buffer.length() != contents.start.length)
        return false;
    // In the order recorded, since each position counts in the text left by the edit before. The
    // group joins them into one step for undo.
    buffer.beginUndoGroup();
    for (const Contents::Edit &e : contents.edits)
        buffer.replace(e.position, e.removed, contents.inserted(e));
    buffer.endUndoGroup();
    return true;
}

// --- a journal of ours ----------------------------------------------------------

std::unique_ptr<File> File::create(const QString &folder, const QByteArray &start, QString *reason)
{
    const int folderFd = SafeSave::openPrivateFolder(folder, reason);
    if (folderFd < 0)
        return nullptr;
    QByteArray temporary;
    const int fd = createLocked(folderFd, &temporary, reason);
    if (fd < 0) {
        ::close(folderFd);
        return nullptr;
    }
    static int counter = 0;
    // Process, time and counter keep two journals from sharing a name, which matters because
    // renameat() would silently replace a file already there.
    const QString fileName = QStringLiteral("%1-%2-%3%4")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                 .arg(++counter)
                                 .arg(Suffix);
    // The first record is written before the journal takes its name: a
    // journal under its own name always begins whole.
    if (!writeAll(fd, start)
        || ::renameat(folderFd, temporary.constData(), folderFd, QFile::encodeName(fileName).constData()) != 0) {
        *reason = systemText(errno);
        ::unlinkat(folderFd, temporary.constData(), 0);
        ::close(fd);
        ::close(folderFd);
        return nullptr;
    }
    std::unique_ptr<File> file(new File);
    file->m_folder = folder;
    file->m_path = QDir(folder).filePath(fileName);
    // The file keeps this descriptor, and with it the lock. The job below gets a duplicate, and
    // the folder's descriptor for good, which the worker closes.
    file->m_fd = fd;
    // Synced in the background, with the folder that now names it.
    Writer::instance().post({::dup(fd), folderFd, QByteArray(), QString(), DiskFile::Stamp()});
    return file;
}

File::~File()
{
    if (m_fd >= 0) {
        // Writes what is pending and waits, but leaves the journal in the folder; only remove()
        // deletes it.
        flush(true);
        ::close(m_fd);
    }
}

void File::copyFile(const QString &fileName, const DiskFile::Stamp &stamp)
{
    if (m_fd < 0 || !stamp.valid || stamp.size > FileCopyLimit)
        return;
    // Edits still pending are queued ahead of the copy, so the records keep their order. The file
    // itself is read later, on the worker.
    flush();
    const int fd = ::dup(m_fd);
    if (fd >= 0)
        Writer::instance().post({fd, -1, QByteArray(), fileName, stamp});
}

void File::flush(bool wait)
{
    if (m_fd >= 0 && !m_pending.isEmpty()) {
        // A duplicate, because the worker closes what it is given, perhaps after this object has
        // closed its own or moved on to a new file.
        const int fd = ::dup(m_fd);
        if (fd >= 0)
            Writer::instance().post({fd, -1, std::move(m_pending), QString(), DiskFile::Stamp()});
        m_pending = QByteArray();
    }
    // Waits even when nothing was pending, as earlier jobs may still be under way. The writer is
    // shared, so this includes jobs of other journals.
    if (wait)
        Writer::instance().waitForAll();
}

// Builds the new content beside the old and renames it over, so the name leads to one whole
// journal or the other at any moment. Here the sync is done before the rename and on the calling
// thread. On failure the old journal, its descriptor and its pending edits stay as they were.
bool File::replace(const QByteArray &whole, QString *reason)
{
    if (m_fd < 0)
        return false;
    const int folderFd = SafeSave::openPrivateFolder(m_folder, reason);
    if (folderFd < 0)
        return false;
    QByteArray temporary;
    const int fd = createLocked(folderFd, &temporary, reason);
    if (fd < 0) {
        ::close(folderFd);
        return false;
    }
    const QByteArray name = QFile::encodeName(QFileInfo(m_path).fileName());
    if (!writeAll(fd, whole) || ::fdatasync(fd) != 0
        || ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0) {
        *reason = systemText(errno);
        ::unlinkat(folderFd, temporary.constData(), 0);
        ::close(fd);
        ::close(folderFd);
        return false;
    }
    ::fsync(folderFd);
    ::close(folderFd);
    ::close(m_fd);
    // Jobs still queued for the old journal hold duplicates of its descriptor, so they write to
    // the replaced file and not into this one.
    m_fd = fd;
    // Pending edits were meant to follow the old start; the new one already stands for the whole
    // text.
    m_pending = QByteArray();
    return true;
}

void File::remove()
{
    if (m_fd < 0)
        return;
    m_pending = QByteArray();
    // Unlinked while still locked: no other program can take it meanwhile.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    // Makes the destructor and every later call do nothing. Queued jobs still write to the
    // unlinked file, which vanishes when the last descriptor is closed.
    m_fd = -1;
}

// --- a whole journal made away from the thread that edits ---------------------

std::unique_ptr<Draft> Draft::begin(const QString &folder, QString *reason)
{
    const int folderFd = SafeSave::openPrivateFolder(folder, reason);
    if (folderFd < 0)
        return nullptr;
    std::unique_ptr<Draft> draft(new Draft);
    draft->m_fd = createLocked(folderFd, &draft->m_name, reason);
    if (draft->m_fd < 0) {
        ::close(folderFd);
        return nullptr;
    }
    // From here the draft owns both descriptors, and its destructor releases them.
    draft->m_folder = folder;
    draft->m_folderFd = folderFd;
    return draft;
}

Draft::~Draft()
{
    // A descriptor still held means that no File took the draft over, so its temporary file is
    // deleted.
    if (m_fd >= 0) {
        ::unlinkat(m_folderFd, m_name.constData(), 0);
        ::close(m_fd);
    }
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

bool Draft::write(QByteArrayView whole, QString *reason)
{
    if (m_fd < 0)
        return false;
    // Emptied and rewound first, so a second call replaces the first content instead of adding to
    // it. The data is synced here, before create() or replace() gives the draft a journal's name.
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0 || !writeAll(m_fd, whole)
        || ::fdatasync(m_fd) != 0) {
        *reason = systemText(errno);
        return false;
    }
    return true;
}

std::unique_ptr<File> File::create(Draft &draft, QString *reason)
{
    if (draft.m_fd < 0)
        return nullptr;
    static int counter = 0;
    // The "d" keeps these names apart from those of the other create(), whose own counter also
    // starts at 1 and could meet this one in the same millisecond.
    const QString fileName = QStringLiteral("%1-%2-d%3%4")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                 .arg(++counter)
                                 .arg(Suffix);
    // If this fails the draft still owns everything, and its destructor clears it away.
    if (::renameat(draft.m_folderFd, draft.m_name.constData(), draft.m_folderFd,
                   QFile::encodeName(fileName).constData())
        != 0) {
        *reason = systemText(errno);
        return nullptr;
    }
    std::unique_ptr<File> file(new File);
    file->m_folder = draft.m_folder;
    file->m_path = QDir(draft.m_folder).filePath(fileName);
    file->m_fd = draft.m_fd;
    // The folder that now names it is synced in the background.
    Writer::instance().post({::dup(draft.m_fd), draft.m_folderFd, QByteArray(), QString(), DiskFile::Stamp()});
    // Both descriptors now belong to others, the file's to the new File and the folder's to the
    // worker; otherwise the draft's destructor would close them a second time.
    draft.m_fd = -1;
    draft.m_folderFd = -1;
    return file;
}

bool File::replace(Draft &draft, QString *reason)
{
    if (m_fd < 0 || draft.m_fd < 0)
        return false;
    const QByteArray name = QFile::encodeName(QFileInfo(m_path).fileName());
    // The name comes from this journal but the folder from the draft, so both must have been made
    // in the same folder, as DocumentJournal does.
    if (::renameat(draft.m_folderFd, draft.m_name.constData(), draft.m_folderFd, name.constData()) != 0) {
        *reason = systemText(errno);
        return false;
    }
    ::close(m_fd);
    m_fd = draft.m_fd;
    m_pending = QByteArray();
    Writer::instance().post({::dup(draft.m_fd), draft.m_folderFd, QByteArray(), QString(), DiskFile::Stamp()});
    draft.m_fd = -1;
    draft.m_folderFd = -1;
    return true;
}

// --- journals left behind ------------------------------------------------------

QList<Left> findLeft(const QString &folder, bool keepData)
{
    QList<Left> found;
    QString reason;
    const int folderFd = openExistingFolder(folder, &reason);
    if (folderFd < 0) {
        // A folder that exists but may not be used is reported as a single entry with the folder's
        // own path, so that the caller can show why nothing was found.
        if (!reason.isEmpty()) {
            Left left;
            left.path = folder;
            left.problem = reason;
            found.append(left);
        }
        return found;
    }
    const QDir dir(folder);
    // Hidden is needed to see the unfinished files, whose names begin with a dot; System brings in
    // broken links and pipes, which inspect() then reports as problems.
    const QStringList all = dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QStringList unfinished;
    for (const QString &name : all) {
        if (name.startsWith(NewPrefix)) {
            unfinished << name;
            continue;
        }
        if (!name.endsWith(Suffix))
            continue;
        Left left;
        if (inspect(folderFd, folder, name, keepData, left, nullptr))
            found.append(left);
    }
    clearUnfinished(folderFd, unfinished);
    ::close(folderFd);
    // Oldest change first. Being stable, the sort leaves journals with equal times in the name
    // order of the listing.
    std::stable_sort(found.begin(), found.end(),
                     [](const Left &a, const Left &b) { return a.lastChange < b.lastChange; });
    return found;
}

// Opens one journal for restoring and holds its lock for the life of this object, so another
// program neither lists nor takes it meanwhile. Failure leaves the reason in m_left.problem.
Taken::Taken(const QString &path)
{
    const QFileInfo info(path);
    m_left.path = path;
    QString reason;
    const int folderFd = openExistingFolder(info.absolutePath(), &reason);
    if (folderFd < 0) {
        m_left.problem = reason.isEmpty() ? systemText(ENOENT) : reason;
        return;
    }
    // False means in use or gone, which inspect() does not tell apart; whether the name still
    // exists decides between the two messages.
    if (!inspect(folderFd, info.absolutePath(), info.fileName(), true, m_left, &m_fd))
        m_left.problem = systemText(QFileInfo::exists(path) ? EBUSY : ENOENT);
    ::close(folderFd);
}

Taken::~Taken()
{
    // Gives up the lock only. Unless remove() was called, the journal stays and can be found
    // again.
    if (m_fd >= 0)
        ::close(m_fd);
}

void Taken::remove()
{
    // Without the lock nothing is deleted; this is also the case for links and oversized journals,
    // which removeLeft() handles.
    if (m_fd < 0)
        return;
    ::unlink(QFile::encodeName(m_left.path).constData());
    ::close(m_fd);
    m_fd = -1;
}

bool removeLeft(const QString &path)
{
    const QFileInfo info(path);
    QString reason;
    const int folderFd = openExistingFolder(info.absolutePath(), &reason);
    if (folderFd < 0)
        return false;
    const QByteArray name = QFile::encodeName(info.fileName());
    bool removed = false;
    struct stat st;
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid()) {
        // Unlinked by name without being opened, so a link goes and its target stays. A directory
        // makes unlinkat() fail and the result false.
        if (!S_ISREG(st.st_mode)) {
            removed = ::unlinkat(folderFd, name.constData(), 0) == 0;
        } else {
            const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // The same two checks as in inspect(): a journal that is locked, or was replaced
                // since it was opened, is not deleted.
                if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameNode(folderFd, name, fd))
                    removed = ::unlinkat(folderFd, name.constData(), 0) == 0;
                ::close(fd);
            }
        }
    }
    ::close(folderFd);
    return removed;
}

} // namespace EditJournal
