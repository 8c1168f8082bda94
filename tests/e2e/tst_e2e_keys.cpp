// Keys as the program dispatches them in its real window: Ctrl+P is Print and
// never Paste, Ctrl+V pastes, Tab inserts nothing, Esc in the menu bar only
// leaves it, Esc in the font dialog closes it, Ctrl+C copies a message box;
// and a picture of the open "Правка" menu for a look at the menu
// style.

#include "E2eHarness.h"

#include <QtTest/QtTest>

using e2e::caption;
using e2e::E2eSession;
using e2e::Untitled;
using e2e::WindowId;

class TestE2eKeys : public QObject {
    Q_OBJECT

private slots:
    void printKeyDoesNotPaste();
    void tabInsertsNothing_data();
    void tabInsertsNothing();
    void escapeLeavesTheMenuBar_data();
    void escapeLeavesTheMenuBar();
    void escapeClosesTheFontDialog();
    void ctrlCCopiesAMessageBox();
    void editMenuPicture();
};

// "abc" goes to the clipboard; Ctrl+P then prints (here, with no print
// system, it shows the error box) and pastes nothing (the file saved after it
// holds "abc"), while Ctrl+V pastes.
void TestE2eKeys::printKeyDoesNotPaste()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    s.setProgramVariable(QStringLiteral("CUPS_SERVER"), s.path(QStringLiteral("no-cups.sock")));
    const QString file = s.writeFile(QStringLiteral("clip.txt"), QByteArray());
    E2E_VERIFY(s, !file.isEmpty());
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("clip.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    E2E_VERIFY(s, s.typeText(QStringLiteral("abc")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+a ctrl+c End ctrl+p")));
    const WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    E2E_VERIFY(s, s.activate(box));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.waitForWindowGone(box));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "abc"));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+v ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "abcabc"));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

void TestE2eKeys::tabInsertsNothing_data()
{
    QTest::addColumn<QString>("key");

    QTest::addRow("Tab") << QStringLiteral("Tab");
    QTest::addRow("Shift+Tab") << QStringLiteral("shift+Tab");
}

// The key between "a" and "b" inserts nothing, moves neither the caret nor the
// focus: the saved file holds "ab".
void TestE2eKeys::tabInsertsNothing()
{
    QFETCH(QString, key);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("tab.txt"), QByteArray());
    E2E_VERIFY(s, !file.isEmpty());
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("tab.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    E2E_VERIFY(s, s.typeText(QStringLiteral("a")));
    E2E_VERIFY(s, s.pressKeys(key));
    E2E_VERIFY(s, s.typeText(QStringLiteral("b")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "ab"));
}

void TestE2eKeys::escapeLeavesTheMenuBar_data()
{
    QTest::addColumn<QStringList>("steps"); // each step's keys; "+menu": a menu opens, "-menu": it closes

    QTest::addRow("Alt, Esc") << QStringList{QStringLiteral("alt"), QStringLiteral("Escape")};
    QTest::addRow("F10, Esc") << QStringList{QStringLiteral("F10"), QStringLiteral("Escape")};
    QTest::addRow("F10, Down, Esc, Esc") << QStringList{QStringLiteral("F10"), QStringLiteral("Down +menu"),
                                                        QStringLiteral("Escape -menu"), QStringLiteral("Escape")};
}

// With a modified document, the menu bar reached from the keyboard and left
// with Esc: the program runs on without asking anything (Exit would ask to
// save), the keys typed next reach the editor, and Esc in the editor then
// runs Exit.
void TestE2eKeys::escapeLeavesTheMenuBar()
{
    QFETCH(QStringList, steps);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("menu.txt"), "text");
    E2E_VERIFY(s, !file.isEmpty());
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("menu.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("a")));

    for (QString step : std::as_const(steps)) {
        const bool opens = step.endsWith(QLatin1String(" +menu"));
        const bool closes = step.endsWith(QLatin1String(" -menu"));
        if (opens || closes)
            step.chop(6);
        E2E_VERIFY(s, s.pressKeys(step));
        if (opens)
            E2E_VERIFY(s, s.waitForPopup());
        if (closes)
            E2E_VERIFY(s, s.waitForNoPopup());
    }

    // Typed after the menu keys, saved: the save is done once the file holds
    // it, and by then Exit's question would have come.
    E2E_VERIFY(s, s.typeText(QStringLiteral("b")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "abtext"));
    E2E_VERIFY(s, s.isRunning());
    for (const e2e::WindowInfo &w : s.windows())
        QVERIFY2(w.title != QLatin1String("Confirm"), "Esc in the menu bar ran Exit");
    QCOMPARE(s.windowTitle(main), caption(QStringLiteral("menu.txt")));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

// "Шрифт..." from the "Формат" menu, then Esc: the dialog closes as with
// Cancel (it does not stay open with only its buttons), and the keys go back
// to the editor.
void TestE2eKeys::escapeClosesTheFontDialog()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("font.txt"), "text");
    E2E_VERIFY(s, !file.isEmpty());
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("font.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    // "Формат" is the third title; its items: word wrap, read only, a
    // separator, "Шрифт...".
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F10 Right Right Down")));
    E2E_VERIFY(s, s.waitForPopup());
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Down Down Return")));
    E2E_VERIFY(s, s.waitForNoPopup());
    WindowId dialog = 0;
    QVERIFY2(e2e::waitUntil([&] {
                 for (const e2e::WindowInfo &w : s.windows())
                     if (w.id != main)
                         dialog = w.id;
                 return dialog != 0;
             }),
             "no font dialog");
    E2E_VERIFY(s, s.activate(dialog));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(dialog));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("x")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "xtext"));
}

// Ctrl+C in the error box puts the box's caption, text and button on the
// clipboard as plain text; Ctrl+V in the editor then pastes them (the
// program goes on running) and Ctrl+S saves them.
void TestE2eKeys::ctrlCCopiesAMessageBox()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    s.setProgramVariable(QStringLiteral("CUPS_SERVER"), s.path(QStringLiteral("no-cups.sock")));
    const QString file = s.writeFile(QStringLiteral("box.txt"), QByteArray());
    E2E_VERIFY(s, !file.isEmpty());
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("box.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+p")));
    const WindowId box = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Quendal")));
    E2E_VERIFY(s, box);
    E2E_VERIFY(s, s.activate(box));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+c Return")));
    E2E_VERIFY(s, s.waitForWindowGone(box));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+v ctrl+s")));
    E2E_VERIFY(s,
               s.waitForFileContent(file,
                                    "---------------------------\n"
                                    "Quendal\n"
                                    "---------------------------\n"
                                    "There is no default printer currently selected.\n"
                                    "---------------------------\n"
                                    "OK   \n"
                                    "---------------------------\n"));
    E2E_VERIFY(s, s.isRunning());
}

// Opens the "Правка" menu and saves a picture of it as edit-menu.png in the
// artefact folder. The menu bar starts at the window's top left corner and
// "Файл" is its first title: a click near that corner opens "Файл", and Right
// moves to the next title, "Правка", whose menu drops down to the right of
// the first one. A click outside closes the menu, and Esc then reaches the
// editor and ends the program.
void TestE2eKeys::editMenuPicture()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Без имени.txt - Quendal")));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    const QRect window = s.windowGeometry(main);
    E2E_VERIFY(s, window.isValid());

    E2E_VERIFY(s, s.clickAt(window.topLeft() + QPoint(16, 10)));
    const WindowId fileMenu = s.waitForPopup();
    E2E_VERIFY(s, fileMenu);
    const QRect fileRect = s.windowGeometry(fileMenu);
    E2E_VERIFY(s, fileRect.isValid());

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Right")));
    const WindowId editMenu = s.waitForPopup(fileMenu);
    E2E_VERIFY(s, editMenu);
    E2E_VERIFY(s, s.waitForWindowGone(fileMenu));
    const QRect editRect = s.windowGeometry(editMenu);
    E2E_VERIFY(s, editRect.isValid());
    QVERIFY2(editRect.left() > fileRect.left(), "the second menu drops down to the right of the first");
    QCOMPARE(editRect.top(), fileRect.top());

    E2E_VERIFY(s, s.keepPicture(QStringLiteral("edit-menu"), "the open menu"));

    // Below both menus, inside the editor.
    const QPoint outside(window.center().x(), qMax(fileRect.bottom(), editRect.bottom()) + 20);
    QVERIFY2(window.contains(outside), "the window is too small for the menu");
    E2E_VERIFY(s, s.clickAt(outside));
    E2E_VERIFY(s, s.waitForNoPopup());
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

QTEST_GUILESS_MAIN(TestE2eKeys)
#include "tst_e2e_keys.moc"
