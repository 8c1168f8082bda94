// A journal left by a program that was killed, restored into a window: the
// text made again, modified, under its name, whatever became of its file
// meanwhile; the restored window keeps a journal of its own.

#include "TestSupport.h"
#include "app/MainFormTestAccess.h"
#include "app/StatusBar.h"
#include "document/model/Document.h"
#include "document/model/DocumentFile.h"
#include "document/model/DocumentJournal.h"
#include "document/disk/SafeSave.h"
#include "document/journal/EditJournal.h"
#include "document/rtf/Rtf.h"
#include "document/text/TextBuffer.h"
#include "editing/RichEdit.h"
#include "resources/Texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Seam = TForm1::TestAccess;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList journalsIn(const QString &folder)
{
    QStringList paths;
    for (const QString &n : QDir(folder).entryList({QStringLiteral("*.qjournal")}, QDir::Files))
        paths << QDir(folder).filePath(n);
    return paths;
}

// What a killed program leaves: the journal as it is on disk at the moment
// of the kill, under a name of its own (the program's own goes with it).
QString crashed(const QString &folder, DocumentJournal &journal)
{
    journal.flushNow();
    const QString path = QDir(folder).filePath(QStringLiteral("left.qjournal"));
    writeAll(path, readAll(journal.path()));
    return path;
}

} // namespace

class JournalRestoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void fileDocument_data();
    void fileDocument();
    void untitledAndRich();
    void sameSizeTimesSetBack_data();
    void sameSizeTimesSetBack();
    void noChecksumNoTrust_data();
    void noChecksumNoTrust();
    void fileCannotBeRead_data();
    void fileCannotBeRead();
    void replayFails_data();
    void replayFails();
    void craftedNames();
    void tooLargeToKeepWhole();
    void richSnapshotUnreadable();
    void folderRefusesTheJournal();

private:
    // A window that restores `journal` once it shows.
    std::unique_ptr<TForm1> restoreInWindow(const QString &journal);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    ScriptedPrompts m_prompts;
};

void JournalRestoreTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->filePath(QStringLiteral("state/Quendal"));
    m_prompts = ScriptedPrompts();
}

std::unique_ptr<TForm1> JournalRestoreTest::restoreInWindow(const QString &journal)
{
    Environment env;
    env.settingsFolder = m_dir->path();
    env.arguments = {QStringLiteral("quendal")};
    env.prompts = &m_prompts;
    env.copyFolder = m_dir->filePath(QStringLiteral("copies"));
    env.journalFolder = m_folder;
    env.restoreJournal = journal;
    auto form = std::make_unique<TForm1>(env);
    form->show();
    (void)QTest::qWaitForWindowExposed(form.get());
    (void)QTest::qWaitFor([&] {
        return !QFile::exists(journal) || !m_prompts.errors.isEmpty() || TForm1::TestAccess::Memo1(*form)->modified();
    });
    return form;
}

void JournalRestoreTest::fileDocument_data()
{
    QTest::addColumn<QString>("afterwards"); // what happens to the file after the kill
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("note");
    QTest::addRow("file as it was") << "" << false << "";
    QTest::addRow("journal cut short") << "" << true << Texts::RestoredDamaged;
    QTest::addRow("file changed since") << "change" << false << Texts::RestoredFileChanged;
    QTest::addRow("file gone since") << "remove" << false << Texts::RestoredFileChanged;
}

// A file's edits come back on the file, or on the copy of it the journal
// kept when the file changed or went; Save then asks before it overwrites
// the file's new content.
void JournalRestoreTest::fileDocument()
{
    QFETCH(QString, afterwards);
    QFETCH(bool, damaged);
    QFETCH(QString, note);

    const QString name = m_dir->filePath(QStringLiteral("letter.txt"));
    writeAll(name, "Дорогой друг,\r\nпишу тебе\r\n");
    QString expected;
    QString left;
    {
        Document doc;
        DocumentFile::load(doc, name);
        doc.setFileName(name);
        DocumentJournal journal(doc, m_folder);
        doc.replace(14, 0, QStringLiteral("\nкак дела?"));
        doc.replace(0, 7, QStringLiteral("Милый"));
        journal.flushNow();
        if (damaged) {
            expected = doc.text();
            doc.replace(0, 0, QStringLiteral("lost "));
        }
        left = crashed(m_folder, journal);
        if (!damaged)
            expected = doc.text();
    }
    QByteArray bytes = readAll(left);
    QVERIFY(EditJournal::parse(bytes).hasFileCopy());
    if (damaged)
        writeAll(left, bytes.left(bytes.size() - 3));
    if (afterwards == QLatin1String("change"))
        writeAll(name, "совсем другой текст\r\n");
    else if (afterwards == QLatin1String("remove"))
        QVERIFY(QFile::remove(name));

    const std::unique_ptr<TForm1> form = restoreInWindow(left);
    QCOMPARE(m_prompts.errors, QStringList());
    RichEdit *edit = Seam::Memo1(*form);
    QCOMPARE(edit->model().text(), expected);
    QVERIFY(edit->modified());
    QCOMPARE(Seam::FileName(*form), name);
    QCOMPARE(form->windowTitle(), QStringLiteral("letter.txt - Quendal"));
    QCOMPARE(Seam::StatusBar1(*form)->panelText(StatusBar::NamePanel), name);
    QVERIFY(!Seam::StatusBar1(*form)->panelText(StatusBar::ModifiedPanel).isEmpty());
    QCOMPARE(Seam::StatusBar1(*form)->currentMessage(), note.contains(QLatin1String("%1")) ? note.arg(name) : note);

    // The journal left behind is gone; the window keeps its own, which
    // would bring back the same text.
    QVERIFY(!QFile::exists(left));
    const QStringList own = journalsIn(m_folder);
    QCOMPARE(own.size(), 1);
    const EditJournal::Contents contents = EditJournal::parse(readAll(own.first()));
    QVERIFY(contents.valid);
    QCOMPARE(contents.length, expected.size());

    // Save writes the file where it belonged; over a file that changed
    // meanwhile only when the user agrees.
    m_prompts.confirmAnswers = {Prompts::Answer::Yes};
    form->save1Click();
    QCOMPARE(m_prompts.questions.size(), afterwards == QLatin1String("change") ? 1 : 0);
    QCOMPARE(QString::fromUtf8(readAll(name)), QString(expected).replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
    QVERIFY(journalsIn(m_folder).isEmpty());
}

// A document without a file comes back with its starting text and edits,
// a rich one from its snapshot; a file's edits without a copy of the file,
// when the file changed, are not made on another text: the journal stays.
void JournalRestoreTest::untitledAndRich()
{
    QString left;
    {
        Document doc;
        DocumentJournal journal(doc, m_folder);
        doc.replace(0, 0, QStringLiteral("черновик\nвторая строка"));
        doc.replace(9, 6, QStringLiteral("третья"));
        left = crashed(m_folder, journal);
    }
    {
        const std::unique_ptr<TForm1> form = restoreInWindow(left);
        QCOMPARE(m_prompts.errors, QStringList());
        QCOMPARE(Seam::Memo1(*form)->model().text(), QStringLiteral("черновик\nтретья строка"));
        QVERIFY(Seam::Memo1(*form)->modified());
        QCOMPARE(Seam::FileName(*form), Texts::UntitledName);
        QCOMPARE(journalsIn(m_folder).size(), 1);
    }
    // The window gone (a normal end): no journal stays.
    QVERIFY(journalsIn(m_folder).isEmpty());

    const QString rtfName = m_dir->filePath(QStringLiteral("rich.rtf"));
    writeAll(rtfName, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 plain {\\b bold}}");
    {
        Document doc;
        DocumentFile::load(doc, rtfName);
        doc.setFileName(rtfName);
        DocumentJournal journal(doc, m_folder);
        QTextCursor c(&doc.textDocument());
        c.movePosition(QTextCursor::End);
        c.insertText(QStringLiteral(" добавлено"));
        doc.setModified(true);
        QTRY_VERIFY_WITH_TIMEOUT(!journal.path().isEmpty(), DocumentJournal::SnapshotDelayMs + 5000);
        left = crashed(m_folder, journal);
    }
    {
        const std::unique_ptr<TForm1> form = restoreInWindow(left);
        QCOMPARE(m_prompts.errors, QStringList());
        Document &doc = Seam::Memo1(*form)->model();
        QVERIFY(doc.isRich());
        QCOMPARE(doc.text(), QStringLiteral("plain bold добавлено"));
        QTextCursor c(&doc.textDocument());
        c.setPosition(8);
        QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);
        QCOMPARE(Seam::FileName(*form), rtfName);
        QVERIFY(Seam::Memo1(*form)->modified());
    }

    // The edits of a file that changed, with no copy of it kept.
    const QString name = m_dir->filePath(QStringLiteral("big.txt"));
    writeAll(name, "abc");
    EditJournal::Start start;
    start.kind = EditJournal::Kind::OverFile;
    start.fileName = name;
    start.stamp = DiskFile::Stamp::of(name);
    start.length = 3;
    left = QDir(m_folder).filePath(QStringLiteral("nocopy.qjournal"));
    writeAll(left, EditJournal::encodeStart(start) + EditJournal::encodeEdit(3, 0, QStringLiteral("d")));
    writeAll(name, "xyzw");
    {
        const std::unique_ptr<TForm1> form = restoreInWindow(left);
        QCOMPARE(m_prompts.errors, QStringList{Texts::RestoredFileDiffers.arg(name)});
        QCOMPARE(Seam::Memo1(*form)->model().text(), QString());
        QVERIFY(!Seam::Memo1(*form)->modified());
        QVERIFY(QFile::exists(left));
    }
}

void JournalRestoreTest::sameSizeTimesSetBack_data()
{
    QTest::addColumn<int>("fill"); // bytes after the first line
    QTest::addColumn<QString>("change");
    QTest::addRow("small file, rewritten") << 0 << "rewrite";
    QTest::addRow("18 MB file, rewritten") << (18 << 20) << "rewrite";
    QTest::addRow("small file, only its mode changed") << 0 << "mode";
    QTest::addRow("18 MB file, only its mode changed") << (18 << 20) << "mode";
}

// A file read over a second after its last change, edited, the program
// killed; then another program writes a version of the same size and sets
// its modification time back (cp -p, rsync -t). The edits are never made
// on that version: they come back on the journal's copy of the file, or,
// without one, the journal stays and the user is told. A change of the mode
// alone leaves the content, which the journal's checksum vouches for.
void JournalRestoreTest::sameSizeTimesSetBack()
{
    QFETCH(int, fill);
    QFETCH(QString, change);
    const QString name = m_dir->filePath(QStringLiteral("shared.txt"));
    const QByteArray tail = QByteArray(fill, 'z');
    const QByteArray original = "original text here" + tail;
    const QByteArray other = "OTHER TEXT HERE!!!" + tail;
    writeAll(name, original);
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(name).constData(), &before), 0);
    QThread::msleep(1200); // the last change is over a second old when the file is read

    QString left;
    QString expected;
    {
        Document doc;
        DocumentFile::load(doc, name);
        doc.setFileName(name);
        // The loader takes the checksum only of a file too large for the
        // journal to copy; the journal takes it of a smaller one.
        QCOMPARE(doc.diskStamp().hasChecksum, original.size() > EditJournal::FileCopyLimit);
        DocumentJournal journal(doc, m_folder);
        doc.replace(18, 0, QStringLiteral("MINE"));
        expected = doc.text();
        left = crashed(m_folder, journal);
    }
    if (change == QLatin1String("rewrite")) {
        writeAll(name, other);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(name).constData(), times, 0), 0);
    } else {
        QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0640), 0);
    }
    struct stat after;
    QCOMPARE(::stat(QFile::encodeName(name).constData(), &after), 0);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    const std::unique_ptr<TForm1> form = restoreInWindow(left);
    RichEdit *edit = Seam::Memo1(*form);
    const bool small = fill == 0;
    if (change == QLatin1String("mode")) {
        QCOMPARE(m_prompts.errors, QStringList());
        QCOMPARE(edit->model().text(), expected);
        QCOMPARE(Seam::StatusBar1(*form)->currentMessage(), QString());
        QVERIFY(!QFile::exists(left));
        m_prompts.confirmAnswers = {Prompts::Answer::Yes};
        form->save1Click();
        QCOMPARE(m_prompts.questions, QStringList());
        QCOMPARE(readAll(name).left(30), expected.toUtf8().left(30));
        return;
    }
    if (!small) {
        // No copy of so large a file: nothing restored, the journal kept.
        QCOMPARE(m_prompts.errors, QStringList{Texts::RestoredFileDiffers.arg(name)});
        QCOMPARE(edit->model().text(), QString());
        QVERIFY(!edit->modified());
        QVERIFY(QFile::exists(left));
        QCOMPARE(m_prompts.questions, QStringList());
        QCOMPARE(readAll(name), other);
        return;
    }
    QCOMPARE(m_prompts.errors, QStringList());
    QCOMPARE(edit->model().text(), QStringLiteral("original text hereMINE"));
    QVERIFY(edit->modified());
    QCOMPARE(Seam::StatusBar1(*form)->currentMessage(), Texts::RestoredFileChanged.arg(name));
    QVERIFY(!QFile::exists(left));
    // Save asks before it overwrites the other program's version.
    m_prompts.confirmAnswers = {Prompts::Answer::Yes};
    m_prompts.yesNoAnswers = {true};
    form->save1Click();
    QCOMPARE(m_prompts.questions.size(), 1);
    QCOMPARE(readAll(name), QByteArray("original text hereMINE"));
}

void JournalRestoreTest::noChecksumNoTrust_data()
{
    QTest::addColumn<QString>("change");
    QTest::addRow("rewritten, times set back") << "rewrite";
    QTest::addRow("only the mode changed") << "mode";
}

// A journal that holds neither a checksum nor a copy of the file: when the
// times cannot vouch that the file is the one the edits were made on, they
// are not made on it, and the journal stays.
void JournalRestoreTest::noChecksumNoTrust()
{
    QFETCH(QString, change);
    const QString name = m_dir->filePath(QStringLiteral("plain.txt"));
    writeAll(name, "abc");
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(name).constData(), &before), 0);
    EditJournal::Start start;
    start.kind = EditJournal::Kind::OverFile;
    start.fileName = name;
    start.stamp = DiskFile::Stamp::of(name);
    start.stamp.recent = false; // as if read long after its last change
    start.length = 3;
    QVERIFY(!start.stamp.hasChecksum);
    QVERIFY(QDir().mkpath(m_folder));
    const QString left = QDir(m_folder).filePath(QStringLiteral("bare.qjournal"));
    writeAll(left, EditJournal::encodeStart(start) + EditJournal::encodeEdit(3, 0, QStringLiteral("d")));
    QThread::msleep(20); // the change time moves on
    if (change == QLatin1String("rewrite")) {
        writeAll(name, "xyz");
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(name).constData(), times, 0), 0);
    } else {
        QCOMPARE(::chmod(QFile::encodeName(name).constData(), 0640), 0);
    }
    const std::unique_ptr<TForm1> form = restoreInWindow(left);
    QCOMPARE(m_prompts.errors, QStringList{Texts::RestoredFileDiffers.arg(name)});
    QCOMPARE(Seam::Memo1(*form)->model().text(), QString());
    QVERIFY(!Seam::Memo1(*form)->modified());
    QVERIFY(QFile::exists(left));
}

void JournalRestoreTest::fileCannotBeRead_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("reason");
    QTest::addRow("a folder, no copy") << "folder" << false << "Is a directory";
    QTest::addRow("a FIFO, no copy") << "fifo" << false << Texts::IsANamedPipe;
    QTest::addRow("a folder, a copy") << "folder" << true << "Is a directory";
    QTest::addRow("a FIFO, a copy") << "fifo" << true << Texts::IsANamedPipe;
}

// A file that is there but cannot be read is named with the true reason;
// the edits come back on the copy when the journal holds one, and otherwise
// the journal stays; nothing asks about a document nobody typed in. A FIFO
// is never read or waited on.
void JournalRestoreTest::fileCannotBeRead()
{
    QFETCH(QString, what);
    QFETCH(bool, copy);
    QFETCH(QString, reason);
    const QString name = m_dir->filePath(QStringLiteral("gone.txt"));
    writeAll(name, "text\n");
    QString left;
    {
        Document doc;
        DocumentFile::load(doc, name);
        doc.setFileName(name);
        DocumentJournal journal(doc, m_folder);
        doc.replace(0, 0, QStringLiteral("my "));
        left = crashed(m_folder, journal);
    }
    if (!copy) {
        // The journal as it would be without a copy of the file.
        EditJournal::Contents c = EditJournal::parse(readAll(left));
        QVERIFY(c.hasFileCopy());
        writeAll(left, EditJournal::encodeStart(c.start) + EditJournal::encodeEdit(0, 0, QStringLiteral("my ")));
    }
    QVERIFY(QFile::remove(name));
    if (what == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(name));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);

    const std::unique_ptr<TForm1> form = restoreInWindow(left);
    RichEdit *edit = Seam::Memo1(*form);
    if (copy) {
        QCOMPARE(m_prompts.errors, QStringList());
        QCOMPARE(edit->model().text(), QStringLiteral("my text\n"));
        QCOMPARE(Seam::StatusBar1(*form)->currentMessage(), Texts::RestoredFileUnreadableCopy.arg(name, reason));
        QVERIFY(!QFile::exists(left));
    } else {
        QCOMPARE(m_prompts.errors, QStringList{Texts::RestoredFileUnreadable.arg(name, reason)});
        QCOMPARE(edit->model().text(), QString());
        QVERIFY(!edit->modified());
        QVERIFY(QFile::exists(left));
    }
    // Closing asks about a restored document only.
    m_prompts.confirmAnswers = {Prompts::Answer::No};
    form->close();
    QCOMPARE(m_prompts.questions.size(), copy ? 1 : 0);
}

void JournalRestoreTest::replayFails_data()
{
    QTest::addColumn<bool>("fileThere");
    QTest::addRow("on the copy") << false;
    QTest::addRow("on the file") << true;
}

// The edits do not fit the text they are to be made on (it reads to
// another length than the journal says): nothing is restored half, the
// journal stays, and the user is told.
void JournalRestoreTest::replayFails()
{
    QFETCH(bool, fileThere);
    const QString name = m_dir->filePath(QStringLiteral("short.txt"));
    writeAll(name, "abc");
    EditJournal::Start start;
    start.kind = EditJournal::Kind::OverFile;
    start.fileName = name;
    start.stamp = DiskFile::Stamp::of(name);
    start.length = 4; // the text was one character longer, as read then
    QVERIFY(QDir().mkpath(m_folder));
    const QString left = QDir(m_folder).filePath(QStringLiteral("misfit.qjournal"));
    QByteArray copyRecord;
    {
        // A journal with a copy: made by a journal of ours, its start swapped.
        Document doc;
        DocumentFile::load(doc, name);
        doc.setFileName(name);
        DocumentJournal journal(doc, m_folder);
        doc.replace(3, 0, QStringLiteral("d"));
        const QString own = crashed(m_folder, journal);
        const EditJournal::Contents c = EditJournal::parse(readAll(own));
        QVERIFY(c.hasFileCopy());
        start.stamp = c.start.stamp;
        start.format = c.start.format;
        const QByteArray bytes = readAll(own);
        const qsizetype startEnd = EditJournal::encodeStart(c.start).size();
        // The copy record follows the start and the edit; keep everything after the start.
        writeAll(left, EditJournal::encodeStart(start) + bytes.mid(startEnd));
        QVERIFY(QFile::remove(own));
    }
    if (!fileThere)
        QVERIFY(QFile::remove(name));
    const std::unique_ptr<TForm1> form = restoreInWindow(left);
    QCOMPARE(m_prompts.errors, QStringList{Texts::RestoreReplayFailed.arg(name)});
    QCOMPARE(Seam::Memo1(*form)->model().text(), QString());
    QVERIFY(!Seam::Memo1(*form)->modified());
    QCOMPARE(Seam::FileName(*form), Texts::UntitledName);
    QCOMPARE(m_prompts.questions, QStringList());
    QVERIFY(QFile::exists(left));
}

// A crafted name is shown on one line, its control characters escaped; a
// relative one is refused, never taken as the document's name.
void JournalRestoreTest::craftedNames()
{
    const QString name = QStringLiteral("/nonexistent-folder/a\nНе восстановить \"b\": c.txt");
    EditJournal::Start start;
    start.kind = EditJournal::Kind::OverFile;
    start.fileName = name;
    start.length = 3;
    QVERIFY(QDir().mkpath(m_folder));
    const QString left = QDir(m_folder).filePath(QStringLiteral("crafted.qjournal"));
    writeAll(left, EditJournal::encodeStart(start));
    {
        const std::unique_ptr<TForm1> form = restoreInWindow(left);
        QCOMPARE(m_prompts.errors.size(), 1);
        QVERIFY2(!m_prompts.errors.first().contains(QLatin1Char('\n')), qPrintable(m_prompts.errors.first()));
        QVERIFY(m_prompts.errors.first().contains(QStringLiteral("/nonexistent-folder/a\\nНе восстановить")));
    }
    m_prompts = ScriptedPrompts();
    start.fileName = QStringLiteral("../../x");
    writeAll(left, EditJournal::encodeStart(start));
    {
        const std::unique_ptr<TForm1> form = restoreInWindow(left);
        QCOMPARE(m_prompts.errors, QStringList{Texts::RestoreSkipped.arg(QStringLiteral("crafted.qjournal"),
                                                                         Texts::JournalBadName)});
        QCOMPARE(Seam::FileName(*form), Texts::UntitledName);
    }
}

// A restored text too large to be kept whole in the window's journal keeps
// the journal it came from until it is saved, and says so; edits after it
// never start a journal over another text.
void JournalRestoreTest::tooLargeToKeepWhole()
{
    const QString base(EditJournal::WholeTextLimit, QLatin1Char('a'));
    EditJournal::Start start;
    start.kind = EditJournal::Kind::OverText;
    start.fileName = Texts::UntitledName;
    start.length = base.size();
    start.base = QByteArray(reinterpret_cast<const char *>(base.utf16()), base.size() * 2);
    QVERIFY(QDir().mkpath(m_folder));
    const QString left = QDir(m_folder).filePath(QStringLiteral("large.qjournal"));
    writeAll(left, EditJournal::encodeStart(start) + EditJournal::encodeEdit(3, 0, QStringLiteral("bb")));
    const std::unique_ptr<TForm1> form = restoreInWindow(left);
    QCOMPARE(m_prompts.errors, QStringList());
    Document &doc = Seam::Memo1(*form)->model();
    QCOMPARE(doc.length(), EditJournal::WholeTextLimit + 2);
    QVERIFY(Seam::StatusBar1(*form)->currentMessage().contains(Texts::RestoredNotJournaled));
    QVERIFY(QFile::exists(left));
    doc.replace(0, 0, QStringLiteral("c"));
    QCOMPARE(journalsIn(m_folder), QStringList{left});
    // Saved: the old journal goes.
    const QString saved = m_dir->filePath(QStringLiteral("large.txt"));
    m_prompts.saveNames = {saved};
    form->save1Click();
    QVERIFY(QFile::exists(saved));
    QVERIFY(journalsIn(m_folder).isEmpty());
}

// A rich text's snapshot that does not read as RTF restores nothing and
// keeps its journal.
void JournalRestoreTest::richSnapshotUnreadable()
{
    EditJournal::Start start;
    start.kind = EditJournal::Kind::RichSnapshot;
    start.fileName = m_dir->filePath(QStringLiteral("rich.rtf"));
    start.base = "not rich text at all";
    start.length = 3;
    QVERIFY(QDir().mkpath(m_folder));
    const QString left = QDir(m_folder).filePath(QStringLiteral("rich.qjournal"));
    writeAll(left, EditJournal::encodeStart(start));
    const std::unique_ptr<TForm1> form = restoreInWindow(left);
    QCOMPARE(m_prompts.errors, QStringList{Texts::RestoreReplayFailed.arg(start.fileName)});
    QCOMPARE(Seam::Memo1(*form)->model().text(), QString());
    QVERIFY(!Seam::Memo1(*form)->modified());
    QCOMPARE(Seam::FileName(*form), Texts::UntitledName);
    QVERIFY(QFile::exists(left));
}

// A journal folder that takes no new file (made immutable; root ignores its
// mode): the keys typed into the window are its text at once, and the status
// bar tells, once the journal could not be made, that none is kept and why.
void JournalRestoreTest::folderRefusesTheJournal()
{
    QString reason;
    const int folderFd = SafeSave::openPrivateFolder(m_folder, &reason);
    QVERIFY2(folderFd >= 0, qPrintable(reason));
    ::close(folderFd);
    const auto chattr = [this](const char *flag) {
        return QProcess::execute(QStringLiteral("chattr"), {QLatin1String(flag), m_folder}) == 0;
    };
    if (!chattr("+i"))
        QSKIP("chattr cannot make folders immutable here");
    const auto mutable_ = qScopeGuard([&] { chattr("-i"); });

    Environment env;
    env.settingsFolder = m_dir->path();
    env.arguments = {QStringLiteral("quendal")};
    env.prompts = &m_prompts;
    env.copyFolder = m_dir->filePath(QStringLiteral("copies"));
    env.journalFolder = m_folder;
    TForm1 form(env);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    RichEdit *edit = Seam::Memo1(form);
    QTest::keyClicks(edit->view(), QStringLiteral("abc"));
    QCOMPARE(edit->model().text(), QStringLiteral("abc"));
    QVERIFY(edit->modified());
    QTRY_COMPARE(Seam::StatusBar1(form)->currentMessage(),
                 Texts::JournalUnavailable.arg(QString::fromLocal8Bit(std::strerror(EPERM))));
    QTest::keyClicks(edit->view(), QStringLiteral("de"));
    QCOMPARE(edit->model().text(), QStringLiteral("abcde"));
    QCOMPARE(m_prompts.errors, QStringList());
    QVERIFY(QDir(m_folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

QTEST_MAIN(JournalRestoreTest)
#include "tst_journalrestore.moc"
