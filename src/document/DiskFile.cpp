#include "document/DiskFile.h"

#include "resources/Texts.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace DiskFile {

QString notRegularReason(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString(); // nothing there (or unreachable): the caller's open says why
    if (S_ISREG(st.st_mode))
        return QString();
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
#else
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? Texts::IsADirectory : Texts::NotARegularFile;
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
        current = QDir::cleanPath(QDir(info.absolutePath()).absoluteFilePath(target));
    }
    return current;
}

Stamp Stamp::of(const QString &path)
{
    Stamp s;
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.valid = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#else
    const QFileInfo info(path);
    if (!info.exists())
        return s;
    s.valid = true;
    s.size = info.size();
    s.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000LL;
#endif
    return s;
}

bool changedSince(const QString &path, const Stamp &known)
{
    if (!known.valid)
        return false;
    const Stamp now = Stamp::of(path);
    return now.valid && now != known;
}

} // namespace DiskFile
