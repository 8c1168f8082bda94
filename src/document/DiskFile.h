#pragma once
// What the program asks of a file on disk before it reads or writes it:
// whether it is a regular file at all, and whether another program changed it
// since the document last met it.

#include <QString>
#include <QtGlobal>

namespace DiskFile {

// Empty when `path` names a regular file (a symbolic link to one counts), or
// names nothing; otherwise the reason it may not be read or written as a
// document ("Is a directory", "Is a named pipe", "Is a character device"...).
// Only looks at the node: never opens it, so a FIFO or a device cannot block.
QString notRegularReason(const QString &path);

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
