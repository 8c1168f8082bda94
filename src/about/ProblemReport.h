#pragma once
// The "mailto:" addresses of the problem report and of the About box's
// support link. Pure functions: every part is percent-encoded as UTF-8, so
// any mail program reads back the same address, subject and body.

#include <QString>

namespace ProblemReport {

// The report's subject (Texts::ReportSubject) for this title and version text.
QString subject(const QString &title, const QString &versionText);
// The first of the body's two lines (Texts::ReportGreeting); the second is
// Texts::ReportBodyLine2.
QString greeting(const QString &title);

// mailto:<address>?subject=<subject>&body=<line 1>%0D%0A<line 2>
QString reportAddress(const QString &supportAddress, const QString &title, const QString &versionText);
// mailto:<address>
QString linkAddress(const QString &supportAddress);

} // namespace ProblemReport
