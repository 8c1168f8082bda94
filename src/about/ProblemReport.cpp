#include "about/ProblemReport.h"

#include "resources/Texts.h"

#include <QUrl>

namespace ProblemReport {

namespace {

QString encoded(const QString &text, const QByteArray &keep = {})
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, keep));
}

QString encodedAddress(const QString &address)
{
    // The address stays readable; anything that could end it early or start
    // a header of its own ('?', '&', '#', '%', blanks) is encoded.
    return encoded(address, "@!$'*+=");
}

} // namespace

QString subject(const QString &title, const QString &versionText)
{
    return Texts::ReportSubject.arg(title, versionText);
}

QString greeting(const QString &title)
{
    return Texts::ReportGreeting.arg(title);
}

QString reportAddress(const QString &supportAddress, const QString &title, const QString &versionText)
{
    return linkAddress(supportAddress) + QStringLiteral("?subject=") + encoded(subject(title, versionText))
        + QStringLiteral("&body=") + encoded(greeting(title)) + QStringLiteral("%0D%0A")
        + encoded(Texts::ReportBodyLine2);
}

QString linkAddress(const QString &supportAddress)
{
    return QStringLiteral("mailto:") + encodedAddress(supportAddress);
}

} // namespace ProblemReport
