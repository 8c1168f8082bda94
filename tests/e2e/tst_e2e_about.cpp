// The About box and the problem report in the real program: F1 opens the box
// centred over the window (a picture of it is kept), Esc leaves it open, a
// second F1 opens no second box, Enter closes it. The report reaches a mail
// program registered for "mailto:" through xdg-mime in the session's own
// home; with none registered, the plain failure box appears.

#include "E2eHarness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest/QTest>

using namespace e2e;

namespace {

const QString AboutTitle = QStringLiteral("О программе");
// "Помощь" is the last menu (Left from "Файл"); its first item is "Сообщить об ошибке".
constexpr int HelpMenu = -1;

// Keeps other programs out of the session: no system-wide desktop files, no
// browser to fall back on.
void isolateDesktop(E2eSession &s)
{
    const QString dataDirs = s.makeFolder(QStringLiteral("../no-system-data"));
    s.setProgramVariable(QStringLiteral("XDG_DATA_DIRS"), dataDirs);
    s.setProgramVariable(QStringLiteral("BROWSER"), QStringLiteral("false"));
    s.setProgramVariable(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
}

} // namespace

class TestE2eAbout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aboutBox();
    void problemReportReachesTheMailProgram();
    void problemReportWithoutMailProgram();
};

void TestE2eAbout::aboutBox()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F1")));
    const WindowId about = s.waitForWindow(E2eSession::titleIs(AboutTitle));
    E2E_VERIFY(s, about);
    E2E_VERIFY(s, s.activate(about));
    const QRect box = s.windowGeometry(about);
    QCOMPARE(box.size(), QSize(363, 190));
    const QPoint offset = box.center() - s.windowGeometry(main).center();
    QVERIFY2(offset.manhattanLength() <= 30, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    E2E_VERIFY(s, s.keepPicture(QStringLiteral("about-box"), "the About box"));

    // Esc leaves it open; F1 again opens no second box.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape F1")));
    E2E_VERIFY(s, s.titleStays(about, AboutTitle, 700));
    int boxes = 0;
    for (const WindowInfo &w : s.windows())
        boxes += w.title == AboutTitle;
    QCOMPARE(boxes, 1);
    E2E_VERIFY(s, s.isRunning());

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForWindowGone(about));
    E2E_VERIFY(s, s.activate(main));
    // It opens again, and the program still ends as usual.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F1")));
    const WindowId again = s.waitForWindow(E2eSession::titleIs(AboutTitle));
    E2E_VERIFY(s, again);
    E2E_VERIFY(s, s.activate(again));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("space")));
    E2E_VERIFY(s, s.waitForWindowGone(again));
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

void TestE2eAbout::problemReportReachesTheMailProgram()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    isolateDesktop(s);
    // A mail program that writes down the address it is given.
    const QString received = s.path(QStringLiteral("received.txt"));
    const QString recorder = s.writeFile(QStringLiteral("record-mail.sh"),
                                         "#!/bin/sh\nprintf '%s' \"$1\" > \"$QUENDAL_RECEIVED.part\" && "
                                         "mv \"$QUENDAL_RECEIVED.part\" \"$QUENDAL_RECEIVED\"\n");
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    s.setProgramVariable(QStringLiteral("QUENDAL_RECEIVED"), received);
    const QString applications = QDir(s.root()).filePath(QStringLiteral(".local/share/applications"));
    QVERIFY(QDir().mkpath(applications));
    QFile desktop(QDir(applications).filePath(QStringLiteral("quendal-test-mail.desktop")));
    QVERIFY(desktop.open(QIODevice::WriteOnly));
    desktop.write("[Desktop Entry]\nType=Application\nName=Recording mail program\nExec=" + recorder.toUtf8()
                  + " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n");
    desktop.close();
    QProcess mime;
    mime.setProcessEnvironment(s.programEnvironment());
    mime.start(QStringLiteral("xdg-mime"),
               {QStringLiteral("default"), QStringLiteral("quendal-test-mail.desktop"),
                QStringLiteral("x-scheme-handler/mailto")});
    QVERIFY2(mime.waitForFinished(10000) && mime.exitCode() == 0,
             qPrintable(QStringLiteral("xdg-mime: ") + QString::fromLocal8Bit(mime.readAllStandardError())));

    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.chooseMenuItem(main, HelpMenu, 0));

    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(received) && clock.elapsed() < FileTimeoutMs)
        QThread::msleep(50);
    QVERIFY2(QFile::exists(received), "the mail program was not started");
    QFile file(received);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString address = QString::fromUtf8(file.readAll());
    const QUrl url(address, QUrl::StrictMode);
    QVERIFY2(url.isValid(), qPrintable(address));
    QCOMPARE(url.scheme(), QStringLiteral("mailto"));
    QVERIFY(!url.path().isEmpty());
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("Ошибка приложения Quendal Версия - 1.0.2 (Сборка 29)"));
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
             QStringLiteral("Уважаемый автор программы Quendal\r\nМною была обнаружена ошибка. Адрес ошибки - ..."));
    // No failure box.
    E2E_VERIFY(s, s.titleStays(main, Untitled, 500));
    for (const WindowInfo &w : s.windows())
        QVERIFY2(w.title != QLatin1String("Quendal"), "a message box appeared");
}

void TestE2eAbout::problemReportWithoutMailProgram()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    isolateDesktop(s);
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.chooseMenuItem(main, HelpMenu, 0));
    const WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    s.screenshot(QStringLiteral("hand-off-failed"));
    E2E_VERIFY(s, s.activate(box));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForWindowGone(box));
    E2E_VERIFY(s, s.isRunning());
}

QTEST_MAIN(TestE2eAbout)
#include "tst_e2e_about.moc"
