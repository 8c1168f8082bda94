#pragma once
// What the program asks of a file on disk before it reads or writes it:
// whether it is a regular file at all, and whether another program changed it
// since the document last met it.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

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

// What identifies one version of a file: its node and its last change.
// A stamp of a missing file is invalid.
struct Stamp {
    bool valid = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0; // modification time, nanoseconds since the epoch

    static Stamp of(const QString &path);
    bool operator==(const Stamp &o) const
    {
        return valid == o.valid && device == o.device && inode == o.inode && size == o.size
            && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const Stamp &o) const { return !(*this == o); }
};

// Whether the file at `path` is no longer the version `known` describes:
// replaced, rewritten or resized. A file that is gone, or a stamp never taken
// (a new document), counts as unchanged: writing it loses nobody's work.
bool changedSince(const QString &path, const Stamp &known);

} // namespace DiskFile
