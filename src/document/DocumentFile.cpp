#include "document/DocumentFile.h"

#include "app/ErrorChannel.h"
#include "app/Prompts.h"
#include "document/DocumentText.h"
#include "editing/RichEdit.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>

namespace DocumentFile {

namespace {

QString fullPath(const QString &fileName)
{
    return QFileInfo(fileName).absoluteFilePath();
}

bool readPlain(RichEdit &edit, QByteArrayView bytes)
{
    edit.setPlainText(QString::fromUtf8(bytes.data(), bytes.size()));
    edit.setReadAsRich(false);
    return true;
}

bool readRich(RichEdit &, QByteArrayView)
{
    return false;
}

} // namespace

void load(RichEdit &edit, const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || QFileInfo(fileName).isDir()) {
        const QString reason = QFileInfo(fileName).isDir() ? QStringLiteral("Is a directory") : file.errorString();
        fail(QStringLiteral("Cannot open file \"%1\". %2").arg(fullPath(fileName), reason));
    }
    const QByteArray bytes = file.readAll();
    const bool plainFirst = DocumentText::extension(fileName) == QLatin1String("txt");
    bool ok = plainFirst ? readPlain(edit, bytes) : readRich(edit, bytes);
    if (!ok)
        ok = plainFirst ? readRich(edit, bytes) : readPlain(edit, bytes);
    if (!ok)
        fail(QStringLiteral("Failed to Load Stream"));
}

[[noreturn]] static void cannotCreate(const QString &fileName, const QString &reason)
{
    fail(QStringLiteral("Cannot create file \"%1\". %2").arg(fullPath(fileName), reason));
}

void save(RichEdit &edit, const QString &fileName, Prompts &)
{
    const QByteArray bytes = edit.text().toUtf8();
    // The new content goes to a temporary file that then replaces the old
    // one, so a failed save leaves the old file whole. A file that may not be
    // written (read-only, immutable) is refused up front, as the replacement
    // itself would not ask.
    if (QFileInfo::exists(fileName)) {
        QFile probe(fileName);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            cannotCreate(fileName, probe.errorString());
    }
    QSaveFile file(fileName);
    // In a folder that refuses new files, an existing file is written in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        cannotCreate(fileName, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        fail(QStringLiteral("Failed to Save Stream"));
}

} // namespace DocumentFile
