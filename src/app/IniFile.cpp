#include "app/IniFile.h"

#include "core/ErrorChannel.h"
#include "document/disk/DiskFile.h"
#include "resources/Texts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

namespace Ini {

namespace {

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

std::optional<qint32> parseInteger(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }

    if (i == n)
        return std::nullopt; // no digits at all
    // The magnitude may reach 2^31 for a negative value.
    const qint64 limit = negative ? qint64(1) << 31 : (qint64(1) << 31) - 1;
    qint64 value = 0;
    for (; i < n; ++i) {
        const int digit = base == 16 ? hexDigit(text[i].unicode())
                                     : (text[i] >= u'0' && text[i] <= u'9' ? text[i].unicode() - u'0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return qint32(negative ? -value : value);
}

} // namespace Ini

namespace {

// One line of the file: its bytes and the line break that ends it ("\r\n",
// "\n", or nothing for a last line without one).
struct Line {
    QByteArray text;
    QByteArray eol;
};

enum class Kind { Blank, Comment, Section, Entry };

// What a line says: its kind, the section or key name, and for an entry with
// "=" where its value starts and ends within the line's bytes.
struct Meaning {
    Kind kind = Kind::Blank;
    QByteArray name;
    qsizetype valueBegin = -1;
    qsizetype valueEnd = -1;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

const QByteArray utf8Mark("\xEF\xBB\xBF");

Meaning meaningOf(const QByteArray &text, bool firstLine)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // An editor may have put a UTF-8 byte-order mark before the first line;
    // it stays in the file but does not belong to the first name.
    if (firstLine && text.startsWith(utf8Mark))
        begin = utf8Mark.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;

    Meaning m;
    if (begin == end)
        return m;
    const char first = text[begin];
    if (first == ';' || first == '#') {
        m.kind = Kind::Comment;
        return m;
    }
    if (first == '[') {
        m.kind = Kind::Section;
        qsizetype close = text.indexOf(']', begin + 1);
        if (close < 0 || close > end)
            close = end;
        m.name = text.mid(begin + 1, close - begin - 1).trimmed();
        return m;
    }

    m.kind = Kind::Entry;
    const qsizetype eq = text.indexOf('=', begin);
    if (eq < 0 || eq >= end) {
        m.name = text.mid(begin, end - begin);
        return m;
    }
    m.name = text.mid(begin, eq - begin).trimmed();
    qsizetype valueBegin = eq + 1;
    while (valueBegin < end && isBlank(text[valueBegin]))
        ++valueBegin;
    m.valueBegin = valueBegin;
    m.valueEnd = end;
    return m;
}

// Names compare without regard to the case of ASCII letters; other bytes
// (letters of the 8-bit encoding) must be equal.
bool sameName(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

QList<Line> splitLines(const QByteArray &bytes)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0) {
            lines.append({bytes.mid(start), QByteArray()});
            break;
        }
        if (lf > start && bytes[lf - 1] == '\r')
            lines.append({bytes.mid(start, lf - 1 - start), QByteArrayLiteral("\r\n")});
        else
            lines.append({bytes.mid(start, lf - start), QByteArrayLiteral("\n")});
        start = lf + 1;
    }
    return lines;
}

QByteArray joinLines(const QList<Line> &lines)
{
    QByteArray bytes;
    for (const Line &line : lines)
        bytes += line.text + line.eol;
    return bytes;
}

// Where a key stands in the file, or where it would go.
struct Location {
    qsizetype keyLine = -1;     // the key's first line, when present
    qsizetype sectionLine = -1; // header of the first section of that name
    qsizetype insertAt = -1;    // where a missing key is inserted
    Meaning key;                // the meaning of keyLine
};

Location locate(const QList<Line> &lines, const QByteArray &section, const QByteArray &key)
{
    Location loc;
    bool inSection = false;      // inside any section of that name
    bool inFirstSection = false; // inside the first one
    qsizetype lastEntry = -1;    // last entry line of the first one
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Meaning m = meaningOf(lines[i].text, i == 0);
        if (m.kind == Kind::Section) {
            inSection = sameName(m.name, section);
            inFirstSection = inSection && loc.sectionLine < 0;
            if (inFirstSection)
                loc.sectionLine = i;
            continue;
        }
        if (!inSection || m.kind != Kind::Entry)
            continue;
        if (inFirstSection)
            lastEntry = i;
        if (loc.keyLine < 0 && m.valueBegin >= 0 && sameName(m.name, key)) {
            loc.keyLine = i;
            loc.key = m;
        }
    }
    if (loc.sectionLine >= 0)
        loc.insertAt = (lastEntry >= 0 ? lastEntry : loc.sectionLine) + 1;
    return loc;
}

// The line break that new lines get: the file's first one, LF for a file
// that has none.
QByteArray lineBreakOf(const QList<Line> &lines)
{
    for (const Line &line : lines) {
        if (!line.eol.isEmpty())
            return line.eol;
    }
    return QByteArrayLiteral("\n");
}

// Inserts a line before lines[at]; a line added after a last line without a
// break leaves the file still ending without one.
void insertLine(QList<Line> &lines, qsizetype at, const QByteArray &text, const QByteArray &lineBreak)
{
    if (at == lines.size() && at > 0 && lines.last().eol.isEmpty()) {
        lines.last().eol = lineBreak;
        lines.append({text, QByteArray()});
        return;
    }
    lines.insert(at, {text, lineBreak});
}

QByteArray encodeName(const QString &text)
{
    Q_ASSERT(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')));
    return text.trimmed().toLocal8Bit();
}

// A regular file (or a link to one) that holds more than a settings file
// is ever read for.
bool isTooLarge(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > IniFile::SizeLimit;
}

} // namespace

QString IniFile::keptAsideName(const QString &path, int n)
{
    return n <= 1 ? path + QStringLiteral(".old") : path + QStringLiteral(".old%1").arg(n);
}

QString IniFile::keepAside(const QString &path)
{
    // The first of the names that is free; a rename never replaces a file
    // that is there (QFile::rename refuses an existing target).
    for (int n = 1; n <= 100; ++n) {
        const QString aside = keptAsideName(path, n);
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        if (QFile::rename(path, aside))
            return aside;
        if (QFileInfo::exists(aside))
            continue; // taken meanwhile
        return QString();
    }
    return QString();
}

IniFile::IniFile(const QString &path) : m_path(path) {}

const QString &IniFile::path() const
{
    return m_path;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const std::optional<QByteArray> content = DiskFile::readRegular(m_path, IniFile::SizeLimit);
    if (!content)
        return defaultValue;
    const QList<Line> lines = splitLines(*content);
    const Location loc = locate(lines, encodeName(section), encodeName(key));
    if (loc.keyLine < 0)
        return defaultValue;
    const QByteArray &text = lines[loc.keyLine].text;
    return QString::fromLocal8Bit(text.mid(loc.key.valueBegin, loc.key.valueEnd - loc.key.valueBegin));
}

qint32 IniFile::readInteger(const QString &section, const QString &key, qint32 defaultValue) const
{
    return Ini::parseInteger(readString(section, key)).value_or(defaultValue);
}

bool IniFile::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    const QString fullPath = QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath());
    const QString failure = Texts::UnableToWriteTo.arg(fullPath);

    // Read what is there now; a file that exists but cannot be read is not
    // replaced, since its other lines would be lost. One that is only too
    // large to read is kept beside under a name of its own, and a fresh file
    // takes its place.
    QByteArray before;
    if (QFileInfo::exists(m_path)) {
        const std::optional<QByteArray> content = DiskFile::readRegular(m_path, IniFile::SizeLimit);
        if (content)
            before = *content;
        else if (!isTooLarge(m_path) || keepAside(m_path).isEmpty())
            fail(failure);
    }

    const QByteArray sectionName = encodeName(section);
    const QByteArray keyName = encodeName(key);
    const QByteArray valueBytes = encodeName(value);
    QList<Line> lines = splitLines(before);
    const Location loc = locate(lines, sectionName, keyName);
    const QByteArray lineBreak = lineBreakOf(lines);

    if (loc.keyLine >= 0) {
        QByteArray &text = lines[loc.keyLine].text;
        text.replace(loc.key.valueBegin, loc.key.valueEnd - loc.key.valueBegin, valueBytes);
    } else if (loc.sectionLine >= 0) {
        insertLine(lines, loc.insertAt, keyName + '=' + valueBytes, lineBreak);
    } else {
        const bool endsWithoutBreak = !lines.isEmpty() && lines.last().eol.isEmpty();
        if (!lines.isEmpty()) {
            lines.last().eol = lineBreak;
            if (meaningOf(lines.last().text, lines.size() == 1).kind != Kind::Blank)
                lines.append({QByteArray(), lineBreak});
        }
        lines.append({'[' + sectionName + ']', lineBreak});
        lines.append({keyName + '=' + valueBytes, endsWithoutBreak ? QByteArray() : lineBreak});
    }

    // The folder may not exist yet (a first run's configuration folder); one
    // that cannot be made fails the save below.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);

    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        fail(failure);
    const QByteArray after = joinLines(lines);
    if (file.write(after) != after.size() || !file.commit())
        fail(failure);
}

void IniFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
