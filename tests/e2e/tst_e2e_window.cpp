// The window options and the keyboard's way to the menus, seen from outside
// under a real window manager: stay on top as the window manager's state,
// message boxes above the window whether it stays on top or not, the buttons
// the dialogs ask the window manager for,
// a new window as a second process, Alt and F10, a narrow stored width,
// sticky windows under a drag by the title bar, and Qt's dialogs in the
// user's language.

#include "E2eHarness.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest/QtTest>

using e2e::caption;
using e2e::E2eSession;
using e2e::Untitled;
using e2e::waitUntil;
using e2e::WindowId;

namespace {

const QString Above = QStringLiteral("_NET_WM_STATE_ABOVE");
// "Вид" is the fourth menu: " Новое окно", a separator, "Строка состояния",
// "Поверх всех окон".
constexpr int ViewMenu = 3;

bool writeSettings(const E2eSession &s, const QByteArray &content)
{
    return e2e::writeBytes(QDir(s.appDir()).filePath(QStringLiteral("Settings.ini")), content);
}

QByteArray settings(const QRect &bounds, bool magnet)
{
    return QStringLiteral("[Position]\nLeft=%1\nWidth=%2\nTop=%3\nHeight=%4\n[Options]\nFormMagnet=%5\n")
        .arg(bounds.x())
        .arg(bounds.width())
        .arg(bounds.y())
        .arg(bounds.height())
        .arg(magnet ? 1 : 0)
        .toLatin1();
}

} // namespace

class TestE2eWindow : public QObject {
    Q_OBJECT
private slots:
    void stayOnTop();
    void messageBoxesOpenAboveTheWindow_data();
    void messageBoxesOpenAboveTheWindow();
    void dialogsHaveTheButtonsOfTheirKind();
    void newWindowStartsAnotherProcess();
    void altWithALetterTypesNothing();
    void menuKeyThenEnterOpensTheFileMenu_data();
    void menuKeyThenEnterOpensTheFileMenu();
    void narrowStoredWidth();
    void stickyWindowsSnapADrag_data();
    void stickyWindowsSnapADrag();
    void qtDialogsInTheUsersLanguage();
    void qtDialogsInRussianUnderAnotherLanguage();
};

// "Поверх всех окон" puts the window in the window manager's above layer and
// takes it out again; the document stays as it was typed.
void TestE2eWindow::stayOnTop()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("top.txt"), QByteArray());
    E2E_VERIFY(s, s.start({file}));
    WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("top.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    QVERIFY(!s.windowStates(main).contains(Above));
    const QRect frame = s.frameGeometry(main);
    E2E_VERIFY(s, !frame.isNull());
    E2E_VERIFY(s, s.typeText(QStringLiteral("kept")));

    E2E_VERIFY(s, s.chooseMenuItem(main, ViewMenu, 2));
    QVERIFY2(waitUntil([&] {
                 for (const e2e::WindowInfo &w : s.windows())
                     if (s.windowStates(w.id).contains(Above)) {
                         main = w.id;
                         return true;
                     }
                 return false;
             }),
             "no _NET_WM_STATE_ABOVE after the switch");
    // Rebuilt at the same place and size.
    QVERIFY(waitUntil([&] { return s.frameGeometry(main) == frame; }));

    // Another program's window, active, stays below it: a second instance
    // started from the window's own menu takes the focus.
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.chooseMenuItem(main, ViewMenu, 0));
    const e2e::WindowInfo other = s.waitForOtherInstance(Untitled);
    QVERIFY2(other.id, "no second window");
    E2E_VERIFY(s, s.activate(other.id));
    QVERIFY2(waitUntil([&] {
                 const QList<WindowId> order = s.stackingOrder();
                 return order.contains(main) && order.contains(other.id)
                     && order.indexOf(main) > order.indexOf(other.id);
             }),
             "the active window of another process covers the window that stays on top");
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(other.id));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.chooseMenuItem(main, ViewMenu, 2));
    QVERIFY2(waitUntil([&] {
                 const QList<e2e::WindowInfo> all = s.windows();
                 if (all.isEmpty())
                     return false;
                 main = all.first().id;
                 return !s.windowStates(main).contains(Above);
             }),
             "_NET_WM_STATE_ABOVE stays after the switch back");

    // The text typed before both switches is still there and still unsaved.
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "kept"));
    E2E_VERIFY(s, s.exitWithEscape(main));
}

void TestE2eWindow::messageBoxesOpenAboveTheWindow_data()
{
    QTest::addColumn<bool>("onTop");
    QTest::addRow("stays on top") << true;
    QTest::addRow("normal window") << false;
}

// The not-found box, the close question and the error box each come up above
// the main window in the window manager's stacking order, viewable, and take
// the keys: the program does not look frozen.
void TestE2eWindow::messageBoxesOpenAboveTheWindow()
{
    QFETCH(bool, onTop);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    QVERIFY(writeSettings(s, QByteArray("[Options]\nStayOnTop=") + (onTop ? "1" : "0") + "\n"));
    // No print system: Ctrl+P brings the error box.
    s.setProgramVariable(QStringLiteral("CUPS_SERVER"), s.path(QStringLiteral("no-cups.sock")));
    const QString file = s.writeFile(QStringLiteral("boxes.txt"), "abc");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("boxes.txt"))));
    E2E_VERIFY(s, main);
    QVERIFY(waitUntil([&] { return s.windowStates(main).contains(Above) == onTop; }));
    E2E_VERIFY(s, s.activate(main));

    // Waits for the box, checks that it stands above the main window and
    // answers it with `answer`.
    const auto boxAbove = [&](const QString &title, const QString &answer) {
        const WindowId box = s.waitForWindow(E2eSession::titleIs(title));
        if (!box)
            return false;
        const bool above = waitUntil([&] {
            const QList<WindowId> order = s.stackingOrder();
            return s.isWindowVisible(box) && order.contains(main) && order.indexOf(box) > order.indexOf(main);
        });
        if (!above) {
            s.keepPicture(title, "the box below the window");
            return false;
        }
        return s.activate(box) && s.pressKeys(answer) && s.waitForWindowGone(box);
    };

    // Not found.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+f")));
    const WindowId find = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Найти")));
    E2E_VERIFY(s, find);
    E2E_VERIFY(s, s.activate(find));
    E2E_VERIFY(s, s.typeText(QStringLiteral("zzz")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    QVERIFY2(boxAbove(QStringLiteral("Warning"), QStringLiteral("Return")), "the not-found box");
    E2E_VERIFY(s, s.clickCloseBox(find));
    E2E_VERIFY(s, s.waitForWindowGone(find));

    // The error box.
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+p")));
    QVERIFY2(boxAbove(QStringLiteral("Quendal"), QStringLiteral("Return")), "the error box");

    // The close question, answered with Cancel.
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("d")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    QVERIFY2(boxAbove(QStringLiteral("Confirm"), QStringLiteral("Escape")), "the close question");
    E2E_VERIFY(s, s.isRunning());
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "dabc"));
    E2E_VERIFY(s, s.exitWithEscape(main));
}

// The About box and the find and replace dialogs are fixed-size dialogs: they
// ask the window manager for a close button and nothing else (the Motif hints'
// functions: move, resize, close; no minimise, no maximise), and the window
// manager allows no maximising. (Openbox keeps its minimise button on every
// dialog whatever it asks for; minimising one takes its main window along.)
void TestE2eWindow::dialogsHaveTheButtonsOfTheirKind()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);

    // Motif hints: flags, functions, decorations, ...
    constexpr quint32 HasFunctions = 1, Minimise = 8, Maximise = 16, Close = 32;
    const auto closeOnly = [&](const QString &keys, const QString &title) {
        if (!s.activate(main) || !s.pressKeys(keys))
            return QStringLiteral("%1 did not open").arg(title);
        const WindowId dialog = s.waitForWindow(E2eSession::titleIs(title));
        if (!dialog)
            return QStringLiteral("%1 did not open").arg(title);
        QStringList actions;
        waitUntil([&] { return !(actions = s.allowedActions(dialog)).isEmpty(); });
        QString wrong;
        if (!actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")))
            wrong += QStringLiteral(" no close");
        for (const QString &action : std::as_const(actions))
            if (action.startsWith(QLatin1String("_NET_WM_ACTION_MAXIMIZE")))
                wrong += QLatin1Char(' ') + action;
        const QList<quint32> motif = s.cardinals(dialog, QStringLiteral("_MOTIF_WM_HINTS"));
        if (motif.size() < 2 || !(motif[0] & HasFunctions))
            wrong += QStringLiteral(" asks for every function");
        else if ((motif[1] & (Minimise | Maximise)) || !(motif[1] & Close))
            wrong += QStringLiteral(" asks for functions 0x%1").arg(motif[1], 0, 16);
        if (!s.clickCloseBox(dialog) || !s.waitForWindowGone(dialog))
            wrong += QStringLiteral(" does not close");
        return wrong.isEmpty() ? QString() : title + QLatin1Char(':') + wrong;
    };
    const QStringList wrong = {closeOnly(QStringLiteral("F1"), QStringLiteral("О программе")),
                               closeOnly(QStringLiteral("ctrl+f"), QStringLiteral("Найти")),
                               closeOnly(QStringLiteral("ctrl+r"), QStringLiteral("Заменить"))};
    QVERIFY2(wrong.join(QString()).isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    E2E_VERIFY(s, s.exitWithEscape(main));
}

// " Новое окно" starts the same program again as a process of its own, with
// an untitled document.
void TestE2eWindow::newWindowStartsAnotherProcess()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.chooseMenuItem(main, ViewMenu, 0));

    const e2e::WindowInfo second = s.waitForOtherInstance(Untitled);
    QVERIFY2(second.id, "no second untitled window of another process");
    // The second instance ends as the first does.
    E2E_VERIFY(s, s.activate(second.id));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(second.id));
    E2E_VERIFY(s, s.exitWithEscape(main));
}

// Alt+F between two typed letters adds nothing and leaves the focus in the
// editor: the saved file holds just the two letters.
void TestE2eWindow::altWithALetterTypesNothing()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("alt.txt"), QByteArray());
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("alt.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("alt+f")));
    E2E_VERIFY(s, s.waitForNoPopup());
    // Unchanged: Esc closes at once, with no question about unsaved changes.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());

    E2E_VERIFY(s, s.start({file}));
    const WindowId again = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("alt.txt"))));
    E2E_VERIFY(s, again);
    E2E_VERIFY(s, s.activate(again));
    E2E_VERIFY(s, s.typeText(QStringLiteral("a")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("alt+f")));
    E2E_VERIFY(s, s.typeText(QStringLiteral("b")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "ab"));
    E2E_VERIFY(s, s.exitWithEscape(again));
}

void TestE2eWindow::menuKeyThenEnterOpensTheFileMenu_data()
{
    QTest::addColumn<QString>("key");
    QTest::addRow("F10") << QStringLiteral("F10");
    QTest::addRow("Alt alone") << QStringLiteral("alt");
}

// F10, or Alt pressed and released alone, highlights "Файл" and Enter opens
// it, below the window's top left corner; a picture of it is kept as
// file-menu-by-keyboard.png.
void TestE2eWindow::menuKeyThenEnterOpensTheFileMenu()
{
    QFETCH(QString, key);
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    const QRect window = s.windowGeometry(main);
    E2E_VERIFY(s, s.pressKeys(key));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    const WindowId menu = s.waitForPopup();
    E2E_VERIFY(s, menu);
    const QRect menuRect = s.windowGeometry(menu);
    QVERIFY2(qAbs(menuRect.left() - window.left()) < 10, "the open menu is not the first one");
    QVERIFY(menuRect.top() > window.top());
    E2E_VERIFY(s, s.keepPicture(QStringLiteral("file-menu-by-keyboard"), "the menu opened from the keyboard"));
    // Esc closes the menu, Esc again leaves the menu bar, a third one exits.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForNoPopup());
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

// A stored width far below the status panels' 565 pixels is honoured.
void TestE2eWindow::narrowStoredWidth()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    QVERIFY(writeSettings(s, settings(QRect(100, 100, 400, 300), false)));
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    QVERIFY(waitUntil([&] { return s.windowGeometry(main).width() == 400; }));
    QCOMPARE(s.windowGeometry(main).size(), QSize(400, 300));
    E2E_VERIFY(s, s.exitWithEscape(main));
}

void TestE2eWindow::stickyWindowsSnapADrag_data()
{
    QTest::addColumn<bool>("magnet");
    QTest::addColumn<int>("expectedLeft"); // the frame's left edge after the drag

    QTest::addRow("sticky windows on") << true << 0;
    QTest::addRow("sticky windows off") << false << 4;
}

// The window is dragged by its title bar through the window manager until
// its frame's left edge is 4 pixels from the screen's left side: with sticky
// windows on it lands flush against the side, with them off where dropped.
void TestE2eWindow::stickyWindowsSnapADrag()
{
    QFETCH(bool, magnet);
    QFETCH(int, expectedLeft);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    QVERIFY(writeSettings(s, settings(QRect(200, 200, 500, 300), magnet)));
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    const QRect frame = s.frameGeometry(main);
    const QRect client = s.windowGeometry(main);
    E2E_VERIFY(s, !frame.isNull());
    QCOMPARE(frame.left(), 200);

    // Grab the title bar in its middle and drag left in steps of 20 pixels,
    // then by single pixels to the end.
    const QPoint grab(frame.center().x(), (frame.top() + client.top()) / 2);
    const int distance = frame.left() - 4;
    QList<QPoint> path{grab};
    for (int moved = 20; moved < distance - 10; moved += 20)
        path << grab - QPoint(moved, 0);
    for (int moved = distance - 10; moved <= distance; ++moved)
        path << grab - QPoint(moved, 0);
    E2E_VERIFY(s, s.dragAlong(path));

    QVERIFY2(waitUntil([&] { return s.frameGeometry(main).left() == expectedLeft; }, 3000),
             qPrintable(QStringLiteral("the frame's left edge is at %1").arg(s.frameGeometry(main).left())));
    QCOMPARE(s.frameGeometry(main).size(), frame.size());
    E2E_VERIFY(s, s.exitWithEscape(main));
}

// Under a Russian locale Qt's own colour dialog speaks Russian, while the
// program's close question keeps its fixed English caption.
void TestE2eWindow::qtDialogsInTheUsersLanguage()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    s.setProgramVariable(QStringLiteral("LC_ALL"), QString());
    s.setProgramVariable(QStringLiteral("LANGUAGE"), QString());
    s.setProgramVariable(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    // "Формат", then "Цвет текста...": the fourth item below the first.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F10 Right Right Down Down Down Down Return")));
    const WindowId colours = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Выбор цвета")));
    E2E_VERIFY(s, colours);
    E2E_VERIFY(s, s.activate(colours));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(colours));

    // The Open dialog's own labels come from Qt in Russian ("Открыть" on its
    // accept button, checked in the unit tests); a picture is kept.
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+o")));
    const WindowId open = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Открыть текстовый документ...")));
    E2E_VERIFY(s, open);
    qInfo("picture of the Open dialog: %s", qPrintable(s.screenshot(QStringLiteral("open-dialog-russian-locale"))));
    E2E_VERIFY(s, s.activate(open));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(open));

    // A change, then Esc: the close question is captioned "Confirm".
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("x")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    const WindowId question = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Confirm")));
    E2E_VERIFY(s, question);
    const QString picture = s.screenshot(QStringLiteral("close-question-russian-locale"));
    qInfo("picture of the close question: %s", qPrintable(picture));
    E2E_VERIFY(s, s.activate(question));
    // "&No" answers alt+n whatever the locale: the texts are the fixed ones.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("alt+n")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

// Under the C locale (the system's language is not Russian) Qt's own
// dialogs still speak Russian beside the Russian menus: the font dialog
// opens as "Выбор шрифта".
void TestE2eWindow::qtDialogsInRussianUnderAnotherLanguage()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    s.setProgramVariable(QStringLiteral("LANGUAGE"), QString());
    s.setProgramVariable(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    s.setProgramVariable(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    // "Формат", then "Шрифт...": word wrap, read only, a separator, the font.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F10 Right Right Down")));
    E2E_VERIFY(s, s.waitForPopup());
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Down Down Return")));
    const WindowId font = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Выбор шрифта")));
    E2E_VERIFY(s, font);
    E2E_VERIFY(s, s.activate(font));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(font));
    E2E_VERIFY(s, s.exitWithEscape(main));
}

QTEST_MAIN(TestE2eWindow)
#include "tst_e2e_window.moc"
