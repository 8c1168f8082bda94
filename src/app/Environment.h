#pragma once
// What the main window takes from its surroundings. The executable hands in
// the real ones; tests hand in temporary folders and scripted prompts.

#include <QString>
#include <QStringList>

class MailHandOff;
class Prompts;

struct Environment {
    QString settingsFolder;  // the folder that holds Settings.ini
    QStringList arguments;   // the command line, program name first
    Prompts *prompts = nullptr;
    MailHandOff *mail = nullptr;  // the desktop's mail hand-off (none: xdg-open)
};
