/*
 * Keeps a crash-proof record of text edits: a journal starts with a mark and a start record,
 * followed by checksummed records for edits and for the file being edited. A File queues bytes in
 * a Shared block, and one background thread makes the journal, appends to it and syncs it, while a
 * second thread reads the edited file. A new journal is written and locked under a temporary name
 * and then renamed, and the lock tells other programs that its owner still runs. Locks are taken
 * in the order io, then mutex, and a File's mutex is never held while the Writer's own is being
 * taken. Later, findLeft() and Taken lock and parse journals whose owner is gone, and replay()
 * applies their edits to a buffer.
 */
#include "document/journal/EditJournal.h"

#include "document/disk/SafeSave.h"
#include "document/text/TextBuffer.h"
#include "resources/Texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace EditJournal {

namespace {

// The journal's first bytes. The records of a journal are summed with the
// content checksum (XXH3); journals of the versions before it began with
// "QJOURNL1" and summed their records with XXH64: those are still read.
constexpr char Mark[] = "QJOURNL2";
constexpr char Xxh64Mark[] = "QJOURNL1";
constexpr qsizetype MarkSize = 8;
// A record: its payload's length (4 bytes), its type (1), the payload, and
// the checksum of type and payload (8).
constexpr qsizetype Frame = 4 + 1 + 8;
constexpr quint32 Version = 1;
constexpr char StartRecord = 'S';
constexpr char EditRecord = 'E';
constexpr char FileCopyRecord = 'B';
constexpr char FileChecksumRecord = 'C';
const QString Suffix = QStringLiteral(".qjournal");
// Marks journals that have not yet been renamed to their own name. findLeft() does not list such
// files but hands them to clearUnfinished(), so a half-written beginning is never offered as a
// journal.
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

// Frames a payload as length, type, payload and checksum. An 8-byte file checksum becomes 4 + 1 +
// 8 + 8 = 21 bytes. The sum is taken from the fifth byte on, so it covers the type and payload but
// not the length; parse() must sum the same range.
QByteArray record(char type, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(Frame + payload.size());
    putU32(out, quint32(payload.size()));
    out.append(type);
    out.append(payload);
    putU64(out, DiskFile::Checksum::of(QByteArrayView(out).sliced(4)));
    return out;
}

// Writes two little-endian bytes for each UTF-16 unit, with no count in front: a reader derives
// the number of units from the size of the record.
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
    // The view does not own its bytes, so the payload must outlive the cursor and each view it
    // hands out.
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
    // Accepts 0 or 1 alone. Another value marks the whole cursor as failed, so a shifted or
    // foreign layout is refused instead of being read as true.
    bool flag()
    {
        const quint8 v = u8();
        if (v > 1)
            m_ok = false;
        return v == 1;
    }
    QByteArrayView bytes()
    {
        // The count is compared as an unsigned number with what remains before it is converted, so
        // a huge count is refused and cannot turn into a negative size.
        const quint64 size = u64();
        if (!m_ok || size > quint64(m_bytes.size() - m_at)) {
            m_ok = false;
            return {};
        }
        const QByteArrayView v = m_bytes.sliced(m_at, qsizetype(size));
        m_at += qsizetype(size);
        return v;
    }

private:
    bool need(qsizetype n)
    {
        // A failure sticks: once one read runs past the end, later reads give zero or an empty
        // view. That lets readStart() read a run of fields and ask ok() once at the end.
        if (!m_ok || m_bytes.size() - m_at < n)
            m_ok = false;
        return m_ok;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// Reads the fields in exactly the order encodeStart() writes them, as nothing in the payload names
// them. *problem is set only for an unacceptable file name; on the other failures the text the
// caller put there stays.
bool readStart(QByteArrayView payload, Start &start, QString *problem)
{
    Cursor c(payload);
    if (c.u32() != Version)
        return false;
    // Numbers are range-checked before they are cast to an enum, here and for the encoding and
    // line break below, so start never holds a value outside its enums.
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
    start.base = c.bytes().toByteArray();
    // The payload must be used up exactly. Bytes left over mean another layout, and fields read by
    // luck from such a record must not count.
    if (!c.ok() || !c.atEnd() || start.length < 0 || start.length > LengthLimit)
        return false;
    if (!acceptableName(start.fileName)) {
        *problem = Texts::JournalBadName;
        return false;
    }
    // Each kind has its own demand on the base text: a journal over a file carries none and needs
    // a real path, while one over text must carry as many UTF-16 units as its stated length. A
    // base of 10 bytes thus goes with a length of 5.
    switch (start.kind) {
    case Kind::OverFile:
        return start.base.isEmpty() && start.fileName != Texts::UntitledName;
    case Kind::OverText:
        // Compared by halves: the count may be anything up to the limit.
        return start.base.size() % 2 == 0 && start.base.size() / 2 == start.length;
    case Kind::RichSnapshot:
        return true;
    }
    return false;
}

// --- the background writer ---------------------------------------------------

ssize_t systemWrite(int fd, const void *data, size_t size)
{
    return ::write(fd, data, size);
}

int systemFdatasync(int fd)
{
    return ::fdatasync(fd);
}

} // namespace

// Returns the table itself, so its entries can be exchanged. The background thread calls through
// it without a lock, so an entry may be changed only while no journal is being written.
SystemCalls &systemCalls()
{
    static SystemCalls calls{systemWrite, systemFdatasync};
    return calls;
}

namespace {

// Writes at the descriptor's current position, in pieces of at most 16 MiB, and carries on after
// short writes and interrupts. On false some of the bytes may already be in the file, and errno
// says why; the caller has to cut them off or drop the file.
bool writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.data();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = systemCalls().write(fd, p, size_t(std::min<qint64>(left, 1 << 24)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

qint64 nowMs()
{
    // The steady clock does not jump when the system time is set, so a change of the wall clock
    // neither delays a write nor hurries it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The file's bytes (when it is no larger than FileCopyLimit) and their
// checksum, when the file is still the version the stamp describes: read
// between two looks at the open file that agree with it and, where the
// times cannot vouch for the content, with the checksum the stamp holds.
struct FileVersion {
    std::optional<QByteArray> bytes;
    quint64 checksum = 0;
};

std::optional<FileVersion> readVersion(const QString &fileName, const DiskFile::Stamp &stamp)
{
    if (!stamp.valid)
        return std::nullopt;
    QString reason;
    const int fd = DiskFile::openRegular(fileName, &reason);
    if (fd < 0)
        return std::nullopt;
    const DiskFile::DescriptorCloser closer(fd);
    // Only a certain difference ends the work here. An undecided comparison goes on, because the
    // checksum of the content may still settle it after the reading.
    if (DiskFile::compare(stamp, DiskFile::Stamp::ofDescriptor(fd)) == DiskFile::Comparison::Different)
        return std::nullopt;
    const bool copy = stamp.size <= FileCopyLimit;
    QByteArray bytes;
    DiskFile::Checksum sum;
    std::vector<char> piece(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        sum.add(piece.data(), got);
        if (copy) {
            // The size was within the limit when the stamp was taken, so going past it now means
            // that the file has grown and is no longer the stamped version.
            if (bytes.size() + got > FileCopyLimit)
                return std::nullopt;
            bytes.append(piece.data(), got);
        }
    }
    const DiskFile::Comparison comparison = DiskFile::compare(stamp, DiskFile::Stamp::ofDescriptor(fd));
    if (comparison == DiskFile::Comparison::Different)
        return std::nullopt;
    FileVersion version;
    version.checksum = sum.value();
    // With a checksum in the stamp, the content decides. Without one, the times have to: the
    // comparison must be Same, and the stamp must not be marked recent.
    if (stamp.hasChecksum ? version.checksum != stamp.checksum
                          : comparison != DiskFile::Comparison::Same || stamp.recent)
        return std::nullopt;
    if (copy)
        version.bytes = std::move(bytes);
    return version;
}

} // namespace

// What a journal of ours shares with the background threads.
struct File::Shared {
    std::mutex mutex; // guards everything below but `io`
    // Held while the writer writes, and while the journal is replaced or
    // closed: the descriptor stays what it was for a whole write.
    std::mutex io;
    int fd = -1;
    int folderFd = -1; // synced once, after the journal's first sync
    // Still to be made by the writer: in `folder`, named `name`, beginning
    // with `start`.
    bool toMake = false;
    // Let go before it was made: nothing of it is open, and what the writer
    // makes meanwhile it removes itself.
    bool letGo = false;
    QString folder;
    QByteArray name;
    QByteArray start;
    QByteArray pending;
    // The time at which pending went from empty to filled, not that of the newest edit. Steady
    // typing therefore cannot push the write further and further away.
    qint64 pendingSince = 0;
    bool urgent = false;
    // Set by run() when it picks the journal and cleared when the write has succeeded or failed.
    // It covers the time in which pending is already empty but its bytes are not yet on disk, so
    // waitFor() does not return too early.
    bool writing = false;
    // Reads of the edited file that are queued or under way. copyFile() counts up and runReads()
    // counts down, also when the result is thrown away; a missed step would leave waitFor()
    // waiting for good.
    int reading = 0;
    // The bytes of whole records on disk: where a failed write is cut back to.
    qint64 size = 0;
    bool failed = false;
    QString failure;
    // Replacing the journal makes what was read for the old one useless.
    quint64 generation = 0;
    // Told of a failure; guarded by its own mutex, held while it is called,
    // so that once close() has cleared it, it is never called again.
    std::mutex callbackMutex;
    std::function<void(const QString &)> onFailure;
    bool reported = false;

    // Made, or on its way to be: it takes bytes.
    bool live() const { return fd >= 0 || toMake; }
    // An open journal has work if bytes are queued or its folder still needs a sync. After a
    // failure there is none: pending is emptied and append() takes nothing more.
    bool hasWork() const { return toMake || (fd >= 0 && (!pending.isEmpty() || folderFd >= 0)); }
    // When the writer is to take this journal's bytes.
    qint64 dueAt() const { return urgent || toMake || folderFd >= 0 ? 0 : pendingSince + WriteDelayMs; }
};

namespace {

int createLocked(int folderFd, QByteArray *name, QString *reason);

// Writes and syncs the journals off the thread that edits, each on its own
// schedule; a second thread reads the files the edits are made on.
class Writer {
public:
    struct Read {
        // Weak, so a queued read does not keep a journal's state alive after its File is gone; the
        // result is then dropped.
        std::weak_ptr<File::Shared> file;
        quint64 generation = 0;
        QString fileName;
        DiskFile::Stamp stamp;
    };

    static Writer &instance()
    {
        static Writer writer;
        return writer;
    }

    void add(const std::shared_ptr<File::Shared> &file)
    {
        // The thread is started with the first journal, under the mutex, so that two callers
        // cannot both start it. The list holds weak references, and run() weeds out the dead ones.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_files.push_back(file);
        m_wake.notify_all();
    }

    void wake()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.notify_all();
    }

    void read(Read job)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_reader.joinable())
            m_reader = std::thread([this] { runReads(); });
        m_reads.push_back(std::move(job));
        m_readWake.notify_all();
    }

    // Until nothing of the journal waits to be read, written or synced.
    void waitFor(File::Shared &file)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The state is checked while m_mutex is held, and both threads take m_mutex again before
        // they notify. A change between the check and the start of the wait therefore cannot be
        // missed. A journal that is no longer live is not kept waiting for its reads.
        m_idle.wait(lock, [&] {
            std::lock_guard<std::mutex> guard(file.mutex);
            return (!file.live() || file.reading == 0) && !file.writing && !file.hasWork();
        });
    }

    ~Writer()
    {
        {
            // The lock must be gone before the joins below, as both threads need this mutex to see
            // m_stop and leave.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stop = true;
            m_wake.notify_all();
            m_readWake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_reader.joinable())
            m_reader.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const qint64 now = nowMs();
            qint64 next = std::numeric_limits<qint64>::max();
            std::vector<std::shared_ptr<File::Shared>> due;
            for (auto it = m_files.begin(); it != m_files.end();) {
                std::shared_ptr<File::Shared> file = it->lock();
                if (!file) {
                    it = m_files.erase(it);
                    continue;
                }
                ++it;
                std::lock_guard<std::mutex> guard(file->mutex);
                if (!file->hasWork())
                    continue;
                if (file->dueAt() <= now) {
                    // Claimed while both mutexes are held, so a waiter sees either work to do or a
                    // write under way, with no gap between them.
                    file->writing = true;
                    due.push_back(std::move(file));
                } else {
                    next = std::min(next, file->dueAt());
                }
            }
            if (due.empty()) {
                // Asked only when nothing is due, so work whose time has come is still written
                // before the thread ends. Work due later is not waited for, which is why a File
                // flushes in its destructor.
                if (m_stop)
                    return;
                if (next == std::numeric_limits<qint64>::max())
                    m_wake.wait(lock);
                else
                    m_wake.wait_for(lock, std::chrono::milliseconds(next - now));
                continue;
            }
            // The disk work runs without the Writer's mutex, so append(), flush() and add() are
            // not held up by a slow disk. The strong references in due keep each Shared alive
            // meanwhile.
            lock.unlock();
            for (const std::shared_ptr<File::Shared> &file : due)
                writeOut(*file);
            due.clear();
            lock.lock();
            m_idle.notify_all();
        }
    }

    // Makes a journal that is still to be made: its beginning written and
    // synced under a temporary name, then its own name given to it, the
    // folder synced. False, with the reason, when it cannot be.
    static bool make(File::Shared &file, QString *reason)
    {
        QString folder;
        QByteArray name;
        QByteArray start;
        {
            // Only copies are used from here on, as the mutex must not be held while the folder
            // and file are made. writeOut() holds io, and both forms of replace() need it, so the
            // beginning cannot change in the meantime.
            std::lock_guard<std::mutex> guard(file.mutex);
            if (!file.toMake)
                return true;
            folder = file.folder;
            name = file.name;
            start = file.start;
        }
        const int folderFd = SafeSave::openPrivateFolder(folder, reason);
        if (folderFd < 0)
            return false;
        QByteArray temporary;
        const int fd = createLocked(folderFd, &temporary, reason);
        if (fd < 0) {
            ::close(folderFd);
            return false;
        }
        // A journal under its own name always begins whole, on disk too.
        if (!writeAll(fd, start) || systemCalls().fdatasync(fd) != 0
            || ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0) {
            *reason = systemText(errno);
            ::unlinkat(folderFd, temporary.constData(), 0);
            ::close(fd);
            ::close(folderFd);
            return false;
        }
        ::fsync(folderFd);
        // Only remove() can have cleared toMake by now, since it alone does so without waiting for
        // io. The check and the handing over of fd share one lock, so the new file is either
        // adopted by the File or unlinked here.
        std::unique_lock<std::mutex> guard(file.mutex);
        if (!file.toMake) {
            // Let go while it was made (its text saved or gone): it goes.
            guard.unlock();
            ::unlinkat(folderFd, name.constData(), 0);
            ::close(fd);
            ::close(folderFd);
            return true;
        }
        ::close(folderFd);
        file.toMake = false;
        file.start = QByteArray();
        file.fd = fd;
        file.size = start.size();
        return true;
    }

    static void writeOut(File::Shared &file)
    {
        // Held for the whole write, so the descriptor copied below cannot be closed or exchanged
        // while it is in use. It is taken before file.mutex, as it is everywhere else.
        std::lock_guard<std::mutex> io(file.io);
        {
            QString reason;
            if (!make(file, &reason)) {
                fail(file, reason);
                return;
            }
        }
        QByteArray bytes;
        int fd;
        int folderFd;
        qint64 at;
        {
            std::lock_guard<std::mutex> guard(file.mutex);
            // Takes the whole queue in one step. Edits that arrive during the write start a new
            // queue with a due time of its own, and the editing thread waits only for the swap.
            bytes.swap(file.pending);
            file.urgent = false;
            fd = file.fd;
            // The folder's descriptor now belongs to this call, which closes it on success and on
            // failure. A journal made from a Draft gets here even with no bytes queued, just to
            // have its name synced.
            folderFd = file.folderFd;
            file.folderFd = -1;
            at = file.size;
        }
        QString reason;
        // A journal just made is on disk, synced, with its name.
        if (fd >= 0 && (!bytes.isEmpty() || folderFd >= 0)) {
            // With 100 bytes of whole records on disk and a 33-byte record that stops after 20,
            // the file is 120 bytes long and is cut back to 100. The position goes back too,
            // because writes go on from there.
            if (!writeAll(fd, bytes)) {
                reason = systemText(errno);
                // A record cut by the failure is taken away again, so the
                // journal ends with whole records and none ever follows a
                // torn one.
                (void)::ftruncate(fd, off_t(at));
                (void)::lseek(fd, off_t(at), SEEK_SET);
            } else if (systemCalls().fdatasync(fd) != 0) {
                reason = systemText(errno);
            }
            if (folderFd >= 0 && reason.isEmpty())
                ::fsync(folderFd);
        }
        if (folderFd >= 0)
            ::close(folderFd);
        if (!reason.isEmpty()) {
            fail(file, reason);
            return;
        }
        std::lock_guard<std::mutex> guard(file.mutex);
        file.writing = false;
        // Moves on only after a good sync, so size marks the end of records known to be on disk.
        // The next failed write is cut back to this point.
        file.size = at + bytes.size();
    }

    // The journal takes nothing more; told once, why.
    static void fail(File::Shared &file, const QString &reason)
    {
        bool report = false;
        {
            std::lock_guard<std::mutex> guard(file.mutex);
            file.writing = false;
            // Without this, run() would try to make the journal again and again, and a waiting
            // create() would never get to see that it was not made.
            file.toMake = false;
            file.start = QByteArray();
            if (!file.failed) {
                file.failed = true;
                file.failure = reason;
                file.pending.clear();
                report = true;
            }
        }
        if (report) {
            // The callback runs on the writer's thread and outside file.mutex, so it may ask
            // failed() or failure(). It must not call close(), remove() or onFailure() of the same
            // File: they need callbackMutex, which is held here.
            std::lock_guard<std::mutex> guard(file.callbackMutex);
            if (file.onFailure) {
                file.onFailure(reason);
                file.reported = true;
            }
        }
    }

    void runReads()
    {
        // Reading a file of gigabytes to its end, after the first key, gives
        // way to the window's thread and to everything else the user runs.
        (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_readWake.wait(lock, [&] { return m_stop || !m_reads.empty(); });
            // Reached with an empty queue only on a stop, so reads queued before the stop are
            // still carried out.
            if (m_reads.empty())
                return;
            Read job = std::move(m_reads.front());
            m_reads.pop_front();
            lock.unlock();
            QByteArray records;
            if (std::optional<FileVersion> version = readVersion(job.fileName, job.stamp)) {
                if (version->bytes)
                    records += record(FileCopyRecord, *version->bytes);
                QByteArray sum;
                putU64(sum, version->checksum);
                records += record(FileChecksumRecord, sum);
            }
            if (std::shared_ptr<File::Shared> file = job.file.lock()) {
                std::lock_guard<std::mutex> guard(file->mutex);
                --file->reading;
                // The journal may have been replaced, closed or have failed during the long read.
                // The generation number reveals a replacement: records read for number 3 are
                // dropped if the journal is at 4 by now.
                if (file->generation == job.generation && !file->failed && file->live() && !records.isEmpty()) {
                    if (file->pending.isEmpty())
                        file->pendingSince = nowMs();
                    file->pending += records;
                    // Goes out without the usual delay, since the edits need the old content to be
                    // of use if the file changes. The records may follow edits already queued:
                    // parse() takes them anywhere after the start record.
                    file->urgent = true;
                }
            }
            lock.lock();
            m_wake.notify_all();
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_readWake;
    std::condition_variable m_idle;
    std::vector<std::weak_ptr<File::Shared>> m_files;
    std::deque<Read> m_reads;
    std::thread m_thread;
    std::thread m_reader;
    bool m_stop = false;
};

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
    int fd;
    do
        fd = ::openat(folderFd, name->constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *reason = systemText(errno);
        return -1;
    }
    // Locked before the file gets its own name. The lock belongs to the open file and survives the
    // rename, so no other program can find the journal under that name without its lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *reason = systemText(errno);
        ::unlinkat(folderFd, name->constData(), 0);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tells whether the name still leads to the open file, by device and inode. This is needed after a
// lock is won: a replaced journal's old file loses its lock when its owner closes it, though the
// name already belongs to the new one.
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
    int fd;
    // Opening a pipe without O_NONBLOCK could wait for a writer for ever, and O_NOFOLLOW makes a
    // link fail here so that it is reported as one.
    do
        fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return false;
        const bool link = ::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        left.problem = link || error == ELOOP ? Texts::JournalIsALink : systemText(error);
        // st is filled only if the fstatat() above succeeded, which link implies, so the owner is
        // not read from an unset structure.
        left.removable = link && st.st_uid == ::geteuid();
        return true;
    }
    const DiskFile::DescriptorCloser closer(fd);
    if (::fstat(fd, &st) != 0) {
        left.problem = systemText(errno);
        return true;
    }
    // Joins seconds and nanoseconds into milliseconds: 5 s and 250000000 ns give 5250.
    left.lastChange = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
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
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false; // its program is running
    if (!sameNode(folderFd, name, fd))
        return false; // replaced by its program meanwhile
    // From here on the journal is ours, unused and locked, so the user may delete it even if it
    // proves too large, unreadable or damaged.
    left.removable = true;
    if (st.st_size > SizeLimit) {
        left.problem = Texts::JournalTooLarge;
        return true;
    }
    std::optional<QByteArray> bytes = DiskFile::readAtMost(fd, SizeLimit);
    if (!bytes) {
        left.problem = errno == EFBIG ? Texts::JournalTooLarge : systemText(errno);
        return true;
    }
    left.contents = parse(std::move(*bytes));
    if (!left.contents.valid)
        left.problem = left.contents.problem;
    // For a mere list the bulky parts are dropped. The offsets kept in contents then point at
    // nothing, so such an entry cannot be replayed; Taken asks for the data when a journal is to
    // be restored.
    if (!keepData) {
        left.contents.data = QByteArray();
        left.contents.start.base = QByteArray();
        left.contents.edits = {};
    }
    if (keptFd) {
        *keptFd = fd;
        fd = -1;
    }
    return true;
}

// Journals half-made by a program that is gone.
void clearUnfinished(int folderFd, const QStringList &names)
{
    for (const QString &n : names) {
        const QByteArray name = QFile::encodeName(n);
        // A program still making its journal holds the lock, so its file is passed over below.
        // Only a regular file of this user's, with a free lock and its name unchanged, is removed.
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
    // openPrivateFolder() would make a missing folder. Looking first means that a search for old
    // journals leaves no empty folder behind, and that a missing folder gives no reason.
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return -1;
    return SafeSave::openPrivateFolder(folder, reason);
}

} // namespace

QString defaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative path counts as unset, since it would depend on the directory the program was
    // started in. The journals then go to .local/state/Quendal in the home directory.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("Quendal"));
}

// --- records -------------------------------------------------------------------

QByteArray encodeStart(const Start &start)
{
    QByteArray p;
    // The order and width of these fields are the format: readStart() reads them back blindly. A
    // change here needs the same change there and a new Version, or journals already on disk would
    // be misread.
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
    return QByteArray(Mark, MarkSize) + record(StartRecord, p);
}

// Two 8-byte numbers and then the text. Replacing 2 units at position 5 by "ab" gives a payload of
// 16 + 4 = 20 bytes and a record of 33. The position refers to the text as the edits before this
// one left it.
QByteArray encodeEdit(qint64 position, qint64 removed, QStringView inserted)
{
    QByteArray p;
    p.reserve(16 + inserted.size() * 2);
    putU64(p, quint64(position));
    putU64(p, quint64(removed));
    putUtf16(p, inserted);
    return record(EditRecord, p);
}

QString Contents::inserted(const Edit &edit) const
{
    QString text(edit.textUnits, Qt::Uninitialized);
    // The offset and count come from parse(), which has checked them against data, so they are not
    // checked again. Units are read byte-wise, as a record may begin at an odd address.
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

// Reads records until the end or until the first one that does not hold up. A bad record sets
// damaged but leaves valid as it is, so all the edits before it can still be restored; wholeSize
// says where the good part ends.
Contents parse(QByteArray data)
{
    Contents c;
    c.data = std::move(data);
    const QByteArrayView all(c.data);
    const QByteArrayView mark(Mark, MarkSize);
    const QByteArrayView xxh64Mark(Xxh64Mark, MarkSize);
    if (all.size() < MarkSize) {
        c.damaged = !all.isEmpty();
        // A start that fits either mark, such as "QJOURN", is a journal cut short, and so is an
        // empty file. Other short content is no journal at all.
        c.problem = mark.startsWith(all) || xxh64Mark.startsWith(all) ? Texts::JournalCut : Texts::JournalNotAJournal;
        return c;
    }
    // In a journal of an earlier version the file's checksum in the start
    // record (taken where the file's times could not vouch for its content)
    // is an XXH64 too. It cannot match the file's checksum now: such a file
    // counts as changed, and the restore takes the journal's copy of it.
    const bool xxh64 = all.startsWith(xxh64Mark);
    if (!all.startsWith(mark) && !xxh64) {
        c.problem = Texts::JournalNotAJournal;
        return c;
    }
    const auto sumOf = [xxh64](QByteArrayView bytes) -> quint64 {
        return xxh64 ? XXH64(bytes.data(), size_t(bytes.size()), 0) : DiskFile::Checksum::of(bytes);
    };
    qsizetype at = MarkSize;
    c.wholeSize = at;
    while (at < all.size()) {
        const qsizetype rest = all.size() - at;
        if (rest < Frame) {
            c.damaged = true;
            break;
        }
        const quint32 size = qFromLittleEndian<quint32>(all.data() + at);
        // Compared with what remains once the frame is taken off, so the payload and checksum read
        // below lie within the data. With 30 bytes left, a size of 17 is the largest accepted.
        if (quint64(size) > quint64(rest - Frame)) {
            c.damaged = true;
            break;
        }
        const char type = all[at + 4];
        const QByteArrayView payload = all.sliced(at + 5, size);
        const quint64 sum = qFromLittleEndian<quint64>(all.data() + at + 5 + size);
        if (sum != sumOf(all.sliced(at + 4, 1 + size))) {
            c.damaged = true;
            break;
        }
        if (c.valid && type == FileCopyRecord) {
            // Only a journal over a file can hold a copy of that file, and just one: a second
            // would leave it open which of them the edits belong to.
            if (c.start.kind != Kind::OverFile || c.hasFileCopy()) {
                c.damaged = true;
                break;
            }
            c.fileCopyOffset = at + 5;
            c.fileCopySize = size;
        } else if (c.valid && type == FileChecksumRecord) {
            if (c.start.kind != Kind::OverFile || c.hasFileChecksum || size != 8) {
                c.damaged = true;
                break;
            }
            c.hasFileChecksum = true;
            c.fileChecksum = qFromLittleEndian<quint64>(payload.data());
        } else if (!c.valid) {
            // The first record has to be a start record. The problem is set before the call
            // because readStart() replaces it only for a bad name; after success it is cleared.
            c.problem = Texts::JournalNotAJournal;
            if (type != StartRecord || !readStart(payload, c.start, &c.problem))
                return c;
            c.problem.clear();
            c.valid = true;
            c.length = c.start.length;
        } else {
            // The payload must hold both numbers and a whole count of UTF-16 units. A rich
            // snapshot is complete in its start record, so an edit after it counts as damage.
            if (type != EditRecord || size < 16 || (size - 16) % 2 != 0 || c.start.kind == Kind::RichSnapshot) {
                c.damaged = true;
                break;
            }
            Contents::Edit e;
            e.position = qFromLittleEndian<qint64>(payload.data());
            e.removed = qFromLittleEndian<qint64>(payload.data() + 8);
            e.textOffset = at + 5 + 16;
            e.textUnits = (size - 16) / 2;
            // Every count is checked before any sum is made of it: the
            // lengths stay within LengthLimit, far from overflowing.
            if (e.position < 0 || e.removed < 0 || e.position > c.length || e.removed > c.length - e.position
                || qint64(e.textUnits) > LengthLimit - (c.length - e.removed)) {
                c.damaged = true;
                break;
            }
            // The running length is what the next edit is checked against. In a text of 10 units,
            // removing 3 at position 8 is refused as only 2 remain; removing 2 there and inserting
            // 5 gives 13.
            c.length = c.length - e.removed + e.textUnits;
            c.edits.push_back(e);
        }
        at += Frame + size;
        c.wholeSize = at;
    }
    if (!c.valid) {
        c.problem = Texts::JournalCut;
        return c;
    }
    return c;
}

// The stamp's checksum comes first, as it was taken when the file was loaded; next the one read in
// the background. Only when both are missing is the stored copy summed, which costs a pass over
// its bytes.
std::optional<quint64> Contents::knownChecksum() const
{
    if (start.stamp.hasChecksum)
        return start.stamp.checksum;
    if (hasFileChecksum)
        return fileChecksum;
    if (hasFileCopy())
        return DiskFile::Checksum::of(QByteArrayView(data).sliced(fileCopyOffset, fileCopySize));
    return std::nullopt;
}

bool replay(const Contents &contents, TextBuffer &buffer)
{
    // The edits fit only the text they were made on. An equal length is a necessary sign of that
    // and not a proof, so the caller must supply the right starting text.
    if (!contents.valid || buffer.length() != contents.start.length)
        return false;
    // One undo group for all the edits, so that the single undo() below takes back the entire
    // replay.
    buffer.beginUndoGroup();
    for (const Contents::Edit &e : contents.edits)
        buffer.replace(e.position, e.removed, contents.inserted(e));
    buffer.endUndoGroup();
    if (buffer.length() != contents.length) {
        buffer.undo(); // nothing half: the text is the starting one again
        return false;
    }
    return true;
}

// Lets through the untitled name or a clean absolute path. "/a/b" passes, while "a/b", "/a//b",
// "/a/../b", "/a/b/" and "/" are refused, so a journal cannot lead a restore to a path that reads
// differently from where it goes.
bool acceptableName(const QString &name)
{
    if (name == Texts::UntitledName)
        return true;
    if (name.isEmpty() || !name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    // The part before the first slash is always empty and is skipped. As the name starts with a
    // slash, split() gives at least two parts, so begin() + 1 is valid.
    return std::none_of(parts.begin() + 1, parts.end(), [](const QString &part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// --- a journal of ours ----------------------------------------------------------

std::unique_ptr<File> File::begin(const QString &folder, const QByteArray &start)
{
    // Process id, time and counter together keep names apart, for instance
    // 4711-1700000000000-1.qjournal. The counter matters when one process begins two journals in
    // the same millisecond; it is atomic for calls from several threads.
    static std::atomic<int> counter{0};
    const QString fileName = QStringLiteral("%1-%2-%3%4")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                 .arg(++counter)
                                 .arg(Suffix);
    std::unique_ptr<File> file(new File);
    file->m_folder = folder;
    file->m_path = QDir(folder).filePath(fileName);
    file->m_shared = std::make_shared<Shared>();
    file->m_shared->toMake = true;
    file->m_shared->folder = folder;
    file->m_shared->name = QFile::encodeName(fileName);
    file->m_shared->start = start;
    // Nothing has touched the disk yet: the caller can append at once, and the writer makes the
    // file on its next round. A failure there shows through failed() or the callback.
    Writer::instance().add(file->m_shared);
    return file;
}

std::unique_ptr<File> File::create(const QString &folder, const QByteArray &start, QString *reason)
{
    std::unique_ptr<File> file = begin(folder, start);
    // Waits until the writer has made the journal or given up, so that made() gives a final answer
    // here and the reason can be handed on.
    file->flush(true);
    if (!file->made()) {
        *reason = file->failure();
        return nullptr;
    }
    return file;
}

bool File::made() const
{
    std::lock_guard<std::mutex> guard(m_shared->mutex);
    return m_shared->fd >= 0;
}

QString File::failure() const
{
    std::lock_guard<std::mutex> guard(m_shared->mutex);
    return m_shared->failure;
}

File::~File()
{
    if (!m_shared)
        return;
    bool letGo;
    {
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        letGo = m_shared->letGo;
    }
    // Blocks until the queued bytes are synced. A journal let go by remove() has nothing to save,
    // and waiting for it could mean waiting for a slow folder.
    if (!letGo)
        flush(true);
    close();
}

void File::close()
{
    if (!m_shared)
        return;
    {
        // The callback is cleared first and on its own. Its mutex is held during a call, so once
        // it is won here no call is running and none can follow.
        std::lock_guard<std::mutex> guard(m_shared->callbackMutex);
        m_shared->onFailure = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        if (m_shared->letGo)
            return;
    }
    std::lock_guard<std::mutex> io(m_shared->io);
    std::lock_guard<std::mutex> guard(m_shared->mutex);
    // Drops what is still queued, so bytes that matter must be flushed before close(). The file
    // itself stays on disk with its lock released, where findLeft() can find it.
    closeLocked();
}

void File::closeLocked()
{
    // Never made now, if it was not yet.
    m_shared->toMake = false;
    // The caller holds the mutex, and also io if the journal may already be open. While it is
    // still to be made there is no descriptor the writer could be using, so remove() may come here
    // without io.
    m_shared->start = QByteArray();
    m_shared->pending.clear();
    if (m_shared->folderFd >= 0)
        ::close(m_shared->folderFd);
    m_shared->folderFd = -1;
    if (m_shared->fd >= 0)
        ::close(m_shared->fd);
    m_shared->fd = -1;
}

void File::append(const QByteArray &bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        if (!m_shared->live() || m_shared->failed)
            return; // not recorded: the journal starts afresh once it can
        const bool first = m_shared->pending.isEmpty();
        m_shared->pending += bytes;
        // The writer was already woken by the first bytes of this queue and knows when they are
        // due, so further edits cost no wake-up.
        if (!first)
            return;
        m_shared->pendingSince = nowMs();
    }
    Writer::instance().wake();
}

void File::flush(bool wait)
{
    if (!m_shared)
        return;
    {
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        // Cuts the delay short: dueAt() then gives 0 and the next round takes the journal.
        m_shared->urgent = true;
    }
    Writer::instance().wake();
    if (wait)
        Writer::instance().waitFor(*m_shared);
}

bool File::failed() const
{
    std::lock_guard<std::mutex> guard(m_shared->mutex);
    return m_shared->failed;
}

void File::onFailure(std::function<void(const QString &)> callback)
{
    // Kept while the callback runs. If the failure has already happened, the callback is called
    // right here, on the caller's thread and before this returns; otherwise it comes from the
    // writer's thread.
    std::lock_guard<std::mutex> guard(m_shared->callbackMutex);
    m_shared->onFailure = std::move(callback);
    // A journal the writer failed to make before it was told whom to tell.
    QString reason;
    {
        std::lock_guard<std::mutex> state(m_shared->mutex);
        if (!m_shared->failed || m_shared->reported)
            return;
        reason = m_shared->failure;
    }
    m_shared->reported = true;
    if (m_shared->onFailure)
        m_shared->onFailure(reason);
}

void File::copyFile(const QString &fileName, const DiskFile::Stamp &stamp)
{
    // A file too large to copy whose checksum the loader took needs nothing more.
    if (!stamp.valid || (stamp.hasChecksum && stamp.size > FileCopyLimit))
        return;
    Writer::Read job;
    job.file = m_shared;
    job.fileName = fileName;
    job.stamp = stamp;
    {
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        if (!m_shared->live() || m_shared->failed)
            return;
        // Noted together with the count under one lock, so a replacement made after this point is
        // sure to be noticed when the read ends.
        job.generation = m_shared->generation;
        ++m_shared->reading;
    }
    Writer::instance().read(std::move(job));
}

// Puts a new beginning in place of all records so far. The new file is written in full under a
// temporary name before it takes over the old name, so a crash leaves one journal or the other,
// whole.
bool File::replace(const QByteArray &whole, QString *reason)
{
    {
        std::lock_guard<std::mutex> io(m_shared->io);
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        if (m_shared->toMake) {
            // Not made yet: it is made with this beginning instead.
            m_shared->start = whole;
            m_shared->pending.clear();
            ++m_shared->generation;
            return true;
        }
        if (m_shared->fd < 0)
            return false;
    }
    // The slow part runs without locks: the writer may go on adding to the old journal, which
    // remains valid until the rename.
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
    if (!writeAll(fd, whole) || systemCalls().fdatasync(fd) != 0
        || ::renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0) {
        *reason = systemText(errno);
        ::unlinkat(folderFd, temporary.constData(), 0);
        ::close(fd);
        ::close(folderFd);
        return false;
    }
    ::fsync(folderFd);
    ::close(folderFd);
    std::lock_guard<std::mutex> io(m_shared->io);
    std::lock_guard<std::mutex> guard(m_shared->mutex);
    if (m_shared->fd >= 0)
        ::close(m_shared->fd);
    m_shared->fd = fd;
    m_shared->size = whole.size();
    // What is still queued continued the old beginning and would not fit the new one, so whole
    // must already contain those edits. The new generation does the same for reads under way, and
    // clearing failed lets a broken journal take edits again.
    m_shared->pending.clear();
    m_shared->failed = false;
    ++m_shared->generation;
    return true;
}

void File::remove()
{
    if (!m_shared)
        return;
    {
        std::lock_guard<std::mutex> guard(m_shared->callbackMutex);
        m_shared->onFailure = nullptr;
    }
    {
        // Not made yet: never made, or removed by the writer as soon as it
        // is, and nothing waits for a folder that is slow to make it.
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        if (m_shared->toMake) {
            closeLocked();
            // Set after closeLocked() has cleared toMake, within the same lock. It tells close()
            // and the destructor not to wait for a writer that may be busy in a slow folder.
            m_shared->letGo = true;
            return;
        }
    }
    std::lock_guard<std::mutex> io(m_shared->io);
    std::lock_guard<std::mutex> guard(m_shared->mutex);
    // Unlinked while still locked: no other program can take it meanwhile.
    if (m_shared->fd >= 0)
        ::unlink(QFile::encodeName(m_path).constData());
    closeLocked();
}

// --- a whole journal made away from the thread that edits ---------------------

std::unique_ptr<Draft> Draft::begin(const QString &folder, QString *reason)
{
    const int folderFd = SafeSave::openPrivateFolder(folder, reason);
    if (folderFd < 0)
        return nullptr;
    std::unique_ptr<Draft> draft(new Draft);
    // The draft is locked from the start, so a findLeft() in another program does not clear it
    // away as unfinished.
    draft->m_fd = createLocked(folderFd, &draft->m_name, reason);
    if (draft->m_fd < 0) {
        ::close(folderFd);
        return nullptr;
    }
    draft->m_folder = folder;
    draft->m_folderFd = folderFd;
    return draft;
}

Draft::~Draft()
{
    // A draft that was handed to a File has both descriptors at -1, so only one that was never
    // used is unlinked here.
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
    // Starts from an empty file so that a draft can be written again. Truncating does not move the
    // position, and without the seek a second write would leave a gap of zeros at the front.
    if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0 || !writeAll(m_fd, whole)
        || systemCalls().fdatasync(m_fd) != 0) {
        *reason = systemText(errno);
        return false;
    }
    m_size = whole.size();
    return true;
}

// Turns a draft that is already written and synced into a live journal with little more than a
// rename, so the editing thread does no slow writing. The "d" in the name keeps it apart from
// names made by begin(), which counts separately.
std::unique_ptr<File> File::create(Draft &draft, QString *reason)
{
    if (draft.m_fd < 0)
        return nullptr;
    static int counter = 0;
    const QString fileName = QStringLiteral("%1-%2-d%3%4")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QDateTime::currentMSecsSinceEpoch())
                                 .arg(++counter)
                                 .arg(Suffix);
    if (::renameat(draft.m_folderFd, draft.m_name.constData(), draft.m_folderFd,
                   QFile::encodeName(fileName).constData())
        != 0) {
        *reason = systemText(errno);
        return nullptr;
    }
    std::unique_ptr<File> file(new File);
    file->m_folder = draft.m_folder;
    file->m_path = QDir(draft.m_folder).filePath(fileName);
    file->m_shared = std::make_shared<Shared>();
    file->m_shared->fd = draft.m_fd;
    file->m_shared->size = draft.m_size;
    // The folder that now names it is synced in the background.
    file->m_shared->folderFd = draft.m_folderFd;
    Writer::instance().add(file->m_shared);
    // Both descriptors now belong to the File's shared state. Without this the draft's destructor
    // would close them a second time.
    draft.m_fd = -1;
    draft.m_folderFd = -1;
    return file;
}

// The name comes from this journal but the rename happens in the draft's folder, so the draft must
// have been begun in the same folder. When this returns false, the draft still owns its file and
// descriptors.
bool File::replace(Draft &draft, QString *reason)
{
    if (draft.m_fd < 0)
        return false;
    {
        // A journal the writer is making is waited for; one it has not
        // begun to make never is: the draft is it.
        std::lock_guard<std::mutex> io(m_shared->io);
        {
            std::lock_guard<std::mutex> guard(m_shared->mutex);
            if (!m_shared->live())
                return false;
        }
        const QByteArray name = QFile::encodeName(QFileInfo(m_path).fileName());
        if (::renameat(draft.m_folderFd, draft.m_name.constData(), draft.m_folderFd, name.constData()) != 0) {
            *reason = systemText(errno);
            return false;
        }
        std::lock_guard<std::mutex> guard(m_shared->mutex);
        // The draft takes the place of a journal the writer had not yet begun to make, so the old
        // beginning must not be made any more and overwrite it.
        m_shared->toMake = false;
        m_shared->start = QByteArray();
        if (m_shared->fd >= 0)
            ::close(m_shared->fd);
        m_shared->fd = draft.m_fd;
        m_shared->size = draft.m_size;
        // The draft must hold all edits made up to now, as the queue for the old journal is
        // dropped along with it.
        m_shared->pending.clear();
        m_shared->failed = false;
        ++m_shared->generation;
        // The folder is synced in the background, not here.
        if (m_shared->folderFd < 0)
            m_shared->folderFd = draft.m_folderFd;
        else
            ::close(draft.m_folderFd);
    }
    draft.m_fd = -1;
    draft.m_folderFd = -1;
    Writer::instance().wake();
    return true;
}

// --- journals left behind ------------------------------------------------------

QList<Left> findLeft(const QString &folder, bool keepData)
{
    QList<Left> found;
    QString reason;
    const int folderFd = openExistingFolder(folder, &reason);
    if (folderFd < 0) {
        if (!reason.isEmpty()) {
            // A folder that exists but may not be used becomes a single entry with the folder's
            // own path, so the caller can show the reason. A missing folder gives an empty list.
            Left left;
            left.path = folder;
            left.problem = reason;
            found.append(left);
        }
        return found;
    }
    const QDir dir(folder);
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
    // Oldest change first. The sort is stable, so journals with equal times stay in the order of
    // their names.
    std::stable_sort(found.begin(), found.end(),
                     [](const Left &a, const Left &b) { return a.lastChange < b.lastChange; });
    return found;
}

// Holds the journal's lock for as long as the object lives, so a second program sees it as in use
// and leaves it out of its list while it is being restored here.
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
    // inspect() gives false for a journal in use as well as for one that is gone; whether the path
    // still exists tells the two apart.
    if (!inspect(folderFd, info.absolutePath(), info.fileName(), true, m_left, &m_fd))
        m_left.problem = systemText(QFileInfo::exists(path) ? EBUSY : ENOENT);
    ::close(folderFd);
}

Taken::~Taken()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Taken::remove()
{
    // Without a locked descriptor nothing is deleted, so a journal in use by another program
    // stays. The name is unlinked before the descriptor is closed, so nobody can lock it in
    // between.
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
    // Judges the entry itself and not what a link points to: a link of this user's can be removed,
    // and its target is never touched.
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid()) {
        if (!S_ISREG(st.st_mode)) {
            // Something that is no regular file cannot be a running program's journal, so it goes
            // without a lock. A directory makes unlinkat() fail, and the result is false.
            removed = ::unlinkat(folderFd, name.constData(), 0) == 0;
        } else {
            const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // The same test as when listing: a free lock means that the owner is gone, and
                // sameNode() makes sure that the name was not given to a newer journal before the
                // lock was won.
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
