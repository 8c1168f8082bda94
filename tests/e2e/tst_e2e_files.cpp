// File commands of the real program through its real dialogs: Open keeps the
// file's encoding and line breaks through an edit and a save, Esc asks before
// dropping changes, and Save As of a new document names the file the way the
// Save dialog completes it.

#include "E2eHarness.h"

#include <QtTest/QtTest>

using e2e::caption;
using e2e::E2eSession;
using e2e::Untitled;
using e2e::WindowId;

namespace {

const QString OpenTitle = QStringLiteral("Открыть текстовый документ...");
const QString SaveTitle = QStringLiteral("Сохранить текстовый документ...");
const QString Confirm = QStringLiteral("Confirm");

// Waits for the file dialog, types a full path into its name box (replacing
// whatever name it offers) and accepts it with Enter; returns once the dialog
// has closed.
bool enterPathInDialog(E2eSession &s, const QString &dialogTitle, const QString &path)
{
    const WindowId dialog = s.waitForWindow(E2eSession::titleIs(dialogTitle));
    return dialog && s.activate(dialog) && s.pressKeys(QStringLiteral("ctrl+a")) && s.typeText(path)
        && s.pressKeys(QStringLiteral("Return")) && s.waitForWindowGone(dialog);
}

QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xff);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

} // namespace

class TestE2eFiles : public QObject {
    Q_OBJECT

private slots:
    void openEditSaveKeepsFormat_data();
    void openEditSaveKeepsFormat();
    void escapeAsksAboutUnsavedChanges_data();
    void escapeAsksAboutUnsavedChanges();
    void saveAsNamesNewDocument_data();
    void saveAsNamesNewDocument();
};

// The file's bytes before, the letters typed, and the bytes after a save: the
// typed text stands at the start of the text (after any byte-order mark), and
// everything else is written back exactly as it was read.
void TestE2eFiles::openEditSaveKeepsFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // "Привет" and "мир" in Windows-1251.
    const QByteArray privet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    const QByteArray mir1251 = "\xEC\xE8\xF0";
    QTest::addRow("windows-1251, CR LF") << QStringLiteral("privet.txt") << privet1251 + "\r\n" + mir1251 + "\r\n"
                                         << "ab" + privet1251 + "\r\n" + mir1251 + "\r\n";

    const QByteArray utf8Mark = "\xEF\xBB\xBF";
    const QByteArray text8 = QStringLiteral("Привет\nмир\n").toUtf8();
    QTest::addRow("UTF-8 with mark, LF") << QStringLiteral("utf8.txt") << utf8Mark + text8 << utf8Mark + "ab" + text8;

    const QByteArray utf16Mark = "\xFF\xFE";
    const QByteArray text16 = utf16le(QStringLiteral("Привет\rмир\r"));
    QTest::addRow("UTF-16 LE with mark, CR, blank in the name")
        << QStringLiteral("old letter.txt") << utf16Mark + text16 << utf16Mark + utf16le(QStringLiteral("ab")) + text16;
}

// Started without a file, the program opens one through the Open dialog: the
// caption names it, typing goes to the start of its text, Ctrl+S writes it in
// its own encoding and line breaks, and Esc then ends the program at once.
void TestE2eFiles::openEditSaveKeepsFormat()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(name, before);
    E2E_VERIFY(s, !file.isEmpty());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+o")));
    E2E_VERIFY(s, enterPathInDialog(s, OpenTitle, file));
    E2E_VERIFY(s, s.waitForTitle(main, caption(name)));
    // Nothing of the dialog may stay on screen: an open popup (such as the
    // name box's completion list) would take the next key press.
    E2E_VERIFY(s, s.waitForNoPopup(3000));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("ab")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, after));

    // Saved, so Exit asks nothing.
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
}

// The document (a file of two lines, or none: a new document), the answer to
// the second question, and the file that then holds the typed "abc" in front
// of the document's text (empty: no file changes). Yes saves as Ctrl+S does: to
// the document's own file, through the Save dialog only for a new document.
void TestE2eFiles::escapeAsksAboutUnsavedChanges_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("saved");

    QTest::addRow("No drops the changes") << QStringLiteral("notes.txt") << QStringLiteral("n") << QString();
    QTest::addRow("Yes saves to the file")
        << QStringLiteral("notes.txt") << QStringLiteral("y") << QStringLiteral("notes.txt");
    QTest::addRow("Yes asks a new document for a name")
        << QString() << QStringLiteral("y") << QStringLiteral("saved.txt");
}

// Esc in the editor runs Exit. With unsaved changes it asks first: Esc in the
// question is Cancel, which keeps the program, its window and the changes (the
// next Esc asks again). Then No ends the program and drops the changes, and Yes
// saves them before the program ends.
void TestE2eFiles::escapeAsksAboutUnsavedChanges()
{
    QFETCH(QString, document);
    QFETCH(QString, answer);
    QFETCH(QString, saved);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QByteArray original = "First line\nSecond line\n";
    const QString notes = s.writeFile(QStringLiteral("notes.txt"), original);
    E2E_VERIFY(s, !notes.isEmpty());
    const bool untitled = document.isEmpty();
    E2E_VERIFY(s, untitled ? s.start() : s.start({s.path(document)}));
    const QString title = untitled ? Untitled : caption(document);
    const WindowId main = s.waitForWindow(E2eSession::titleIs(title));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("abc")));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    WindowId confirm = s.waitForWindow(E2eSession::titleIs(Confirm));
    E2E_VERIFY(s, confirm);
    E2E_VERIFY(s, s.activate(confirm));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForWindowGone(confirm));
    QVERIFY2(s.isRunning(), "Cancel must keep the program running");
    QVERIFY(s.isWindowVisible(main));
    QCOMPARE(s.windowTitle(main), title);

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    confirm = s.waitForWindow(E2eSession::titleIs(Confirm));
    E2E_VERIFY(s, confirm);
    E2E_VERIFY(s, s.activate(confirm));
    E2E_VERIFY(s, s.pressKeys(answer));
    if (untitled && !saved.isEmpty())
        E2E_VERIFY(s, enterPathInDialog(s, SaveTitle, s.path(saved)));

    E2E_VERIFY(s, s.waitForCleanExit());
    const QByteArray edited = "abc" + (untitled ? QByteArray() : original);
    E2E_VERIFY(s, s.waitForFileContent(notes, saved == QLatin1String("notes.txt") ? edited : original, 0));
    if (!saved.isEmpty())
        E2E_VERIFY(s, s.waitForFileContent(s.path(saved), edited, 0));
}

// The path typed into the Save dialog (relative to the work folder) and the
// file it makes: the dialog adds ".txt" only to a name without an extension.
void TestE2eFiles::saveAsNamesNewDocument_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");

    QTest::addRow("no extension gets .txt") << QStringLiteral("letter") << QStringLiteral("letter.txt");
    QTest::addRow(".txt is kept") << QStringLiteral("notes.txt") << QStringLiteral("notes.txt");
    QTest::addRow("another extension is kept") << QStringLiteral("script.lua") << QStringLiteral("script.lua");
    QTest::addRow("dot in the folder name only") << QStringLiteral("v1.2/readme") << QStringLiteral("v1.2/readme.txt");
}

// A new document saved with F5 (Save As): the file holds the typed text, the
// caption names the file, and the document counts as saved (Esc asks nothing).
void TestE2eFiles::saveAsNamesNewDocument()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    E2E_VERIFY(s, !s.makeFolder(QStringLiteral("v1.2")).isEmpty());
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("Hello")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Return")));
    E2E_VERIFY(s, s.typeText(QStringLiteral("world")));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F5")));
    E2E_VERIFY(s, enterPathInDialog(s, SaveTitle, s.path(typed)));
    // A new document is written in the system's form: UTF-8 without a mark, LF.
    E2E_VERIFY(s, s.waitForFileContent(s.path(saved), "Hello\nworld"));
    E2E_VERIFY(s, s.waitForTitle(main, caption(QFileInfo(saved).fileName())));

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("Escape")));
    E2E_VERIFY(s, s.waitForCleanExit());
    if (saved != typed)
        QVERIFY2(!QFileInfo::exists(s.path(typed)), "the name as typed must not be written as well");
}

QTEST_GUILESS_MAIN(TestE2eFiles)
#include "tst_e2e_files.moc"
