#include "app/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace SettingsLocation {

QString folder(const QString &executableFolder, bool executableFolderWritable, const QString &xdgConfigHome,
               const QString &home)
{
    if (executableFolderWritable)
        return executableFolder;
    QString configHome;
    if (QDir::isAbsolutePath(xdgConfigHome))
        configHome = xdgConfigHome;
    else if (QDir::isAbsolutePath(home))
        configHome = home + QStringLiteral("/.config");
    else
        return executableFolder;
    return QDir::cleanPath(configHome + QStringLiteral("/Quendal"));
}

bool isWritableFolder(const QString &path)
{
    // Making a file needs write and search rights on the folder. Both are
    // asked of the system for this user, so a read-only mount or an
    // immutable folder counts as not writable even for root.
    const QFileInfo info(path);
    return info.isDir() && info.isWritable() && info.isExecutable();
}

QString forRunningProgram()
{
    const QString executableFolder = QCoreApplication::applicationDirPath();
    return folder(executableFolder, isWritableFolder(executableFolder), qEnvironmentVariable("XDG_CONFIG_HOME"),
                  qEnvironmentVariable("HOME"));
}

} // namespace SettingsLocation
