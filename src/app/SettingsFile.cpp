/*
 * Loads and saves the window bounds and view options through an IniFile opened afresh for each
 * call, so nothing but the path is kept between calls. Both directions walk ViewOptions::All,
 * which fixes the options' keys, order and defaults.
 */
#include "app/SettingsFile.h"

#include "app/IniFile.h"
#include "app/ViewOptions.h"

#include <QDir>

namespace {

const QString PositionSection = QStringLiteral("Position");
const QString OptionsSection = QStringLiteral("Options");

} // namespace

SettingsFile::SettingsFile(const QString &folder) : m_path(QDir(folder).filePath(QStringLiteral("Settings.ini"))) {}

SettingsFile::Values SettingsFile::read() const
{
    const IniFile ini(m_path);
    Values values;
    // The member's initial value doubles as the fallback: with no "Left" key, left stays 262.
    values.left = ini.readInteger(PositionSection, QStringLiteral("Left"), values.left);
    values.width = ini.readInteger(PositionSection, QStringLiteral("Width"), values.width);
    values.top = ini.readInteger(PositionSection, QStringLiteral("Top"), values.top);
    values.height = ini.readInteger(PositionSection, QStringLiteral("Height"), values.height);
    for (const ViewOptions::Option *option : ViewOptions::All)
        values.options.emplace_back(
            option, ini.readBool(OptionsSection, QString::fromLatin1(option->key), option->defaultValue));
    return values;
}

void SettingsFile::write(const Values &values) const
{
    IniFile ini(m_path);
    ini.writeInteger(PositionSection, QStringLiteral("Left"), values.left);
    ini.writeInteger(PositionSection, QStringLiteral("Width"), values.width);
    ini.writeInteger(PositionSection, QStringLiteral("Top"), values.top);
    ini.writeInteger(PositionSection, QStringLiteral("Height"), values.height);
    for (const ViewOptions::Option *option : ViewOptions::All) {
        // An option absent from values.options is still written, with its default, so a
        // default-made Values resets every option.
        bool on = option->defaultValue;
        // Options match by address, so a copied Option would not be found; of duplicates, the last
        // wins.
        for (const auto &[held, checked] : values.options)
            if (held == option)
                on = checked;
        ini.writeBool(OptionsSection, QString::fromLatin1(option->key), on);
    }
}
