// The file commands and the close question, driven through scripted
// prompts against real files in a temporary folder.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "editing/RichEdit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <unistd.h>

using Answer = Prompts::Answer;

namespace {

const QString Untitled = QStringLiteral("Без имени.txt");
const QString Mark = QStringLiteral("Изменен");

// Blocks until the command ends and is true only for exit code 0. A program that cannot be started
// gives a negative code, so a system without chattr reports false as well.
bool chattr(const char *flag, const QString &path)
{
    return QProcess::execute(QStringLiteral("chattr"), {QString::fromLatin1(flag), path}) == 0;
}

// Makes a file immutable for the lifetime of the guard.
class Immutable {
public:
    // The flag is set while the members are initialised, and the outcome is only recorded. Setting
    // it can fail for lack of rights or file system support, so callers must look at ok() before
    // relying on the lock.
    explicit Immutable(const QString &path) : m_path(path), m_ok(chattr("+i", path)) {}
    ~Immutable()
    {
        // Undone only where it was set. An immutable file cannot be deleted, so a guard has to be
        // destroyed before the temporary folder that holds its file.
        if (m_ok)
            chattr("-i", m_path);
    }
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok;
};

// Sends key events to the editor's view, so the text goes in at the caret as a user's edit. A
// freshly opened file has the caret at 0, which is why "x" typed into "old" gives "xold" in the
// tests below.
void type(TestWindow &w, const QString &text)
{
    QTest::keyClicks(w.Memo1()->view(), text);
}

} // namespace

// The prompts are a script set before the command runs: confirmAnswers replies to the save
// question, openNames and saveNames are what the dialogs return, and an empty list of names stands
// for a cancelled dialog. What was asked and shown is then read from questions, errors, openAsked
// and saveAsked.
class TestFileCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openLoadsAndNamesTheDocument()
    {
        TestWindow w;
        const QString name = w.path(QStringLiteral("notes.txt"));
        TestFiles::write(name, "first\nsecond\n");
        type(w, QStringLiteral("old"));
        // The typed text makes the document modified, so the open asks first; No lets it go on
        // without saving.
        w.prompts.confirmAnswers = {Answer::No};
        w.prompts.openNames = {name};
        w.form->open1Click();
        QCOMPARE(w.Memo1()->text(), QStringLiteral("first\nsecond\n"));
        QCOMPARE(w.FileName(), name);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("notes.txt - Quendal"));
        QCOMPARE(w.panel(0), name);
        QCOMPARE(w.panel(1), QString());
        QCOMPARE(w.panel(2), QStringLiteral("  1,   1"));
        QVERIFY(!w.Memo1()->modified());
        QCOMPARE(w.Memo1()->caretPosition(), 0);

        // The first keystroke after a load shows the mark at once, and the
        // close then asks with the full path.
        type(w, QStringLiteral("x"));
        QCOMPARE(w.panel(1), Mark);
        // The one scripted answer is used up, and with none left the close is refused. The
        // question names the full path, while the caption holds the file part alone.
        QVERIFY(!w.form->FormCloseQuery());
        QCOMPARE(w.prompts.questions.last(), QStringLiteral("Сохранить изменения в файле %1?").arg(name));
    }

    void openCancelledChangesNothing()
    {
        TestWindow w;
        type(w, QStringLiteral("abc"));
        w.prompts.confirmAnswers = {Answer::No};
        // No has permitted dropping the text, but openNames is empty and the dialog gives no file.
        // The document must therefore be replaced only after a name is chosen, not as soon as the
        // question is answered.
        w.form->open1Click();
        QCOMPARE(w.prompts.openAsked, 1);
        QCOMPARE(w.Memo1()->text(), QStringLiteral("abc"));
        QVERIFY(w.Memo1()->modified());
        QCOMPARE(w.FileName(), Untitled);
    }

    void openWithoutChangesClosesWithoutQuestion()
    {
        TestWindow w;
        const QString name = w.open(QStringLiteral("a.txt"), "a");
        QVERIFY(w.prompts.questions.isEmpty());
        QVERIFY(w.form->FormCloseQuery());
        QVERIFY(w.prompts.questions.isEmpty());
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::addRow("missing file") << "missing.txt"
                                      << "No such file or directory";
        QTest::addRow("folder") << "folder"
                                << "Is a directory";
    }
    void openFailures()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        TestWindow w;
        QVERIFY(QDir(w.dir.path()).mkdir(QStringLiteral("folder")));
        type(w, QStringLiteral("kept"));
        w.prompts.confirmAnswers = {Answer::No};
        const QString name = w.path(target);
        w.prompts.openNames = {name};
        // The failing command goes through run, and its error is expected as the one entry in
        // prompts.errors.
        w.form->run([&] { w.form->open1Click(); });
        QCOMPARE(w.prompts.errors, QStringList{QStringLiteral("Cannot open file \"%1\". %2.").arg(name, reason)});
        QCOMPARE(w.Memo1()->text(), QStringLiteral("kept"));
        QCOMPARE(w.FileName(), Untitled);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Без имени.txt - Quendal"));
        QVERIFY(w.Memo1()->modified());
        // A load that fails inside an update bracket must still close it; a leftover level would
        // turn later outermost closes into inner ones, which do nothing.
        QCOMPARE(w.Memo1()->updateDepth(), 0);
    }

    // A file its user may not read. Root reads everything, so under root the
    // check runs again in a child process as an unprivileged user.
    void unreadableFile()
    {
        const QByteArray asChild = qgetenv("QUENDAL_UNREADABLE_FILE");
        if (!asChild.isEmpty()) {
            TestWindow w;
            const QString name = QString::fromLocal8Bit(asChild);
            w.prompts.openNames = {name};
            w.form->run([&] { w.form->open1Click(); });
            QCOMPARE(w.prompts.errors,
                     QStringList{QStringLiteral("Cannot open file \"%1\". Permission denied.").arg(name)});
            QCOMPARE(w.FileName(), Untitled);
            return;
        }
        QTemporaryDir dir;
        // Opens the folder to all users, since the child runs under another id and also puts its
        // own temporary files here.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
        const QString name = dir.filePath(QStringLiteral("secret.txt"));
        TestFiles::write(name, "secret");
        // An empty set clears every permission bit, so even the owner is refused unless it is
        // root.
        QVERIFY(QFile::setPermissions(name, QFileDevice::Permissions()));
        if (::geteuid() != 0) {
            // Setting the variable makes the nested call take the checking branch, so it goes one
            // level deep. A failing check returns only from that nested call, so the variable is
            // still removed afterwards.
            qputenv("QUENDAL_UNREADABLE_FILE", name.toLocal8Bit());
            unreadableFile();
            qunsetenv("QUENDAL_UNREADABLE_FILE");
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUENDAL_UNREADABLE_FILE"), name);
        // Moves the child's temporary, home and runtime folders to one it can write to; the
        // inherited ones may belong to root.
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // setpriv changes the user and group id, drops the extra groups and then runs this same
        // program with the name of this one test as its argument.
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                     QCoreApplication::applicationFilePath(), QStringLiteral("unreadableFile")});
        if (!child.waitForStarted(10000))
            QSKIP("setpriv is not available");
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        if (output.contains("Permission denied") && output.contains("applicationFilePath"))
            QSKIP("the test program cannot be run as an unprivileged user here");
        // A Qt Test program exits with the number of failed tests, so 0 means the child's check
        // passed; otherwise its output is shown.
        QVERIFY2(child.exitCode() == 0, output.constData());
    }

    void saveAsWritesAndRenames()
    {
        TestWindow w;
        type(w, QStringLiteral("hello"));
        const QString name = w.path(QStringLiteral("out.txt"));
        w.prompts.saveNames = {name};
        w.form->saveas1Click();
        QCOMPARE(TestFiles::read(name), QByteArray("hello"));
        QCOMPARE(w.FileName(), name);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("out.txt - Quendal"));
        QCOMPARE(w.panel(0), name);
        QCOMPARE(w.panel(1), QString());
        QVERIFY(!w.Memo1()->modified());
    }

    void saveOfUntitledAsksForAName()
    {
        TestWindow w;
        type(w, QStringLiteral("x"));
        w.form->save1Click(); // dialog cancelled
        QCOMPARE(w.prompts.saveAsked, 1);
        QCOMPARE(w.FileName(), Untitled);
        // A cancelled dialog must not clear the flag, or the next close would drop the text
        // without asking.
        QVERIFY(w.Memo1()->modified());
        QCOMPARE(w.panel(1), Mark);

        const QString name = w.path(QStringLiteral("Без имени.txt"));
        w.prompts.saveNames = {name};
        w.form->save1Click();
        QCOMPARE(TestFiles::read(name), QByteArray("x"));
        // The full path differs from the bare untitled name: titled now.
        QCOMPARE(w.FileName(), name);
        // The caret stands behind "x", so the text becomes "xy". The save then writes straight to
        // the named file, and the dialog count stays at 2.
        type(w, QStringLiteral("y"));
        w.form->save1Click();
        QCOMPARE(w.prompts.saveAsked, 2);
        QCOMPARE(TestFiles::read(name), QByteArray("xy"));
        QVERIFY(!w.Memo1()->modified());
    }

    // A bare untitled name from the command line counts as untitled.
    void bareUntitledNameIsUntitled()
    {
        QTemporaryDir files;
        TestFiles::write(files.filePath(Untitled), "text");
        const QString cwd = QDir::currentPath();
        QDir::setCurrent(files.path());
        TestWindow w({Untitled});
        QDir::setCurrent(cwd);
        QCOMPARE(w.Memo1()->text(), QStringLiteral("text"));
        w.form->save1Click();
        // The text was loaded from a real file, yet saving asks for a name as it does for a new
        // document.
        QCOMPARE(w.prompts.saveAsked, 1);
    }

    void saveFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("read-only file") << "immutable";
        QTest::addRow("folder gone") << "removed folder";
    }
    void saveFailures()
    {
        QFETCH(QString, kind);
        TestWindow w;
        const QString old = w.open(QStringLiteral("old.txt"), "old");
        type(w, QStringLiteral("new "));

        QString target;
        // Declared after w, so it is destroyed first and the file is unlocked before the folder is
        // removed. The pointer stays null in the row that needs no lock.
        std::unique_ptr<Immutable> guard;
        if (kind == QLatin1String("immutable")) {
            target = w.path(QStringLiteral("locked.txt"));
            TestFiles::write(target, "locked content");
            guard = std::make_unique<Immutable>(target);
            if (!guard->ok())
                QSKIP("chattr is not available on this file system");
        } else {
            // Created and removed again, so the target's parent folder does not exist and the file
            // cannot be created.
            QVERIFY(QDir(w.dir.path()).mkdir(QStringLiteral("gone")));
            target = w.path(QStringLiteral("gone/x.txt"));
            QVERIFY(QDir(w.path(QStringLiteral("gone"))).removeRecursively());
        }
        w.prompts.saveNames = {target};
        w.form->run([&] { w.form->saveas1Click(); });
        QCOMPARE(w.prompts.errors.size(), 1);
        QVERIFY2(w.prompts.errors[0].startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(target)),
                 qPrintable(w.prompts.errors[0]));
        QVERIFY(w.prompts.errors[0].endsWith(QLatin1Char('.')));
        // The document keeps its name and its changes; the disk is untouched.
        QCOMPARE(w.FileName(), old);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("old.txt - Quendal"));
        QVERIFY(w.Memo1()->modified());
        QCOMPARE(w.panel(1), Mark);
        if (kind == QLatin1String("immutable"))
            QCOMPARE(TestFiles::read(target), QByteArray("locked content"));
        else
            QVERIFY(!QFileInfo::exists(target));
        // A failed save under a new name must not fall back to the old file, which would then hold
        // "new old".
        QCOMPARE(TestFiles::read(old), QByteArray("old"));
    }

    void savingKeepsPermissions()
    {
        TestWindow w;
        const QString name = w.path(QStringLiteral("p.txt"));
        TestFiles::write(name, "a");
        // This is mode 0640. A save that put a new file with default permissions in place of the
        // old one would normally show up as a different mode.
        const auto perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(name, perms));
        w.prompts.openNames = {name};
        w.form->open1Click();
        type(w, QStringLiteral("b"));
        w.form->save1Click();
        QCOMPARE(TestFiles::read(name), QByteArray("ba"));
        // QFile::permissions also reports what the current user may do, in separate bits. The mask
        // leaves the owner, group and other bits, which are the ones set above.
        const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(name) & mode, perms);
    }

    // In a titled row the file starts as "old" and the edit makes the text "xold". In an untitled
    // row the file comes into being only if the dialog gives its name, and the empty array stands
    // for no file.
    void closeQuestion_data()
    {
        QTest::addColumn<bool>("titled");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("dialogGivesName");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("onDisk"); // the file's content afterwards
        QTest::addColumn<int>("dialogs");
        QTest::addRow("Cancel keeps everything")
            << true << int(Answer::Cancel) << false << false << QByteArray("old") << 0;
        QTest::addRow("No drops the changes") << true << int(Answer::No) << false << true << QByteArray("old") << 0;
        QTest::addRow("Yes saves a named document in place")
            << true << int(Answer::Yes) << false << true << QByteArray("xold") << 0;
        QTest::addRow("Yes on untitled asks for a name")
            << false << int(Answer::Yes) << true << true << QByteArray("x") << 1;
        QTest::addRow("Yes, then Cancel in the dialog, stays open")
            << false << int(Answer::Yes) << false << false << QByteArray() << 1;
    }
    void closeQuestion()
    {
        QFETCH(bool, titled);
        QFETCH(int, answer);
        QFETCH(bool, dialogGivesName);
        QFETCH(bool, closes);
        QFETCH(QByteArray, onDisk);
        QFETCH(int, dialogs);
        TestWindow w;
        const QString name = w.path(QStringLiteral("doc.txt"));
        if (titled) {
            TestFiles::write(name, "old");
            w.prompts.openNames = {name};
            w.form->open1Click();
        }
        type(w, QStringLiteral("x"));
        QSignalSpy closed(w.form.get(), &TForm1::closeAccepted);
        w.prompts.confirmAnswers = {Answer(answer)};
        if (dialogGivesName)
            w.prompts.saveNames = {name};
        // close() takes the window through Qt's close event, so a refusal keeps it visible and an
        // accepted close hides it. Calling FormCloseQuery directly would test the answer but not
        // its effect on the window.
        w.form->close();
        QCOMPARE(w.prompts.questions.size(), 1);
        QCOMPARE(w.prompts.questions[0],
                 QStringLiteral("Сохранить изменения в файле %1?").arg(titled ? name : Untitled));
        QCOMPARE(closed.count(), closes ? 1 : 0);
        QCOMPARE(w.form->isVisible(), !closes);
        QCOMPARE(w.prompts.saveAsked, dialogs);
        QCOMPARE(TestFiles::read(name), onDisk);
        if (!closes) {
            QVERIFY(w.Memo1()->modified());
            QCOMPARE(w.Memo1()->text(), titled ? QStringLiteral("xold") : QStringLiteral("x"));
        }
        QVERIFY(w.prompts.errors.isEmpty());
    }

    // A save that fails from the close question shows its error and the
    // window stays open.
    void failedSaveStopsTheClose()
    {
        TestWindow w;
        const QString name = w.open(QStringLiteral("doc.txt"), "old");
        type(w, QStringLiteral("x"));
        // Locked only after the load and the edit, and declared after w so that the file is
        // unlocked before its folder is removed.
        Immutable locked(name);
        if (!locked.ok())
            QSKIP("chattr is not available on this file system");
        QSignalSpy closed(w.form.get(), &TForm1::closeAccepted);
        w.prompts.confirmAnswers = {Answer::Yes};
        // No run surrounds this call, so the error from the failed save has to be dealt with on
        // the closing path itself.
        w.form->close();
        QCOMPARE(closed.count(), 0);
        QVERIFY(w.form->isVisible());
        QCOMPARE(w.prompts.errors.size(), 1);
        QVERIFY(w.prompts.errors[0].startsWith(QStringLiteral("Cannot create file")));
        QVERIFY(w.Memo1()->modified());
    }

    void newAsksFirstAndShowsTheUntitledName_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("cleared");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addRow("Cancel") << int(Answer::Cancel) << false << QByteArray("old");
        QTest::addRow("No") << int(Answer::No) << true << QByteArray("old");
        QTest::addRow("Yes") << int(Answer::Yes) << true << QByteArray("xold");
    }
    void newAsksFirstAndShowsTheUntitledName()
    {
        QFETCH(int, answer);
        QFETCH(bool, cleared);
        QFETCH(QByteArray, onDisk);
        TestWindow w;
        const QString name = w.open(QStringLiteral("doc.txt"), "old");
        type(w, QStringLiteral("x"));
        w.prompts.confirmAnswers = {Answer(answer)};
        // The order is question, save, clear. After Yes the file must hold "xold"; clearing the
        // text before the save would write an empty document.
        w.form->new1Click();
        QCOMPARE(w.prompts.questions.size(), 1);
        QCOMPARE(TestFiles::read(name), onDisk);
        if (!cleared) {
            QCOMPARE(w.Memo1()->text(), QStringLiteral("xold"));
            QCOMPARE(w.FileName(), name);
            QVERIFY(w.Memo1()->modified());
            // After Cancel the text, name and flag are all as before, so the checks for a cleared
            // document below do not apply.
            return;
        }
        QVERIFY(w.Memo1()->isEmpty());
        QVERIFY(!w.Memo1()->modified());
        QCOMPARE(w.FileName(), Untitled);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Без имени.txt - Quendal"));
        QCOMPARE(w.panel(0), Untitled);
        QCOMPARE(w.panel(1), QString());
        QCOMPARE(w.panel(2), QStringLiteral("  1,   1"));
        // Nothing unsaved: closing asks nothing.
        QVERIFY(w.form->FormCloseQuery());
        QCOMPARE(w.prompts.questions.size(), 1);
    }

    void openAsksBeforeReplacingChanges()
    {
        TestWindow w;
        const QString name = w.path(QStringLiteral("b.txt"));
        TestFiles::write(name, "b");
        type(w, QStringLiteral("unsaved"));
        w.prompts.confirmAnswers = {Answer::Cancel};
        w.prompts.openNames = {name};
        w.form->open1Click();
        // The question comes before the dialog: after Cancel the scripted name is not asked for,
        // and the count stays 0.
        QCOMPARE(w.prompts.openAsked, 0);
        QCOMPARE(w.Memo1()->text(), QStringLiteral("unsaved"));
    }
};

QTEST_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
