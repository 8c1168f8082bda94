#pragma once
// Where Settings.ini lives.
//
// Beside the executable when this user may write to that folder: a build
// tree, or a copy unpacked into the user's own folder. A copy installed under
// a system prefix (/usr/bin belongs to root) keeps it in the user's
// configuration folder instead, $XDG_CONFIG_HOME/Quendal, by default
// ~/.config/Quendal. A missing folder is made when the file is first written
// (IniFile); one that cannot be made gives the usual "Unable to write to"
// error with the file's path.

#include <QString>

namespace SettingsLocation {

// The folder that holds Settings.ini.
//   executableFolder          the folder of the running executable;
//   executableFolderWritable  whether this user may make files in it;
//   xdgConfigHome, home       the environment's XDG_CONFIG_HOME and HOME,
//                             empty when unset.
// A relative XDG_CONFIG_HOME counts as unset, as the XDG base directory rules
// say; a relative or empty HOME gives no configuration folder at all, and the
// executable's folder stays the place (so its write error is what the user
// sees at exit).
QString folder(const QString &executableFolder, bool executableFolderWritable, const QString &xdgConfigHome,
               const QString &home);

// Whether this user may make and replace files in the folder.
bool isWritableFolder(const QString &path);

// The folder for the running program, from its executable and environment.
QString forRunningProgram();

} // namespace SettingsLocation
