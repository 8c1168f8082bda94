#pragma once
// What the main window takes from its surroundings. The executable hands in
// the real ones; tests hand in temporary folders and scripted prompts.

#include <QDateTime>
#include <QString>
#include <functional>
#include <QStringList>

class Prompts;

struct Environment {
    QString settingsFolder;  // the folder that holds Settings.ini
    QStringList arguments;   // the command line, program name first
    Prompts *prompts = nullptr;
    std::function<QDateTime()> clock; // the local clock; empty: the machine's
};
