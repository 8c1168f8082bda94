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
#include "document/journal/EditJournal.h"
#include "resources/Texts.h"
#include "dialogs/QtLanguage.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QSessionManager>
#include <QTimer>

#include <functional>

namespace Application {

namespace {

// Runs the work once the window has been painted for the first time, after
// the events that paint queued (the loading of a file named on the command
// line among them); or after a second when the window is not painted (a
// window started minimised).
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget *window, std::function<void()> work)
        : QObject(window), m_window(window), m_work(std::move(work))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { finish(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { finish(); });
        }
        return false;
    }

private:
    void finish()
    {
        if (m_done)
            return;
        m_done = true;
        qApp->removeEventFilter(this);
        m_work();
        deleteLater();
    }

    QWidget *m_window;
    std::function<void()> m_work;
    bool m_done = false;
};

} // namespace

int run(int argc, char *argv[])
{
    StartTrace::mark("main");
    // A file named on the command line is the program's, even when Qt has an
    // option of that name.
    CommandLine commandLine(argc, argv);
    QApplication app(commandLine.qtArgc(), commandLine.qtArgv());
    StartTrace::mark("application made (display connected)");
    commandLine.takeRest();
    QApplication::setApplicationName(Texts::AppTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    // The menu bar is the window's own, in its look and with its keys, also
    // on desktops that offer a menu bar of their own over D-Bus; nor does
    // the start wait for the question whether one is there.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    // The installed desktop entry and icon carry this name (desktop/); the
    // window system matches the running program to its menu entry by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quendal.Quendal"));
    Texts::ensureResources();
    QtLanguage::install(QLocale::system());
    StartTrace::mark("resources and translations");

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
    TAboutF::substituteFonts();
    auto *form = new TForm1(env);
    StartTrace::mark("main window made");
    prompts.setWindow(form);
    // The About box is made when it is first asked for (TForm1::aboutBox).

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

    // The window's icon is looked up in the icon theme and read once the
    // first screen is out: the window system shows it a moment later.
    new AfterFirstPaint(form, [] {
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.quendal.Quendal")));
        StartTrace::mark("window icon");
    });
    StartTrace::markFirstPaint(form);
    form->show();
    StartTrace::mark("main window shown");
    app.exec();

    // Shutdown: hide, then destroy the About box and the main window; the
    // main window's settings are written on the way.
    form->hide();
    if (AboutF) {
        AboutF->hide();
        delete AboutF;
    }
    prompts.setWindow(nullptr);
    form->run([form] { form->FormDestroy(); });
    delete form;
    return 0;
}

} // namespace Application
