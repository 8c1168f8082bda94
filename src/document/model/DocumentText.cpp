/*
 * Builds the caption and caret texts and tests document names; caption() and extension() share
 * filePart(), so a dot in a folder name is not taken for an extension.
 */
#include "document/model/DocumentText.h"

#include "resources/Texts.h"

namespace DocumentText {

QString filePart(const QString &fileName)
{
    qsizetype cut = -1;
    for (qsizetype i = fileName.size() - 1; i >= 0; --i) {
        const QChar c = fileName.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('/')) {
            cut = i;
            break;
        }
    }
    // Without a separator cut is still -1, and mid(0) keeps the whole name.
    return fileName.mid(cut + 1);
}

QString startCaption(const QString &fileName)
{
    return Texts::CaptionFormat.arg(fileName, Texts::AppTitle);
}

QString caption(const QString &fileName)
{
    return Texts::CaptionFormat.arg(filePart(fileName), Texts::AppTitle);
}

QString caretPanel(qint64 line, qint64 column)
{
    // Width 3 pads with blanks on the left: 7 and 12 give "  7,  12".
    return QStringLiteral("%1, %2").arg(line, 3).arg(column, 3);
}

QString extension(const QString &fileName)
{
    const QString part = filePart(fileName);
    const qsizetype dot = part.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.tar.GZ" gives "gz", and "name." gives an empty string.
    return dot < 0 ? QString() : part.mid(dot + 1).toLower();
}

bool isUntitled(const QString &fileName)
{
    return fileName == Texts::UntitledName;
}

} // namespace DocumentText
