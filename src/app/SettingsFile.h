#pragma once
// The settings file, Settings.ini in a given folder: the window's bounds
// (section "Position") and the five view options (section "Options").

#include <QString>
#include <utility>
#include <vector>

namespace ViewOptions {
struct Option;
}

class SettingsFile {
public:
    // What the file holds; the defaults are a first run's values.
    struct Values {
        int left = 262;
        int width = 756;
        int top = 234;
        int height = 555;
        // Each view option with its value, in the file's order (ViewOptions::All).
        std::vector<std::pair<const ViewOptions::Option *, bool>> options;
    };

    explicit SettingsFile(const QString &folder);

    QString path() const { return m_path; }
    // The values in the file, defaults for whatever it lacks.
    Values read() const;
    // Writes every value (a key at a time, the other lines kept); throws
    // Failure when the file cannot be written.
    void write(const Values &values) const;

private:
    QString m_path;
};
