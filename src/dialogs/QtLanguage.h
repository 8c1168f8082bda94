#pragma once
// Qt's own dialogs (files, fonts, colours, printing) speak the user's
// language. The program's own texts are fixed and take no translation.

class QLocale;

namespace QtLanguage {

// Loads Qt's translations for the locale (replacing any loaded before);
// false when there are none for it (Qt then speaks English).
bool install(const QLocale &locale);

} // namespace QtLanguage
