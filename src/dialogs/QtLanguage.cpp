/*
 * Installs Qt's own translations into the application and reports when they are missing. Both
 * public functions go through load(), which keeps the one installed translator in a static
 * pointer, so a later call replaces what an earlier one installed.
 */
#include "dialogs/QtLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace QtLanguage {

namespace {

bool load(const QLocale &locale, const QString &folder)
{
    static QTranslator *current = nullptr;
    // The old translator goes before the new one is tried, so a failed load leaves none from here
    // installed.
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
        current = nullptr;
    }
    auto *translator = new QTranslator;
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    // Installing does not pass ownership to the application; this pointer is what lets the next
    // call remove and delete the translator.
    current = translator;
    return true;
}

QString qtFolder()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

} // namespace

bool install(const QLocale &locale)
{
    return load(locale, qtFolder());
}

bool installRussian(const QString &folder, QString *problem)
{
    const QString from = folder.isEmpty() ? qtFolder() : folder;
    if (load(QLocale(QLocale::Russian, QLocale::Russia), from))
        return true;
    if (problem)
        *problem = QStringLiteral("Qt's Russian translations (qtbase_ru.qm) are missing from %1: "
                                  "Qt's dialogs will speak English. They come with the package "
                                  "qt6-translations-l10n.")
                       .arg(QDir::toNativeSeparators(from));
    return false;
}

} // namespace QtLanguage
