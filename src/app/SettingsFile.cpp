#include "app/SettingsFile.h"

#include "app/IniFile.h"

#include <QDir>

namespace {

const QString PositionSection = QStringLiteral("Position");
const QString OptionsSection = QStringLiteral("Options");

// The five view options in the file's order: key, menu item, default.
struct OptionKey {
    const char *key;
    const char *item;
    bool defaultValue;
};
constexpr OptionKey OptionKeys[] = {
    {"StatusBar", "stbar1", true},
    {"FormMagnet", "Magnet1", false},
    {"StayOnTop", "Alwaysontop1", false},
    {"WordWrap", "wordwrap1", true},
    {"ReadOnly", "Readonly1", false},
};

} // namespace

SettingsFile::SettingsFile(const QString &folder) : m_path(QDir(folder).filePath(QStringLiteral("Settings.ini")))
{
}

QStringList SettingsFile::optionItems()
{
    QStringList items;
    for (const OptionKey &option : OptionKeys)
        items << QString::fromLatin1(option.item);
    return items;
}

SettingsFile::Values SettingsFile::read() const
{
    const IniFile ini(m_path);
    Values values;
    values.left = ini.readInteger(PositionSection, QStringLiteral("Left"), values.left);
    values.width = ini.readInteger(PositionSection, QStringLiteral("Width"), values.width);
    values.top = ini.readInteger(PositionSection, QStringLiteral("Top"), values.top);
    values.height = ini.readInteger(PositionSection, QStringLiteral("Height"), values.height);
    for (const OptionKey &option : OptionKeys)
        values.options.emplace_back(QString::fromLatin1(option.item),
                                    ini.readBool(OptionsSection, QString::fromLatin1(option.key), option.defaultValue));
    return values;
}

void SettingsFile::write(const Values &values) const
{
    IniFile ini(m_path);
    ini.writeInteger(PositionSection, QStringLiteral("Left"), values.left);
    ini.writeInteger(PositionSection, QStringLiteral("Width"), values.width);
    ini.writeInteger(PositionSection, QStringLiteral("Top"), values.top);
    ini.writeInteger(PositionSection, QStringLiteral("Height"), values.height);
    for (const OptionKey &option : OptionKeys) {
        bool on = option.defaultValue;
        for (const auto &[item, checked] : values.options)
            if (item == QLatin1String(option.item))
                on = checked;
        ini.writeBool(OptionsSection, QString::fromLatin1(option.key), on);
    }
}
