#pragma once
// The settings file, Settings.ini in a given folder: the window's bounds
// (section "Position") and the five view options (section "Options").

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class SettingsFile {
public:
    // What the file holds; the defaults are a first run's values.
    struct Values {
        int left = 262;
        int width = 756;
        int top = 234;
        int height = 555;
        // Each view option by the menu item that holds it, in the file's order.
        std::vector<std::pair<QString, bool>> options;
    };

    explicit SettingsFile(const QString &folder);

    QString path() const { return m_path; }
    // The menu items of the view options, in the file's order.
    static QStringList optionItems();

    // The values in the file, defaults for whatever it lacks.
    Values read() const;
    // Writes every value (a key at a time, the other lines kept); throws
    // Failure when the file cannot be written.
    void write(const Values &values) const;

private:
    QString m_path;
};
