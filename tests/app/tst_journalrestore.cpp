// A journal left by a program that was killed, restored into a window: the
// text made again, modified, under its name, whatever became of its file
// meanwhile; the restored window keeps a journal of its own.

#include "TestSupport.h"
#include "app/MainFormTestAccess.h"
#include "app/StatusBar.h"
#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/DocumentJournal.h"
#include "document/EditJournal.h"
#include "document/Rtf.h"
#include "document/TextBuffer.h"
#include "editing/RichEdit.h"
#include "resources/Texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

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
    (void)QTest::qWaitFor([&] { return !QFile::exists(journal) || !m_prompts.errors.isEmpty(); });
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

QTEST_MAIN(JournalRestoreTest)
#include "tst_journalrestore.moc"
