#pragma once
// The settings file: an INI file that changes only the lines it writes.
//
// The file is handled as bytes in the system's 8-bit encoding (UTF-8 on
// Linux); the names and values the program writes are plain ASCII, and no
// other line is ever decoded and encoded again. Writing a key replaces only
// the value on that key's line; every other line, key, section, comment
// (";" or "#"), blank line and line break (CR LF or LF, line by line) stays
// as it was, and so does whether the file ends with a line break. A missing
// key is added after the last entry of its section, a missing section at the
// end of the file, and a missing file is created,
// with its folder when that is missing too.
//
// Section and key names compare without regard to ASCII letter case; blanks
// around names and values do not count. When a key appears more than once,
// the first one (in file order, over all sections of that name) is the one
// read and written. Every read looks at the file as it is on disk; every
// write goes to disk at once, atomically, through QSaveFile.
//
// Only a regular file (or a link to one) of at most SizeLimit bytes is read,
// and reading never waits: anything else (a FIFO, a device, a huge file)
// reads as a missing file. A write never replaces what it could not read (a
// FIFO, a device), and fails; a regular file too large to read is kept
// beside under the first free name of "<name>.old", "<name>.old2", ... (the
// link, when the name is a link to it), and the write makes a fresh file.

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <optional>

namespace Ini {

// The program's integer rule: leading blanks skipped; an optional "+" or "-";
// then decimal digits, or hexadecimal digits after "$", "x", "X" or "0x"/"0X".
// Nothing may follow the digits, and the value must fit in a signed 32-bit
// integer. nullopt when the text does not parse ("", "100px", "0x", overflow).
std::optional<qint32> parseInteger(QStringView text);

} // namespace Ini

class IniFile {
public:
    // The largest settings file read: far beyond any real one.
    static constexpr qint64 SizeLimit = 1 << 20;

    explicit IniFile(const QString &path);

    const QString &path() const;

    // The key's value, or defaultValue when the file, section or key is missing.
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // defaultValue when the key is missing or its value does not parse.
    qint32 readInteger(const QString &section, const QString &key, qint32 defaultValue) const;
    // An integer with default 1 or 0; any other value than 0 means yes.
    bool readBool(const QString &section, const QString &key, bool defaultValue) const;

    // Each write reaches the file at once; a write that fails leaves the old
    // file whole and throws Failure{"Unable to write to " + full path}.
    // Names and values must not hold line breaks.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, qint32 value); // decimal
    void writeBool(const QString &section, const QString &key, bool value);      // "1" / "0"

    // The n-th name a file too large to read is kept under (from 1).
    static QString keptAsideName(const QString &path, int n);

private:
    // Renames the file at `path` to the first free kept-aside name; that
    // name, or empty when it could not be renamed.
    static QString keepAside(const QString &path);

    QString m_path;
};
