// A rich text's journal snapshot, made from kept paragraph parts: after any
// edit it reads back as the document does; the journal holds it; nothing is
// gathered while no journal can be made; a snapshot under way when the
// journal goes leaves nothing behind.

#include "document/model/Document.h"
#include "document/model/DocumentFile.h"
#include "document/model/DocumentJournal.h"
#include "document/journal/EditJournal.h"
#include "document/journal/RichSnapshot.h"
#include "document/rtf/Rtf.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QThreadPool>

#include <functional>

using Edit = std::function<void(QTextDocument &)>;
// Lets a test row carry its list of edits through QVariant, which is how addColumn and QFETCH hand
// data over.
Q_DECLARE_METATYPE(QList<Edit>)

namespace {

// What a reader sees of a document: each paragraph's alignment and each
// run's text with its font and colours.
QStringList seen(const QTextDocument &doc)
{
    // Every valid block gives its paragraph line, so empty paragraphs count too. One with no text
    // adds no run lines.
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        out << QStringLiteral("paragraph %1").arg(int(b.blockFormat().alignment()));
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            // Properties the run does not set itself come from the document's default font, so a
            // run that relies on the default and one that names the same font give the same line.
            const QFont font = f.font().resolve(doc.defaultFont());
            out << QStringLiteral("  [%1] %2 %3 w%4 i%5 u%6 fg%7 bg%8")
                       .arg(it.fragment().text(), font.family())
                       .arg(font.pointSizeF())
                       .arg(font.weight())
                       .arg(font.italic())
                       .arg(f.fontUnderline())
                       .arg(f.foreground().color().name(), f.background().color().name());
        }
    }
    return out;
}

// Turns RTF into comparable lines. Tests pass both sides through here, so two byte streams that
// differ in layout still match when a reader would see the same text.
QStringList readBack(const QByteArray &rtf)
{
    QTextDocument doc;
    // Lines from seen() start with "paragraph" or two spaces, so this marker cannot be mistaken
    // for the content of a document that was read.
    if (!Rtf::read(rtf, doc))
        return {QStringLiteral("not read")};
    return seen(doc);
}

// The anchor stays at position and the moving end goes anchorMove characters on: at(doc, 20, 1)
// selects the one character from 20 to 21. With 0 there is no selection, so inserting through the
// cursor replaces nothing.
QTextCursor at(QTextDocument &doc, int position, int anchorMove = 0)
{
    QTextCursor c(&doc);
    c.setPosition(position);
    if (anchorMove)
        c.setPosition(position + anchorMove, QTextCursor::KeepAnchor);
    return c;
}

const QByteArray Sample = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}"
                          "{\\colortbl ;\\red200\\green0\\blue0;}"
                          "\\pard\\f0\\fs24 first {\\b bold} paragraph\\par"
                          "\\pard\\qc\\cf1 centred red\\par"
                          "\\pard\\f1 mono \\u1090\\'f2\\u1077\\'e5\\u1082\\'ea\\u1089\\'f1\\u1090\\'f2\\par"
                          "\\pard last\\par}";

} // namespace

class RichSnapshotTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void partsReadBackAsTheDocument_data();
    void partsReadBackAsTheDocument();
    void journalHoldsTheTextAsTyped();
    void nothingGatheredWhileNoJournalCanBeMade();
    void journalGoneWhileASnapshotIsWritten();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only a path here: init() does not make the folder, so making it is left to the journal.
    QString m_folder;

    QString writeSample()
    {
        const QString name = m_dir->filePath(QStringLiteral("sample.rtf"));
        // The file is flushed and closed when f goes out of scope, so a caller that loads the
        // returned name finds the whole sample.
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(Sample);
        return name;
    }
    QStringList journals() const
    {
        // Hidden and system files are listed too, so a leftover of either sort also counts. A
        // folder that was never made gives an empty list.
        return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

// Qt Test runs this before each test function and each data row, so no row sees files of another.
// Replacing m_dir deletes the previous temporary folder.
void RichSnapshotTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_folder = m_dir->filePath(QStringLiteral("state/Quendal"));
}

void RichSnapshotTest::partsReadBackAsTheDocument_data()
{
    QTest::addColumn<QList<Edit>>("edits");
    // The helpers capture by value because the edits run later, when this function has returned.
    // Positions are taken in the text as the earlier edits of the row left it.
    auto type = [](int position, const QString &text) {
        return Edit([=](QTextDocument &d) { at(d, position).insertText(text); });
    };
    auto remove = [](int position, int count) {
        return Edit([=](QTextDocument &d) { at(d, position, count).removeSelectedText(); });
    };
    auto enter = [](int position) { return Edit([=](QTextDocument &d) { at(d, position).insertBlock(); }); };
    auto bold = [](int position, int count) {
        return Edit([=](QTextDocument &d) {
            QTextCharFormat f;
            f.setFontWeight(QFont::Bold);
            at(d, position, count).mergeCharFormat(f);
        });
    };
    const Edit undo = [](QTextDocument &d) { d.undo(); };
    const Edit redo = [](QTextDocument &d) { d.redo(); };

    QTest::addRow("typing in a paragraph") << QList<Edit>{type(6, QStringLiteral("x")), type(7, QStringLiteral("yz"))};
    QTest::addRow("typing at the end") << QList<Edit>{[](QTextDocument &d) {
        QTextCursor c(&d);
        c.movePosition(QTextCursor::End);
        c.insertText(QStringLiteral(" конец"));
    }};
    // "first " is six characters, so the first Enter splits before "bold". The "a" at 6 then lands
    // at the end of the first half, and Enter at 0 puts an empty paragraph in front.
    QTest::addRow("Enter splits a paragraph") << QList<Edit>{enter(6), type(6, QStringLiteral("a")), enter(0)};
    // Removing character 20, the separator, joins the first two paragraphs into 31 characters.
    // Removing 30 of them leaves "d", and the last edit takes one letter out of the paragraph
    // after it.
    QTest::addRow("Delete joins paragraphs") << QList<Edit>{remove(20, 1), remove(0, 30), remove(3, 1)};
    // Positions 2 to 32 run from inside the first paragraph to the end of the second, so one
    // change touches both.
    QTest::addRow("bold across paragraphs") << QList<Edit>{bold(2, 30)};
    // Neither this colour nor this font is in the sample's tables. Paragraphs left alone must
    // still show their own after the new ones come in.
    QTest::addRow("a new colour and font") << QList<Edit>{[](QTextDocument &d) {
        QTextCharFormat f;
        f.setForeground(QColor(0, 0, 210));
        f.setFontFamilies({QStringLiteral("Times New Roman")});
        f.setFontItalic(true);
        at(d, 3, 4).mergeCharFormat(f);
    }};
    QTest::addRow("alignment") << QList<Edit>{[](QTextDocument &d) {
        QTextBlockFormat f;
        f.setAlignment(Qt::AlignRight);
        at(d, 2).mergeBlockFormat(f);
    }};
    // Undo and redo change the text through the document and not through a cursor, and may touch
    // several paragraphs at once; the kept parts must follow that as well.
    QTest::addRow("undo and redo") << QList<Edit>{type(3, QStringLiteral("abc")), enter(4), bold(0, 10), undo, undo,
                                                  redo, undo, undo};
    // A new first item changes the numbers of the items below it though their text is not edited.
    // "new first" is nine characters, so removing ten also takes the separator and joins the new
    // item to the next.
    QTest::addRow("a list renumbered") << QList<Edit>{[](QTextDocument &d) {
        QTextCursor c = at(d, 0);
        QTextList *list = c.createList(QTextListFormat::ListDecimal);
        list->add(c.block().next());
        list->add(c.block().next().next());
    }, enter(0), type(0, QStringLiteral("new first")), remove(0, 10)};
    // The table's start takes position 6 and the first cell begins at 7, so the "q" typed at 8
    // falls inside "cell".
    QTest::addRow("a table typed in") << QList<Edit>{[](QTextDocument &d) {
        QTextCursor c = at(d, 6);
        c.insertTable(2, 2);
        c.insertText(QStringLiteral("cell"));
    }, type(8, QStringLiteral("q")), [](QTextDocument &d) {
        QTextCursor c(&d);
        c.movePosition(QTextCursor::End);
        c.insertText(QStringLiteral(" after"));
    }};
    QTest::addRow("default font changed") << QList<Edit>{[](QTextDocument &d) {
        d.setDefaultFont(QFont(QStringLiteral("Courier New"), 15));
    }, type(2, QStringLiteral("m"))};
    // Plain text sets no font of its own, so a new default changes how each paragraph looks with
    // no edit to its characters.
    QTest::addRow("default font of unformatted text changed") << QList<Edit>{[](QTextDocument &d) {
        d.setPlainText(QStringLiteral("plain one\nplain two"));
    }, [](QTextDocument &d) { d.setDefaultFont(QFont(QStringLiteral("Courier New"), 15)); }, type(2, QStringLiteral("m"))};
    // Position 4 is the start of "two", so Enter there leaves an empty paragraph before it.
    QTest::addRow("whole text replaced") << QList<Edit>{[](QTextDocument &d) {
        d.setPlainText(QStringLiteral("one\ntwo\nthree"));
    }, enter(4), type(0, QStringLiteral("zero "))};
}

void RichSnapshotTest::partsReadBackAsTheDocument()
{
    QFETCH(QList<Edit>, edits);
    // Read as the loader reads a file.
    Document doc;
    DocumentFile::load(doc, writeSample());
    QVERIFY(doc.isRich());
    QTextDocument &text = doc.textDocument();
    // One snapshot lives through all the edits. Made anew for each step, it would have no kept
    // parts to go stale and the test would prove nothing.
    RichSnapshot snapshot(text);
    QCOMPARE(readBack(snapshot.rtfNow()), readBack(Rtf::write(text)));
    // After each edit, the kept parts and those written again give the text
    // as a whole new writing of it does.
    int step = 0;
    for (const Edit &edit : edits) {
        edit(text);
        ++step;
        const QStringList expected = readBack(Rtf::write(text));
        const QStringList got = readBack(snapshot.rtfNow());
        // QCOMPARE names just the first difference between lists, so both are printed whole.
        if (got != expected)
            qWarning().noquote() << "step" << step << "\nexpected:\n" << expected.join(u'\n') << "\ngot:\n"
                                 << got.join(u'\n');
        QCOMPARE(got, expected);
    }
}

void RichSnapshotTest::journalHoldsTheTextAsTyped()
{
    Document doc;
    const QString name = writeSample();
    DocumentFile::load(doc, name);
    doc.setFileName(name);
    DocumentJournal journal(doc, m_folder);
    QTextDocument &text = doc.textDocument();

    QStringList previous;
    for (int round = 0; round < 2; ++round) {
        at(text, 6).insertText(round ? QStringLiteral("второй ") : QStringLiteral("first "));
        at(text, 2).insertBlock();
        doc.setModified(true);
        // Nothing edits the text between here and the checks below, so this stays the right answer
        // however late the snapshot comes.
        const QStringList expected = readBack(Rtf::write(text));
        // The snapshot comes a few seconds after the change, and takes the
        // text as it is then.
        QTRY_VERIFY_WITH_TIMEOUT(!journal.path().isEmpty()
                                     && readBack(EditJournal::parse(TestFiles::read(journal.path())).start.base)
                                         == expected,
                                 DocumentJournal::SnapshotDelayMs + 10000);
        const EditJournal::Contents contents = EditJournal::parse(TestFiles::read(journal.path()));
        QCOMPARE(contents.start.kind, EditJournal::Kind::RichSnapshot);
        QCOMPARE(contents.start.fileName, QFileInfo(name).absoluteFilePath());
        QCOMPARE(contents.start.length, doc.length());
        QVERIFY(!contents.damaged);
        // Were both rounds to give the same text, the wait above would pass at once on the
        // snapshot of the first round.
        QVERIFY(expected != previous);
        previous = expected;
        // One journal, no drafts beside it.
        QCOMPARE(journals().size(), 1);
    }
}

void RichSnapshotTest::nothingGatheredWhileNoJournalCanBeMade()
{
    // The folder cannot be made: a file holds its parent's name.
    QFile blocker(m_dir->filePath(QStringLiteral("state")));
    // Opening for writing creates the file, and it stays after close. With "state" a plain file,
    // "state/Quendal" cannot become a folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Document doc;
    DocumentFile::load(doc, writeSample());
    DocumentJournal journal(doc, m_folder);
    QSignalSpy failed(&journal, &DocumentJournal::failed);
    QTextDocument &text = doc.textDocument();
    // Two changes, each given time to reach its snapshot, show that a repeated failure is not
    // reported again.
    for (int round = 0; round < 2; ++round) {
        at(text, 3).insertText(QStringLiteral("x"));
        doc.setModified(true);
        QTest::qWait(DocumentJournal::SnapshotDelayMs + 500);
    }
    QCOMPARE(failed.size(), 1); // said once
    QVERIFY(!failed.first().first().toString().isEmpty());
    QVERIFY(journal.path().isEmpty());
    // No paragraph was written for a snapshot that could not be kept.
    for (QTextBlock b = text.begin(); b.isValid(); b = b.next())
        QVERIFY2(!b.userData(), qPrintable(b.text()));

    // Once the folder can be made, the next change is journaled.
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("state"))));
    // Shows too that the earlier failures do not stop later tries for good.
    at(text, 3).insertText(QStringLiteral("y"));
    QTRY_VERIFY_WITH_TIMEOUT(!journal.path().isEmpty(), DocumentJournal::SnapshotDelayMs + 10000);
    QCOMPARE(readBack(EditJournal::parse(TestFiles::read(journal.path())).start.base), readBack(Rtf::write(text)));
}

void RichSnapshotTest::journalGoneWhileASnapshotIsWritten()
{
    // A text large enough that its snapshot takes several steps and a while
    // on the worker.
    QTextDocument *rich = Document::newTextDocument();
    {
        QTextCursor c(rich);
        QTextCharFormat boldFormat;
        boldFormat.setFontWeight(QFont::Bold);
        for (int i = 0; i < 20000; ++i) {
            c.insertText(QStringLiteral("paragraph %1 with some words, ").arg(i));
            c.insertText(QStringLiteral("bold ones"), boldFormat);
            // The empty format ends the bold. Without it the text would take the format before the
            // cursor, and so would the start of the next paragraph.
            c.insertText(QStringLiteral(" and more.\n"), QTextCharFormat());
        }
    }
    Document doc;
    // The test goes on editing through rich, which relies on the document keeping this very object
    // and not a copy.
    doc.adopt(rich);
    {
        // Declared in an inner block so that the journal is destroyed while the document and its
        // text live on.
        DocumentJournal journal(doc, m_folder);
        at(*rich, 5).insertText(QStringLiteral("x"));
        doc.setModified(true);
        // The moment the snapshot starts, the text is settled (saved): the
        // snapshot under way must not bring the journal back.
        QTest::qWait(DocumentJournal::SnapshotDelayMs + 20);
        doc.markSettled();
        QVERIFY(journal.path().isEmpty());
        // First the worker ends, then the event loop runs to deliver what it may have posted back.
        // Checking before both would pass even if a late result were to bring the journal back.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        QVERIFY(journal.path().isEmpty());
        QCOMPARE(journals(), QStringList());

        // Again, and this time the journal object goes (the program ends)
        // while the worker writes.
        at(*rich, 5).insertText(QStringLiteral("y"));
        doc.setModified(true);
        // Watches the folder and not journal.path(), so the block is left as soon as any file
        // shows up there, finished or not.
        QTRY_VERIFY_WITH_TIMEOUT(!journals().isEmpty(), DocumentJournal::SnapshotDelayMs + 10000);
    }
    // The worker may outlast the journal object, so the folder is looked at only once its work and
    // any events it posted are done.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    QCOMPARE(journals(), QStringList());
}

// Supplies main() with an application object, which the fonts of the text documents and the event
// loop behind the waits need.
QTEST_MAIN(RichSnapshotTest)
#include "tst_richsnapshot.moc"
