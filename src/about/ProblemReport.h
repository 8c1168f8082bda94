#pragma once
// The "mailto:" addresses of the problem report and of the About box's
// support link. Pure functions: every part is percent-encoded as UTF-8, so
// any mail program reads back the same address, subject and body.

#include <QString>

namespace ProblemReport {

// "Ошибка приложения <title> <version text>"
QString subject(const QString &title, const QString &versionText);
// The body's two lines.
QString greeting(const QString &title);
inline const QString BodyLine2 = QStringLiteral("Мною была обнаружена ошибка. Адрес ошибки - ...");

// mailto:<address>?subject=<subject>&body=<line 1>%0D%0A<line 2>
QString reportAddress(const QString &supportAddress, const QString &title, const QString &versionText);
// mailto:<address>
QString linkAddress(const QString &supportAddress);

// Shown when the desktop could not hand the report to a mail program.
inline const QString HandOffFailed = QStringLiteral("Авто метод потерпел неудачу.");

} // namespace ProblemReport
