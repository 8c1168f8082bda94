// Find, find next, the insertions and the clipboard in the real window with
// real keys: Ctrl+F with Enter in the dialog selects the match, F3 finds the
// next one, Enter keeps finding after "Отмена" closed the dialog, the dialog
// comes back where it was closed, Esc typed in the dialog runs Exit's
// question, and rich text offered on the X clipboard by another program
// (xclip) is pasted with its bold run.

#include "E2eHarness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QtTest/QtTest>

using e2e::caption;
using e2e::E2eSession;
using e2e::readBytes;
using e2e::WindowId;

namespace {

const QString FindTitle = QStringLiteral("Найти");

// Waits until the file's content satisfies the condition; the last content
// read goes to *content.
template<class Condition>
bool waitForFile(const QString &path, Condition condition, QByteArray *content, int timeoutMs = e2e::FileTimeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        *content = readBytes(path);
        if (condition(*content))
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
}

} // namespace

class TestE2eEditing : public QObject {
    Q_OBJECT

private slots:
    void findSelectsAndF3FindsNext();
    void escapeInTheDialogRunsExit();
    void enterFindsAfterCancel();
    void findDialogReopensWhereItWasClosed();
    void pastesRichTextFromAnotherProgram();
};

// Ctrl+F, the word, Enter: the first "two" is selected (typing replaces it);
// F3 then selects the next "two".
void TestE2eEditing::findSelectsAndF3FindsNext()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("find.txt"), "one two one two");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("find.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+f")));
    const WindowId find = s.waitForWindow(E2eSession::titleIs(FindTitle));
    E2E_VERIFY(s, find);
    E2E_VERIFY(s, s.activate(find));
    E2E_VERIFY(s, s.typeText(QStringLiteral("two")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));

    // Back in the editor the selection is still on the match.
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("X")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "one X one two"));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F3")));
    E2E_VERIFY(s, s.typeText(QStringLiteral("Y")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "one X one Y"));

    // In the dialog: a new word, Enter finds its first occurrence, and F3
    // typed there finds the next one and puts the focus into the editor.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+Home ctrl+f")));
    E2E_VERIFY(s, s.activate(find));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("End shift+Home")));
    E2E_VERIFY(s, s.typeText(QStringLiteral("one")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return F3")));
    E2E_VERIFY(s, s.typeText(QStringLiteral("Z")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "one X Z Y"));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

// Esc typed in the find dialog runs Exit: with unsaved changes the close
// question comes; "No" ends the program.
void TestE2eEditing::escapeInTheDialogRunsExit()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("esc.txt"), "abc");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("esc.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("d")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+f")));
    const WindowId find = s.waitForWindow(E2eSession::titleIs(FindTitle));
    E2E_VERIFY(s, find);
    E2E_VERIFY(s, s.activate(find));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    const WindowId confirm = s.waitForWindow(E2eSession::titleIs(QStringLiteral("Confirm")));
    E2E_VERIFY(s, confirm);
    E2E_VERIFY(s, s.activate(confirm));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("n")));
    E2E_VERIFY(s, s.waitForCleanExit());
    QCOMPARE(readBytes(file), QByteArray("abc"));
}

// "Отмена" (reached with Tab and pressed with Space, which gives it the
// focus as a click does) closes the dialog; Ctrl+F opens it again and Enter
// runs "Найти далее", the default button, which selects the second match.
void TestE2eEditing::enterFindsAfterCancel()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("cancel.txt"), "one two one two");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("cancel.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+f")));
    WindowId find = s.waitForWindow(E2eSession::titleIs(FindTitle));
    E2E_VERIFY(s, find);
    E2E_VERIFY(s, s.activate(find));
    E2E_VERIFY(s, s.typeText(QStringLiteral("two")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    // From the text field: whole word, match case, the direction, "Найти
    // далее", "Отмена".
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Tab Tab Tab Tab Tab space")));
    E2E_VERIFY(s, s.waitForWindowGone(find));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+f")));
    find = s.waitForWindow(E2eSession::titleIs(FindTitle));
    E2E_VERIFY(s, find);
    E2E_VERIFY(s, s.activate(find));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("X")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, "one two one X"));
    QVERIFY2(s.isWindowVisible(find), "Enter closed the dialog");
}

// Ten times closed with its close box and opened again with Ctrl+F: the find
// dialog stands exactly where it stood, frame and all.
void TestE2eEditing::findDialogReopensWhereItWasClosed()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(e2e::Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+f")));
    WindowId find = s.waitForWindow(E2eSession::titleIs(FindTitle));
    E2E_VERIFY(s, find);
    QRect first;
    QVERIFY(e2e::waitUntil([&] { return (first = s.frameGeometry(find)).isValid(); }));

    for (int cycle = 1; cycle <= 10; ++cycle) {
        E2E_VERIFY(s, s.clickCloseBox(find));
        E2E_VERIFY(s, s.waitForWindowGone(find));
        E2E_VERIFY(s, s.activate(main));
        E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+f")));
        find = s.waitForWindow(E2eSession::titleIs(FindTitle));
        E2E_VERIFY(s, find);
        QRect now;
        QVERIFY2(e2e::waitUntil([&] { return (now = s.frameGeometry(find)) == first; }, 5000),
                 qPrintable(QStringLiteral("opening %1: at %2,%3 instead of %4,%5")
                                .arg(cycle)
                                .arg(now.x())
                                .arg(now.y())
                                .arg(first.x())
                                .arg(first.y())));
    }
}

// Another program offers rich text with a bold word as text/rtf on the
// clipboard; Ctrl+V in a rich-text document and Ctrl+S save the bold run.
void TestE2eEditing::pastesRichTextFromAnotherProgram()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("doc.rtf"), "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 start}");
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("doc.rtf"))));
    E2E_VERIFY(s, main);

    QProcess xclip;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), s.display());
    env.remove(QStringLiteral("XAUTHORITY"));
    xclip.setProcessEnvironment(env);
    // -quiet keeps xclip in the foreground, serving the clipboard until it
    // is stopped.
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                 QStringLiteral("-t"), QStringLiteral("text/rtf"), QStringLiteral("-i")});
    QVERIFY2(xclip.waitForStarted(5000), "xclip could not be started (package xclip)");
    xclip.write("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 plain {\\b heavy} text}");
    xclip.closeWriteChannel();
    // xclip owns the clipboard once it has read its input: wait until the
    // clipboard offers rich text.
    QDeadlineTimer offered(e2e::WindowTimeoutMs);
    for (;;) {
        QProcess targets;
        targets.setProcessEnvironment(env);
        targets.start(QStringLiteral("xclip"),
                      {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                       QStringLiteral("-t"), QStringLiteral("TARGETS")});
        targets.waitForFinished(5000);
        if (targets.readAllStandardOutput().contains("text/rtf"))
            break;
        QVERIFY2(!offered.hasExpired(), "xclip did not offer text/rtf");
        QTest::qWait(50);
    }

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+End ctrl+v ctrl+s")));
    QByteArray saved;
    const bool pasted = waitForFile(
        file, [](const QByteArray &c) { return c.contains("heavy"); }, &saved);
    xclip.kill();
    xclip.waitForFinished(5000);
    QVERIFY2(pasted, saved.constData());
    // The word is in a bold run: \b switched on before it and not off between.
    static const QRegularExpression boldRun(QStringLiteral(R"(\\b(?![a-z0-9])(?:(?!\\b0)[^}])*heavy)"));
    QVERIFY2(boldRun.match(QString::fromLatin1(saved)).hasMatch(), saved.constData());
    QVERIFY2(!QRegularExpression(QStringLiteral(R"(\\b(?![a-z0-9])(?:(?!\\b0)[^}])*start)"))
                  .match(QString::fromLatin1(saved))
                  .hasMatch(),
             saved.constData());

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

QTEST_GUILESS_MAIN(TestE2eEditing)
#include "tst_e2e_editing.moc"
