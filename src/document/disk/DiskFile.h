#pragma once
// What the program asks of a file on disk before it reads or writes it:
// whether it is a regular file at all, and whether another program changed it
// since the document last met it.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// The xxHash library's running state (xxhash.h).
struct XXH3_state_s;

namespace DiskFile {

// Empty when `path` names a regular file (a symbolic link to one counts), or
// names nothing; otherwise the reason it may not be read or written as a
// document ("Is a directory", "Is a named pipe", "Is a character device"...).
// Only looks at the node: never opens it, so a FIFO or a device cannot block.
QString notRegularReason(const QString &path);

// Whether opening a file follows a symbolic link in its last component.
enum class Links { Follow, Refuse };

// Opens `path` for reading without ever waiting on it: only a regular file is
// opened at all (looked at first, opened non-blocking, and the open file
// looked at again, since the name may have been replaced in between). The
// descriptor returned reads blocking again, as a file does. -1 when the path
// names no regular file or cannot be opened; `reason` then says why in the
// system's words. Links::Refuse takes a symbolic link for what it is, not a
// file.
int openRegular(const QString &path, QString *reason, Links links = Links::Follow);

// Closes a descriptor when the scope it was opened in ends, whatever way it
// ends. It watches the variable, not a copy: a descriptor handed on elsewhere
// is set to -1 first and is then left open.
class DescriptorCloser {
public:
    explicit DescriptorCloser(const int &fd) : m_fd(fd) {}
    ~DescriptorCloser();
    DescriptorCloser(const DescriptorCloser &) = delete;
    DescriptorCloser &operator=(const DescriptorCloser &) = delete;

private:
    const int &m_fd;
};

// Reads an open file to its end, but no further than `limit` bytes: nullopt
// when it holds more or cannot be read. The end is where reading stops, not
// the size the file reports (a file of the kernel reports none).
std::optional<QByteArray> readAtMost(int fd, qint64 limit);

// The whole content of a regular file of at most `limit` bytes (the
// program's own small files); nullopt, with `reason` set when given, when
// the path names no regular file, cannot be read, or holds more.
std::optional<QByteArray> readRegular(const QString &path, qint64 limit, QString *reason = nullptr,
                                      Links links = Links::Follow);

// The follow-the-links absolute path of `path`: the file a save really
// writes. A link to a file that does not exist yet gives that file's path.
QString resolvedPath(const QString &path);

// A fast 64-bit checksum of a file's content (XXH3, 64 bits, from the xxHash
// library), taken in pieces as a loader or a save goes through the bytes, in
// order; the pieces' sizes do not change the value.
class Checksum {
public:
    Checksum();
    ~Checksum();
    Checksum(const Checksum &other);
    Checksum &operator=(const Checksum &other);

    void add(const char *data, qint64 size);
    void add(QByteArrayView bytes) { add(bytes.data(), bytes.size()); }
    quint64 value() const;
    // The checksum of all of `bytes` at once.
    static quint64 of(QByteArrayView bytes);

private:
    struct FreeState {
        void operator()(XXH3_state_s *state) const;
    };
    std::unique_ptr<XXH3_state_s, FreeState> m_state;
};

// What identifies one version of a file: its node, its size, its last
// modification (which a program may set back) and its last change of any
// kind (which the system keeps and no program can set). A stamp of a missing
// file is invalid.
struct Stamp {
    bool valid = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // modification time, nanoseconds since the epoch
    qint64 changedNs = 0;  // change time (the inode's), nanoseconds since the epoch
    // The stamp was taken so soon after the file's last change that a later
    // change could still carry the same times: the file system keeps whole
    // seconds (or its clock ticks slower than the writes come), or its clock
    // is ahead of ours. Only the content can then tell two versions apart.
    bool recent = false;
    // The content's checksum, when the loader or the save took it.
    bool hasChecksum = false;
    quint64 checksum = 0;

    static Stamp of(const QString &path);
#ifdef Q_OS_UNIX
    // Of the file open at this descriptor: the very file being read.
    static Stamp ofDescriptor(int fd);
#endif
    // Whether a loader should take the checksum of what it reads: only when
    // the times alone may not see a later change.
    bool needsChecksum() const
    {
        return valid && recent;
    }
    void setChecksum(quint64 value)
    {
        hasChecksum = true;
        checksum = value;
    }
};

// How a stamp taken now compares with the one known from the last read or
// write of the file.
enum class Comparison {
    Same,      // the same version: nothing the system keeps has changed
    Different, // another version: node, size or modification time differs
    Unsure,    // only the content can tell: the change time alone differs
               // (the times set back, or only the file's mode changed), or
               // the stamps are equal but were taken too soon to vouch for it
};
Comparison compare(const Stamp &known, const Stamp &now);

// The checksum of the file's whole content as it is now; nullopt when it
// cannot be read.
std::optional<quint64> checksumOfFile(const QString &path);

// Whether the file at `path` is no longer the version `known` describes:
// replaced, rewritten, resized, or its content changed with its times set
// back. Where the stamps cannot tell, the checksum decides; without one, a
// changed change time counts as a change. A file that is gone, or a stamp never taken (a new document), counts
// as unchanged: writing it loses nobody's work.
bool changedSince(const QString &path, const Stamp &known);

} // namespace DiskFile
