// Files that are not files: a FIFO and a character device, given on the
// command line and chosen through Open, never block the editor, and Save As
// onto them is refused without touching them.

#include "E2eHarness.h"

#include <QFile>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using e2e::E2eSession;
using e2e::Untitled;
using e2e::waitUntil;
using e2e::WindowId;

namespace {

const QString OpenTitle = QStringLiteral("Открыть текстовый документ...");
const QString SaveTitle = QStringLiteral("Сохранить текстовый документ...");
const QString ErrorTitle = QStringLiteral("Quendal");

// Makes the node in the session's work folder: a FIFO, or a character device
// (the null device; a link to /dev/null where device nodes cannot be made).
QString makeNode(E2eSession &s, const QString &kind)
{
    const QString path =
        s.path(kind == QLatin1String("fifo") ? QStringLiteral("pipe.txt") : QStringLiteral("device.txt"));
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(name.constData(), 0666) == 0 ? path : QString();
    if (::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        return path;
    return ::symlink("/dev/null", name.constData()) == 0 ? path : QString();
}

bool isNodeOfKind(const QString &path, const QString &kind)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return kind == QLatin1String("fifo") ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode);
}

// The program's window titled `title` other than `except`, or 0.
WindowId windowTitled(E2eSession &s, const QString &title, WindowId except = 0)
{
    for (const e2e::WindowInfo &w : s.windows()) {
        if (w.title == title && w.id != except)
            return w.id;
    }
    return 0;
}

// Answers the error box: waits for it, closes it with Return.
bool dismissErrorBox(E2eSession &s)
{
    WindowId box = 0;
    if (!waitUntil([&] { return (box = windowTitled(s, ErrorTitle)) != 0; }))
        return false;
    return s.activate(box) && s.pressKeys(QStringLiteral("Return")) && s.waitForWindowGone(box);
}

} // namespace

class TestE2eSpecialFiles : public QObject {
    Q_OBJECT

private slots:
    void commandLineStartsUntitled_data();
    void commandLineStartsUntitled();
    void openAndSaveAsRefuse_data();
    void openAndSaveAsRefuse();
};

void TestE2eSpecialFiles::commandLineStartsUntitled_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("FIFO") << QStringLiteral("fifo");
    QTest::addRow("character device") << QStringLiteral("device");
}

// As for a missing file: the window comes up untitled, without an error box.
void TestE2eSpecialFiles::commandLineStartsUntitled()
{
    QFETCH(QString, kind);
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString node = makeNode(s, kind);
    QVERIFY2(!node.isEmpty(), "the node cannot be made here");
    E2E_VERIFY(s, s.start({node}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    QVERIFY(!windowTitled(s, ErrorTitle));
    QVERIFY(isNodeOfKind(node, kind));
}

void TestE2eSpecialFiles::openAndSaveAsRefuse_data()
{
    commandLineStartsUntitled_data();
}

// Open shows "Cannot open file ..." in the error box, and the document stays
// untitled. Save As onto the node (confirming the dialog's replace question)
// shows "Cannot create file ..."; the node stays what it was.
void TestE2eSpecialFiles::openAndSaveAsRefuse()
{
    QFETCH(QString, kind);
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString node = makeNode(s, kind);
    QVERIFY2(!node.isEmpty(), "the node cannot be made here");
    E2E_VERIFY(s, s.start());
    const WindowId main = s.waitForWindow(E2eSession::titleIs(Untitled));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+o")));
    WindowId dialog = s.waitForWindow(E2eSession::titleIs(OpenTitle));
    E2E_VERIFY(s, dialog);
    E2E_VERIFY(s, s.activate(dialog));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+a")) && s.typeText(node) && s.pressKeys(QStringLiteral("Return")));
    QVERIFY2(dismissErrorBox(s), "no error box after Open");
    E2E_VERIFY(s, s.waitForWindowGone(dialog));
    QCOMPARE(s.windowTitle(main), Untitled);

    E2E_VERIFY(s, s.activate(main));
    E2E_VERIFY(s, s.typeText(QStringLiteral("text")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("F5")));
    dialog = s.waitForWindow(E2eSession::titleIs(SaveTitle));
    E2E_VERIFY(s, dialog);
    E2E_VERIFY(s, s.activate(dialog));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+a")) && s.typeText(node) && s.pressKeys(QStringLiteral("Return")));
    // The dialog asks before replacing an existing name (in Qt's Russian,
    // "Нет" focused); Yes: the focus to the other of its two buttons, and
    // Space.
    WindowId question = 0;
    if (waitUntil([&] { return (question = windowTitled(s, SaveTitle, dialog)) != 0 || windowTitled(s, ErrorTitle); })
        && question) {
        E2E_VERIFY(s, s.activate(question));
        E2E_VERIFY(s, s.pressKeys(QStringLiteral("Tab")));
        E2E_VERIFY(s, s.pressKeys(QStringLiteral("space")));
    }
    QVERIFY2(dismissErrorBox(s), "no error box after Save As");
    QCOMPARE(s.windowTitle(main), Untitled);
    QVERIFY(isNodeOfKind(node, kind));
    QVERIFY(s.isRunning());
}

QTEST_GUILESS_MAIN(TestE2eSpecialFiles)
#include "tst_e2e_specialfiles.moc"
