#pragma once
// What the main window takes from its surroundings. The executable hands in
// the real ones; tests hand in temporary folders and scripted prompts.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

class MailHandOff;
class Prompts;

struct Environment {
    QString settingsFolder; // the folder that holds Settings.ini
    QStringList arguments;  // the command line, program name first
    // Why the file the command line names cannot be opened (shown when the
    // window first shows); empty when there is nothing to say.
    QString commandLineProblem;
    Prompts *prompts = nullptr;
    MailHandOff *mail = nullptr;      // the desktop's mail hand-off (none: xdg-open)
    std::function<QDateTime()> clock; // the local clock; empty: the machine's
    // Starts another, independent instance of the program; empty: the
    // running executable by its full path, with no arguments.
    std::function<void()> startInstance;
    // Where a save that writes a file in place first copies its old content;
    // empty: $XDG_CACHE_HOME/Quendal.
    QString copyFolder;
    // Where the journals of unsaved edits are kept; empty: none are kept.
    QString journalFolder;
    // A journal left behind, to be restored into the window once it shows.
    QString restoreJournal;
};
