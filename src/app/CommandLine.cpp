#include "app/CommandLine.h"

#include "resources/Texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#else
#include <QFileInfo>
#endif

namespace {

// The name is looked up as the bytes it is, not as text.
bool exists(const QByteArray &name, bool *isFolder = nullptr)
{
    if (name.isEmpty())
        return false;
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return false;
    if (isFolder)
        *isFolder = S_ISDIR(st.st_mode);
    return true;
#else
    const QFileInfo info(QFile::decodeName(name));
    if (isFolder)
        *isFolder = info.isDir();
    return info.exists();
#endif
}

// A name that names something on disk other than a folder.
bool namesExistingFile(const QByteArray &name)
{
    bool folder = false;
    return exists(name, &folder) && !folder;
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
#ifdef Q_OS_UNIX
    m_keptFromQt = m_original.size() > 1 && namesExistingFile(m_original[1]);
#endif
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
#ifndef Q_OS_UNIX
    // Elsewhere Qt reads the command line as the system keeps it, as text.
    return QCoreApplication::arguments().mid(0, 2);
#endif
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
