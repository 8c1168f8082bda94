#pragma once
// Qt's own dialogs (files, fonts, colours, printing) speak the program's
// language, Russian, whatever the system's language: every text the user
// sees is Russian. The program's own texts are fixed and take no translation.

#include <QString>

class QLocale;

namespace QtLanguage {

// Loads Qt's translations for the locale (replacing any loaded before);
// false when there are none for it (Qt then speaks English).
bool install(const QLocale &locale);

// Loads Qt's Russian translations from `folder` (Qt's translations folder
// when empty). When they are missing, Qt's dialogs speak English: the
// answer is false and `problem` (when given) says what is missing, for the
// program to tell the user.
bool installRussian(const QString &folder = QString(), QString *problem = nullptr);

} // namespace QtLanguage
