#pragma once
// A throw-away installation of the program: `cmake --install` of the build
// tree into a temporary prefix, as a packager or `sudo cmake --install` would
// lay it out under /usr. Nothing is built here; the build tree must be
// complete. Needs QUENDAL_CMAKE and QUENDAL_BUILD_DIR from the build.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class InstallPrefix {
public:
    InstallPrefix() : m_dir(QDir::tempPath() + QStringLiteral("/quendal-prefix-XXXXXX"))
    {
        if (!m_dir.isValid()) {
            m_error = QStringLiteral("cannot make a temporary folder: ") + m_dir.errorString();
            return;
        }
        // Like /usr: everyone may look in, only its owner may write.
        QFile::setPermissions(m_dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                  | QFileDevice::ExeOther);
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(
            QStringLiteral(QUENDAL_CMAKE),
            {QStringLiteral("--install"), QStringLiteral(QUENDAL_BUILD_DIR), QStringLiteral("--prefix"), m_dir.path()});
        if (!install.waitForFinished(120000) || install.exitStatus() != QProcess::NormalExit
            || install.exitCode() != 0) {
            m_error = QStringLiteral("cmake --install failed:\n") + QString::fromLocal8Bit(install.readAll());
            return;
        }
        m_valid = true;
    }

    bool isValid() const { return m_valid; }
    const QString &error() const { return m_error; }
    QString prefix() const { return m_dir.path(); }
    QString path(const QString &relative) const { return QDir(m_dir.path()).filePath(relative); }

    // Every file under the prefix, relative to it, sorted.
    QStringList files() const
    {
        QStringList result;
        collect(QDir(m_dir.path()), QString(), result);
        result.sort();
        return result;
    }

private:
    static void collect(const QDir &dir, const QString &relative, QStringList &result)
    {
        for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const QString name = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
            if (entry.isDir() && !entry.isSymLink())
                collect(QDir(entry.filePath()), name, result);
            else
                result << name;
        }
    }

    QTemporaryDir m_dir;
    QString m_error;
    bool m_valid = false;
};
