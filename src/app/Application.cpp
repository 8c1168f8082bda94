#include "app/Application.h"

#include "about/AboutForm.h"
#include "about/MailHandOff.h"
#include "core/ErrorChannel.h"
#include "core/StartTrace.h"
#include "app/CommandLine.h"
#include "app/JournalRestore.h"
#include "app/MainForm.h"
#include "app/QtPrompts.h"
#include "app/SettingsLocation.h"
#include "document/EditJournal.h"
#include "resources/Texts.h"
#include "dialogs/QtLanguage.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QSessionManager>

namespace Application {

int run(int argc, char *argv[])
{
    // A file named on the command line is the program's, even when Qt has an
    // option of that name.
    StartTrace::mark("main");
    CommandLine commandLine(argc, argv);
    QApplication app(commandLine.qtArgc(), commandLine.qtArgv());
    StartTrace::mark("application made (display connected)");
    commandLine.takeRest();
    QApplication::setApplicationName(Texts::AppTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    // The installed desktop entry and icon carry this name (desktop/); the
    // window system matches the running program to its menu entry by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quendal.Quendal"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.quendal.Quendal")));
    Texts::ensureResources();
    QtLanguage::install(QLocale::system());
    StartTrace::mark("icon, resources and translations");

    QtPrompts prompts;
    Environment env;
    env.settingsFolder = SettingsLocation::forRunningProgram();
    env.arguments = commandLine.arguments();
    env.commandLineProblem = commandLine.problem();
    env.prompts = &prompts;
    XdgMailHandOff mail;
    env.mail = &mail;
    StartTrace::mark("settings folder");

    // Unsaved work of a program that ended without closing is asked about
    // before anything else; a document handed over by such a start is
    // brought back without a question.
    env.journalFolder = EditJournal::defaultFolder();
    env.restoreJournal = JournalRestore::takeHandedOver(env.journalFolder);
    if (env.restoreJournal.isEmpty()) {
        QStringList journals = JournalRestore::askAtStart(env.journalFolder);
        // A file named on the command line keeps this window: every
        // document restored then opens in a window of its own.
        const bool commandLineFile = env.arguments.size() >= 2 && QFileInfo(env.arguments.at(1)).isFile();
        if (!journals.isEmpty() && !commandLineFile)
            env.restoreJournal = journals.takeFirst();
        for (const QString &journal : std::as_const(journals))
            JournalRestore::startInstanceFor(journal);
    }

    StartTrace::mark("journals looked at");
    auto *form = new TForm1(env);
    StartTrace::mark("main window made");
    prompts.setWindow(form);
    auto *about = new TAboutF(form);
    about->setMailHandOff(&mail);
    about->hide();
    AboutF = about;
    StartTrace::mark("About box made");

    QObject::connect(form, &TForm1::closeAccepted, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // Logging off or shutting down asks the same question as closing the window.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, form, [form](QSessionManager &manager) {
        if (!manager.allowsInteraction())
            return;
        const bool mayEnd = form->close();
        manager.release();
        if (!mayEnd)
            manager.cancel();
    });

    StartTrace::markFirstPaint(form);
    form->show();
    StartTrace::mark("main window shown");
    app.exec();

    // Shutdown: hide, then destroy the About box and the main window; the
    // main window's settings are written on the way.
    form->hide();
    about->hide();
    delete about;
    prompts.setWindow(nullptr);
    form->run([form] { form->FormDestroy(); });
    delete form;
    return 0;
}

} // namespace Application
