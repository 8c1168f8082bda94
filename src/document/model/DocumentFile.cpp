#include "document/model/DocumentFile.h"

#include "core/ErrorChannel.h"
#include "core/Prompts.h"
#include "document/disk/DiskFile.h"
#include "document/model/Document.h"
#include "document/model/DocumentText.h"
#include "document/text/PlainText.h"
#include "document/rtf/Rtf.h"
#include "document/disk/SafeSave.h"
#include "document/journal/EditJournal.h"
#include "document/text/TextBuffer.h"
#include "resources/Texts.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QLocale>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <sys/resource.h>
#endif
#endif

namespace DocumentFile {

namespace {

// Rich text goes out to the file in pieces of this many characters, so a
// large document is never held whole a second time.
constexpr qsizetype PieceSize = 1 << 20;

QString fullPath(const QString &fileName)
{
    return QFileInfo(fileName).absoluteFilePath();
}

[[noreturn]] void cannotOpen(const QString &fileName, const QString &reason)
{
    fail(Texts::CannotOpenFile.arg(fullPath(fileName), reason));
}

[[noreturn]] void cannotCreate(const QString &fileName, const QString &reason)
{
    fail(Texts::CannotCreateFile.arg(fullPath(fileName), reason));
}

// A plain text is taken in in parts: the first one small, so that the first
// screen shows at once, the others larger, with the progress told after
// each (the user may cancel between them).
constexpr qint64 FirstPart = 1 << 16;
constexpr qint64 LaterPart = qint64(16) << 20;

// Asks for the memory of a large part in the system's large pages (2 MiB
// on x86-64) where it has them to give: each page of memory is a fault
// when it is first written, and a part of 4 KiB pages is thousands of them,
// which cost as much as the copy itself on a virtual machine.
void preferLargePages(char *data, qint64 size)
{
#ifdef Q_OS_LINUX
    constexpr quintptr Large = quintptr(2) << 20;
    const quintptr from = (quintptr(data) + Large - 1) & ~(Large - 1);
    const quintptr to = (quintptr(data) + quintptr(size)) & ~(Large - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

// Reads up to `count` bytes with `read(to, bytes, done)` (bytes read, 0 at
// the end, less than 0 on a failure); fewer only at the file's end.
template<class Read>
QByteArray readPartWith(qint64 count, Read &&read)
{
    QByteArray part(count, Qt::Uninitialized);
    preferLargePages(part.data(), count);
    qint64 done = 0;
    while (done < count) {
        const qint64 got = read(part.data() + done, count - done, done);
        if (got < 0)
            fail(Texts::FailedToLoadStream);
        if (got == 0)
            break;
        done += got;
    }
    part.truncate(done);
    return part;
}

QByteArray readPart(QFile &file, qint64 count)
{
    return readPartWith(count, [&file](char *to, qint64 bytes, qint64) { return file.read(to, bytes); });
}

// Reads the parts of a file after its first on threads of their own and
// cuts each into chunks and counts them (TextBuffer::prepare) on another, a
// few parts ahead of the window's thread, which only takes them in. Reading
// a large file is mostly the system's work of giving the process new memory
// page by page (on a virtual machine, the host's too): a large file is read
// by two threads at once, each its own parts at their places, while the
// parts before are counted and the window paints and answers. A part that
// comes short is the file's last (a file that grows meanwhile is read to
// where it was then, as one read in order would). A failure to read is
// handed over after the parts before it. The threads stop (and are waited
// for) when the reader goes, whether the load ended, failed or was
// cancelled.
class PartReader {
public:
    // `from`: where in the file the next part begins.
    PartReader(QFile &file, const PlainText::Format &format, qint64 from) : m_file(file), m_from(from)
    {
#ifdef Q_OS_UNIX
        // Files whose size is known and large enough to gain by it are read
        // at their places; others (those under /proc give no size) in order.
        m_fd = file.handle();
        const qint64 size = file.size();
        m_atPlaces = m_fd >= 0 && size >= from + 4 * LaterPart;
        m_forget = m_fd >= 0 && size >= ForgetFrom;
        if (m_fd >= 0)
            ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        m_readers = m_atPlaces ? 2 : 1;
        for (int k = 0; k < m_readers; ++k)
            m_threads.emplace_back([this] { read(); });
        m_threads.emplace_back([this, format] { prepare(format); });
    }
    ~PartReader()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }
    PartReader(const PartReader &) = delete;
    PartReader &operator=(const PartReader &) = delete;

    // The next part, prepared; nothing at the file's end. Rethrows what
    // stopped the reading.
    std::optional<TextBuffer::Prepared> next()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_prepared; });
        if (m_ready.empty()) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            return std::nullopt;
        }
        TextBuffer::Prepared prepared = std::move(m_ready.front());
        m_ready.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return prepared;
    }

private:
    // Parts waiting at each step: enough to keep the threads busy, few
    // enough that the memory they take is small beside the text.
    static constexpr qint64 Ahead = 2;
    // Files from this size on leave the system's cache as they are read.
    static constexpr qint64 ForgetFrom = qint64(1) << 30;
    static constexpr qint64 NoEnd = std::numeric_limits<qint64>::max();

    // Part `index` (of LaterPart bytes each from m_from).
    QByteArray readAt(qint64 index)
    {
#ifdef Q_OS_UNIX
        if (m_atPlaces) {
            const qint64 at = m_from + index * LaterPart;
            QByteArray part = readPartWith(LaterPart, [this, at](char *to, qint64 bytes, qint64 done) {
                ssize_t got;
                do
                    got = ::pread(m_fd, to, size_t(bytes), off_t(at + done));
                while (got < 0 && errno == EINTR);
                return qint64(got);
            });
            if (m_forget && !part.isEmpty())
                ::posix_fadvise(m_fd, off_t(at), off_t(part.size()), POSIX_FADV_DONTNEED);
            return part;
        }
#endif
        Q_UNUSED(index);
        QByteArray part = readPart(m_file, LaterPart);
#ifdef Q_OS_UNIX
        if (m_forget && !part.isEmpty())
            ::posix_fadvise(m_fd, off_t(m_file.pos() - part.size()), off_t(part.size()), POSIX_FADV_DONTNEED);
#endif
        return part;
    }

    void read()
    {
        for (;;) {
            qint64 index;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] {
                    return m_stop || m_next >= m_end || m_next < m_taken + Ahead + m_readers;
                });
                if (m_stop || m_next >= m_end)
                    break;
                index = m_next++;
            }
            try {
                QByteArray part = readAt(index);
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (part.size() < LaterPart) {
                    const qint64 end = part.isEmpty() ? index : index + 1;
                    m_end = std::min(m_end, end);
                    if (m_failure && m_failedAt >= end)
                        m_failure = nullptr; // a failure past the file's end
                }
                if (!part.isEmpty() && index < m_end)
                    m_read.emplace(index, std::move(part));
            } catch (...) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (index < m_end) {
                    m_end = index;
                    m_failedAt = index;
                    m_failure = std::current_exception();
                }
            }
            m_changed.notify_all();
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_readersDone;
        }
        m_changed.notify_all();
    }

    void prepare(const PlainText::Format &format)
    {
        try {
            for (;;) {
                QByteArray part;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_changed.wait(lock, [this] {
                        return m_stop || m_taken >= m_end || m_readersDone == m_readers
                            || (m_read.count(m_taken) && qint64(m_ready.size()) < Ahead);
                    });
                    const auto found = m_read.find(m_taken);
                    if (m_stop || m_taken >= m_end || found == m_read.end())
                        break;
                    part = std::move(found->second);
                    m_read.erase(found);
                    ++m_taken;
                }
                m_changed.notify_all();
                TextBuffer::Prepared prepared = TextBuffer::prepare(std::move(part), format);
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_ready.push_back(std::move(prepared));
                }
                m_changed.notify_all();
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = std::current_exception(); // before any part that failed to be read
            m_stop = true; // nothing after a part that could not be counted
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_prepared = true;
        }
        m_changed.notify_all();
    }

    QFile &m_file;
    const qint64 m_from;
    int m_fd = -1;
    bool m_atPlaces = false;
    bool m_forget = false;
    int m_readers = 1;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_next = 0;     // the next part to read
    qint64 m_end = NoEnd;  // parts from here on are not in the file (or failed)
    qint64 m_taken = 0;    // parts before this one are being or have been counted
    int m_readersDone = 0;
    std::map<qint64, QByteArray> m_read;
    std::deque<TextBuffer::Prepared> m_ready;
    std::exception_ptr m_failure;
    qint64 m_failedAt = NoEnd;
    bool m_stop = false;
    bool m_prepared = false;
    std::vector<std::thread> m_threads;
};

// The first CR LF, LF or CR of the parts, in the encoding.
std::optional<PlainText::LineBreak> firstBreak(const QList<QByteArray> &parts, PlainText::Encoding encoding)
{
    const bool utf16 = PlainText::isUtf16(encoding);
    const int step = utf16 ? 2 : 1;
    const int low = encoding == PlainText::Encoding::Utf16BE ? 1 : 0;
    bool afterCr = false;
    qint64 offset = 0; // of the unit boundary, across parts
    for (const QByteArray &part : parts) {
        for (qsizetype i = (step - offset % step) % step; i + step - 1 < part.size(); i += step) {
            char16_t unit;
            if (utf16)
                unit = char16_t(uchar(part.at(i + low)) | uchar(part.at(i + 1 - low)) << 8);
            else
                unit = uchar(part.at(i));
            if (afterCr)
                return unit == u'\n' ? PlainText::LineBreak::CrLf : PlainText::LineBreak::Cr;
            if (unit == u'\n')
                return PlainText::LineBreak::Lf;
            afterCr = unit == u'\r';
        }
        offset += part.size();
    }
    if (afterCr)
        return PlainText::LineBreak::Cr;
    return std::nullopt;
}

// Takes a plain text in, `first` and then the rest of the file, part by
// part: the first screen can show as soon as the first part is in. The
// format is told from the first part and confirmed once all is in: bytes
// further on that are not valid in it make the file Windows-1251, and a
// first part without a line break leaves the convention to the first break
// further on.
void readPlain(Document &document, QFile &file, QByteArray first, qint64 size, const Progress &progress,
               DiskFile::Stamp &stamp)
{
    const bool whole = first.size() < FirstPart;
    PlainText::Format format = PlainText::detect(whole ? QByteArrayView(first) : probeOf(first));
    QList<QByteArray> parts; // shared with the buffer, not copied
    auto *buffer = new TextBuffer;
    buffer->beginBytes(format);
    parts.append(first);
    buffer->appendPrepared(TextBuffer::prepare(first, format));
    document.adoptBuffer(buffer);
    document.setPlainFormat(format);
    document.setReadAsRich(false);
    // A file changed just before it was read may change again without its
    // times showing it: its content is then remembered by a checksum, taken
    // part by part while the next part is read. So is a file too large for
    // the journal of unsaved edits to keep a copy of: the journal keeps its
    // checksum instead, which it would otherwise take by reading the whole
    // file again after the first key.
    const bool summed = stamp.needsChecksum() || (stamp.valid && size > EditJournal::FileCopyLimit);
    DiskFile::Checksum checksum;
    if (summed)
        checksum.add(first);
    if (!whole) {
        document.announceFirstPart();
        PartReader reader(file, format, first.size());
        qint64 done = first.size();
        for (;;) {
            if (progress && !progress(done, size))
                throw Abort{};
            std::optional<TextBuffer::Prepared> prepared = reader.next();
            if (!prepared)
                break;
            const QByteArray part = prepared->bytes;
            done += part.size();
            parts.append(part);
            buffer->appendPrepared(std::move(*prepared));
            if (summed)
                checksum.add(part);
        }
    }
    buffer->complete();

    if (!buffer->bytesValid()) {
        PlainText::Format fallback;
        fallback.encoding = PlainText::Encoding::Windows1251;
        fallback.bom = false;
        const std::optional<PlainText::LineBreak> byteBreak = firstBreak(parts, fallback.encoding);
        fallback.lineBreak = byteBreak ? *byteBreak : PlainText::systemDefault().lineBreak;
        buffer->reinterpret(fallback);
        format = fallback;
    } else if (const std::optional<PlainText::LineBreak> found = firstBreak(parts, format.encoding);
               found && *found != format.lineBreak) {
        format.lineBreak = *found;
        buffer->setFormat(format);
    }
    format.mixedLineBreaks = false; // each line keeps its own break in the buffer
    document.setPlainFormat(format);
    if (summed)
        stamp.setChecksum(checksum.value());
}

bool readRich(Document &document, QByteArrayView bytes, Rtf::ReadReport &report)
{
    if (!Rtf::looksLikeRtf(bytes))
        return false;
    std::unique_ptr<QTextDocument> doc(Document::newTextDocument());
    doc->setDefaultFont(document.defaultFont());
    doc->setUndoRedoEnabled(false);
    if (!Rtf::read(bytes, *doc, &report))
        return false;
    doc->setUndoRedoEnabled(true);
    document.adopt(doc.release());
    document.setPlainFormat(PlainText::systemDefault());
    document.setReadAsRich(true);
    return true;
}

// Calls `piece` with a rich document's text in pieces of about PieceSize
// characters; paragraphs are separated by '\n'.
template<class Piece>
void forEachPiece(const QTextDocument &doc, Piece &&piece)
{
    QString buffer;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block != doc.begin())
            buffer += QLatin1Char('\n');
        buffer += block.text();
        if (buffer.size() >= PieceSize) {
            piece(QStringView(buffer));
            buffer.clear();
        }
    }
    if (!buffer.isEmpty())
        piece(QStringView(buffer));
}

QString encodingName(PlainText::Encoding encoding)
{
    switch (encoding) {
    case PlainText::Encoding::Utf8:
        return QStringLiteral("UTF-8");
    case PlainText::Encoding::Utf16LE:
        return QStringLiteral("UTF-16 LE");
    case PlainText::Encoding::Utf16BE:
        return QStringLiteral("UTF-16 BE");
    case PlainText::Encoding::Windows1251:
        return QStringLiteral("Windows-1251");
    }
    return QString();
}

// Asks whether a text that does not fit its encoding is saved in UTF-8.
PlainText::Format askForUtf8(PlainText::Format format, Prompts &prompts)
{
    const QString question = Texts::SaveInUtf8Question.arg(encodingName(format.encoding));
    if (!prompts.askYesNo(question))
        throw Abort{};
    format.encoding = PlainText::Encoding::Utf8;
    format.bom = false;
    return format;
}

// The save's writer: the old file stays whole when anything goes wrong.
class Writer {
public:
    Writer(const QString &fileName, const QString &copyFolder)
        : m_fileName(fileName), m_file(fileName, copyFolder.isEmpty() ? SafeSave::defaultCopyFolder() : copyFolder)
    {
        if (!m_file.open()) {
            if (m_file.copyFailed())
                fail(Texts::CopyFailed.arg(fullPath(fileName), QDir::toNativeSeparators(m_file.copyFolder()),
                                           m_file.errorString()));
            cannotCreate(fileName, m_file.errorString());
        }
    }

    void write(const std::optional<QByteArray> &bytes)
    {
        if (!bytes || !writeRaw(*bytes))
            failed();
    }

    // The stamp of the file as written, with the checksum of what was
    // written when the times alone cannot vouch for it.
    DiskFile::Stamp stamp() const
    {
        DiskFile::Stamp stamp = DiskFile::Stamp::of(m_fileName);
        if (stamp.needsChecksum())
            stamp.setChecksum(m_checksum.value());
        return stamp;
    }

    // Drops what was written so far; the old file stays as it was.
    void discard() { m_file.cancel(); }

    // The writer as a device, for writers that take one.
    QIODevice &device() { return m_device; }

    void commit()
    {
        if (!m_file.commit())
            failed();
    }

private:
    [[noreturn]] void failed()
    {
        m_file.cancel();
        if (!m_file.keptCopy().isEmpty())
            fail(Texts::RestoreFailed.arg(fullPath(m_fileName), m_file.keptCopy()));
        fail(Texts::FailedToSaveStream);
    }

    bool writeRaw(QByteArrayView bytes)
    {
        if (!m_file.write(bytes))
            return false;
        m_checksum.add(bytes);
        return true;
    }

    class Device : public QIODevice {
    public:
        explicit Device(Writer &writer) : m_writer(writer) { open(QIODevice::WriteOnly); }

    protected:
        qint64 readData(char *, qint64) override { return -1; }
        qint64 writeData(const char *data, qint64 size) override
        {
            return m_writer.writeRaw(QByteArrayView(data, size)) ? size : -1;
        }

    private:
        Writer &m_writer;
    };

    QString m_fileName;
    SafeSave::Writer m_file;
    DiskFile::Checksum m_checksum;
    Device m_device{*this};
};

// Opens a file for reading without waiting on it: only a regular file is
// opened at all, and the open itself cannot block.
void openForReading(QFile &file, const QString &fileName)
{
#ifdef Q_OS_UNIX
    QString reason;
    const int fd = DiskFile::openRegular(fileName, &reason);
    if (fd < 0)
        cannotOpen(fileName, reason);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(fileName, file.errorString());
    }
#else
    const QString notRegular = DiskFile::notRegularReason(fileName);
    if (!notRegular.isEmpty())
        cannotOpen(fileName, notRegular);
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly))
        cannotOpen(fileName, file.errorString());
#endif
}

// A size for the user: megabytes, or gigabytes from one on, one decimal.
QString sizeText(qint64 bytes)
{
    const QLocale russian(QLocale::Russian);
    const double mb = double(bytes) / (1 << 20);
    if (mb < 1024)
        return Texts::SizeMegabytes.arg(russian.toString(mb, 'f', 1));
    return Texts::SizeGigabytes.arg(russian.toString(mb / 1024, 'f', 1));
}

// The first number of a line that starts with `key` in a file of the
// system's, or -1.
qint64 numberAfter(const QString &path, const QByteArray &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = file.read(1 << 16);
    for (const QByteArray &line : all.split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const qint64 n = line.mid(key.size()).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? n : -1;
    }
    return -1;
}

} // namespace

QByteArrayView probeOf(const QByteArray &first)
{
    QByteArrayView probe = first;
    const bool utf16 = first.startsWith("\xFF\xFE") || first.startsWith("\xFE\xFF");
    if (utf16) {
        probe.truncate(probe.size() & ~qsizetype(1));
        if (probe.size() >= 4) {
            const bool le = first.startsWith("\xFF\xFE");
            const uchar hi = uchar(probe.at(probe.size() - (le ? 1 : 2)));
            if (hi >= 0xD8 && hi <= 0xDB)
                probe.chop(2); // a surrogate pair cut in two
        }
        return probe;
    }
    // UTF-8: back to the start of a sequence that may be cut.
    for (int i = 1; i <= 3 && i <= probe.size(); ++i) {
        const uchar c = uchar(probe.at(probe.size() - i));
        if (c < 0x80)
            break;
        if (c >= 0xC0) {
            probe.chop(i);
            break;
        }
    }
    return probe;
}

qint64 memoryFree()
{
#ifdef Q_OS_LINUX
    qint64 free = -1;
    auto least = [&free](qint64 n) {
        if (n >= 0)
            free = free < 0 ? n : qMin(free, n);
    };
    const qint64 available = numberAfter(QStringLiteral("/proc/meminfo"), "MemAvailable:");
    least(available >= 0 ? available * 1024 : -1);
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const qint64 used = numberAfter(QStringLiteral("/proc/self/status"), "VmSize:");
        least(qMax<qint64>(0, qint64(limit.rlim_cur) - qMax<qint64>(used, 0) * 1024));
    }
    // The control group's limit (version 2), when it has one.
    QFile groups(QStringLiteral("/proc/self/cgroup"));
    if (groups.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : groups.read(1 << 16).split('\n')) {
            if (!line.startsWith("0::"))
                continue;
            const QString dir = QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(line.mid(3).trimmed());
            QFile maxFile(dir + QStringLiteral("/memory.max"));
            QFile currentFile(dir + QStringLiteral("/memory.current"));
            if (maxFile.open(QIODevice::ReadOnly) && currentFile.open(QIODevice::ReadOnly)) {
                bool okMax = false, okCurrent = false;
                const qint64 max = maxFile.readAll().trimmed().toLongLong(&okMax);
                const qint64 current = currentFile.readAll().trimmed().toLongLong(&okCurrent);
                if (okMax && okCurrent)
                    least(qMax<qint64>(0, max - current));
            }
        }
    }
    return free;
#else
    return -1;
#endif
}

QString load(Document &document, const QString &fileName, const Progress &progress)
{
    QFile file;
    openForReading(file, fileName);
    // A file too large for the memory left is refused before it is read:
    // the program would die of it part way.
    {
        const qint64 size = file.size();
        const qint64 free = memoryFree();
        if (free >= 0 && size + size / 8 > free)
            fail(Texts::FileTooLargeForMemory.arg(fullPath(fileName), sizeText(size), sizeText(free)));
    }
#ifdef Q_OS_UNIX
    DiskFile::Stamp stamp = DiskFile::Stamp::ofDescriptor(file.handle());
#else
    DiskFile::Stamp stamp = DiskFile::Stamp::of(fileName);
#endif

    // The bytes are read into memory of our own (never mapped: a file cut
    // short by another program meanwhile must not take the editor down), up
    // to the file's end whatever size it gives (files under /proc give 0).
    const qint64 size = file.size();
    QByteArray first = readPart(file, FirstPart);
    const bool plainFirst = DocumentText::extension(fileName) == QLatin1String("txt");
    if (plainFirst || !Rtf::looksLikeRtf(first)) {
        readPlain(document, file, first, size, progress, stamp);
        document.setDiskStamp(stamp);
        return QString();
    }

    // Rich text is read whole; when it cannot be read, as plain text.
    QByteArray bytes = first;
    if (first.size() == FirstPart) {
        if (size > bytes.size())
            bytes.reserve(size);
        for (;;) {
            if (progress && !progress(bytes.size(), size))
                throw Abort{};
            const QByteArray part = readPart(file, LaterPart);
            if (part.isEmpty())
                break;
            bytes += part;
        }
    }
    Rtf::ReadReport report;
    if (!readRich(document, bytes, report)) {
        auto *buffer = new TextBuffer;
        const PlainText::Format format = PlainText::detect(bytes);
        buffer->setBytes(bytes, format);
        document.adoptBuffer(buffer);
        PlainText::Format kept = format;
        kept.mixedLineBreaks = false;
        document.setPlainFormat(kept);
        document.setReadAsRich(false);
    }
    if (stamp.needsChecksum())
        stamp.setChecksum(DiskFile::Checksum::of(bytes));
    document.setDiskStamp(stamp);
    if (document.readAsRich() && report.droppedPictures > 0)
        return Texts::PicturesDropped.arg(report.droppedPictures);
    return QString();
}

void save(Document &document, const QString &fileName, Prompts &prompts, const QString &copyFolder)
{
    const QString ext = DocumentText::extension(fileName);
    const bool rich = ext == QLatin1String("rtf") || (ext != QLatin1String("txt") && document.readAsRich());
    if (rich) {
        // A plain text saved as rich text is written in the document's font.
        std::unique_ptr<QTextDocument> plain;
        if (!document.isRich()) {
            plain.reset(Document::newTextDocument());
            plain->setDefaultFont(document.defaultFont());
            plain->setPlainText(document.text());
        }
        const QByteArray bytes = Rtf::write(plain ? *plain : document.textDocument());
        Writer writer(fileName, copyFolder);
        writer.write(bytes);
        writer.commit();
        document.setDiskStamp(writer.stamp());
        return;
    }
    PlainText::Format format = document.readAsRich() ? PlainText::systemDefault() : document.plainFormat();
    DiskFile::Stamp stamp;
    if (const TextBuffer *buffer = document.buffer()) {
        // Only when a character does not fit is the user asked, and the file
        // written in UTF-8.
        // Half a surrogate pair fits no encoding: then the question would
        // not help.
        if (buffer->firstUnencodable(format) >= 0) {
            PlainText::Format utf8 = format;
            utf8.encoding = PlainText::Encoding::Utf8;
            utf8.bom = false;
            if (format.encoding == PlainText::Encoding::Utf8 || buffer->firstUnencodable(utf8) >= 0)
                fail(Texts::FailedToSaveStream);
            format = askForUtf8(format, prompts);
        }
        Writer writer(fileName, copyFolder);
        if (!buffer->write(writer.device(), format))
            writer.write(std::nullopt);
        writer.commit();
        stamp = writer.stamp();
    } else {
        // One pass in the document's own encoding; only when a character
        // does not fit is the user asked, and the file written again in
        // UTF-8.
        for (;;) {
            Writer writer(fileName, copyFolder);
            PlainText::ChunkEncoder encoder(format);
            bool fits = true;
            forEachPiece(document.textDocument(), [&](QStringView piece) {
                if (!fits)
                    return;
                const std::optional<QByteArray> bytes = encoder.next(piece);
                fits = bytes.has_value();
                if (fits)
                    writer.write(bytes);
            });
            std::optional<QByteArray> tail;
            if (fits) {
                tail = encoder.finish();
                fits = tail.has_value();
            }
            if (!fits && format.encoding != PlainText::Encoding::Utf8) {
                writer.discard();
                format = askForUtf8(format, prompts);
                continue;
            }
            writer.write(tail); // a text that even UTF-8 cannot hold fails here
            writer.commit();
            stamp = writer.stamp();
            break;
        }
    }
    document.setPlainFormat(format);
    document.setDiskStamp(stamp);
}

} // namespace DocumentFile
