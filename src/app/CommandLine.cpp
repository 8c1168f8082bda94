#include "app/CommandLine.h"

#include "resources/Texts.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

// A name that names something on disk other than a folder.
bool namesExistingFile(const QByteArray &name)
{
    struct stat st;
    return !name.isEmpty() && ::stat(name.constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool exists(const QByteArray &name)
{
    struct stat st;
    return !name.isEmpty() && ::stat(name.constData(), &st) == 0;
}

// Whether the bytes survive the way to a file name and back unchanged.
bool representable(const QByteArray &name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

} // namespace

CommandLine::CommandLine(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i)
        m_original.emplace_back(argv[i]);
    if (!m_original.empty())
        m_program = m_original.front();
    // Only the first argument is ever the file. Named on disk, it is the
    // program's, not Qt's.
    m_keptFromQt = m_original.size() > 1 && namesExistingFile(m_original[1]);
    if (m_keptFromQt) {
        m_first = m_original[1];
        m_hasFirst = true;
    }
    for (size_t i = 0; i < m_original.size(); ++i)
        if (!(m_keptFromQt && i == 1))
            m_qtArgv.push_back(m_original[i].data());
    m_qtArgc = int(m_qtArgv.size());
    m_qtArgv.push_back(nullptr);
}

void CommandLine::takeRest()
{
    if (m_keptFromQt || m_qtArgc < 2)
        return;
    m_first = QByteArray(m_qtArgv[1]);
    m_hasFirst = true;
}

QStringList CommandLine::arguments() const
{
    QStringList list{QFile::decodeName(m_program)};
    if (m_hasFirst)
        list << QFile::decodeName(m_first);
    return list;
}

QString CommandLine::problem() const
{
    if (!m_hasFirst || representable(m_first) || !exists(m_first))
        return QString();
    QByteArray full = m_first;
    if (!full.startsWith('/'))
        full = QFile::encodeName(QDir::currentPath()) + '/' + full;
    return Texts::CannotOpenFile.arg(readableName(full), Texts::NameNotInSystemEncoding);
}

QString CommandLine::readableName(const QByteArray &name)
{
    QString shown;
    for (qsizetype i = 0; i < name.size();) {
        const uchar byte = uchar(name[i]);
        if (byte < 0x80) {
            shown += QLatin1Char(char(byte));
            ++i;
            continue;
        }
        // The shortest run from here that decodes and encodes back the same.
        qsizetype length = 0;
        for (qsizetype n = 2; n <= 4 && i + n <= name.size() && !length; ++n) {
            const QByteArray run = name.mid(i, n);
            if (QString::fromUtf8(run).toUtf8() == run)
                length = n;
        }
        if (length) {
            shown += QString::fromUtf8(name.mid(i, length));
            i += length;
        } else {
            shown += QStringLiteral("\\x") + QString::number(byte, 16).toUpper();
            ++i;
        }
    }
    return shown;
}
