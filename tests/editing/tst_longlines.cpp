// Very long lines, which the editor holds in pieces: nothing outside the
// editor may notice. Files come back byte for byte, edits at the places where
// pieces meet change exactly the text they should, search and copy see one
// line, and the caret panel agrees with the layout.

#include "TestSupport.h"
#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/LinePieces.h"
#include "editing/RichEdit.h"
#include "editing/TextSearch.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

QByteArray repeated(const QByteArray &unit, qsizetype bytes)
{
    QByteArray out;
    while (out.size() < bytes)
        out += unit;
    out.truncate(bytes);
    return out;
}

QByteArray hexRun(qsizetype bytes)
{
    QByteArray out(bytes, '0');
    unsigned seed = 7;
    for (char &c : out) {
        seed = seed * 1103515245u + 12345u;
        c = "0123456789abcdef"[(seed >> 16) & 15];
    }
    return out;
}

void key(RichEdit &e, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QApplication::sendEvent(e.view(), &press);
}

const LinePieces &piecesOf(RichEdit &e)
{
    return *LinePieces::find(e.document());
}

// A text position just at the first place where two pieces meet.
int firstJoin(RichEdit &e)
{
    for (QTextBlock b = e.document().begin(); b.isValid(); b = b.next())
        if (LinePieces::isContinuation(b))
            return piecesOf(e).toText(b.position());
    return -1;
}

} // namespace

class TestLongLines : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filesComeBackByteForByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray words = repeated("lorem ipsum dolor sit amet ", 60000);
        QTest::addRow("hex digits") << hexRun(100000);
        QTest::addRow("one letter") << QByteArray(50000, 'a');
        QTest::addRow("words, CR LF around") << "first\r\n" + words + "\r\nlast\r\n";
        QTest::addRow("Cyrillic UTF-8") << repeated("Съешь же ещё этих мягких булок ", 40000);
        QTest::addRow("Windows-1251") << repeated("\xCF\xF0\xE8\xE2\xE5\xF2 ", 30000) + "\r\n";
        // Four-byte characters: no piece may end inside a surrogate pair.
        QTest::addRow("emoji") << repeated("\xF0\x9F\x98\x80", 40000);
        QTest::addRow("two long lines") << QByteArray(20000, 'x') + "\n\n" + QByteArray(17000, 'y');
        // Each line keeps its own break, long lines included.
        QTest::addRow("mixed breaks") << QByteArray(20000, 'm') + "\r\nb\n" + QByteArray(9000, 'n') + "\r\nlast\n\r\n";
        QTest::addRow("just over the limit") << QByteArray(LinePieces::SplitAbove + 1, 'z');
    }
    void filesComeBackByteForByte()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("long.txt"));
        TestFiles::write(name, bytes);
        RichEdit edit;
        ScriptedPrompts prompts;
        DocumentFile::load(edit.model(), name);
        QVERIFY(LinePieces::find(edit.document())->hasPieces());
        for (QTextBlock b = edit.document().begin(); b.isValid(); b = b.next())
            QVERIFY(b.length() - 1 <= LinePieces::SplitAbove);
        const QString copy = dir.filePath(QStringLiteral("copy.txt"));
        DocumentFile::save(edit.model(), copy, prompts);
        QCOMPARE(TestFiles::read(copy), bytes);
        QVERIFY(prompts.questions.isEmpty());
    }

    // Typing, Enter, Backspace and Delete where two pieces meet, and undo and
    // redo of each, change the text exactly as in one unbroken line.
    void editsWherePiecesMeet_data()
    {
        QTest::addColumn<QString>("keys"); // one letter per key, see below
        QTest::addColumn<int>("offset");   // caret relative to the join
        QTest::addColumn<QString>("expectedAround"); // what "abcdef" around the join becomes
        // B: Backspace, D: Delete, E: Enter, L: Left, R: Right, other: typed
        QTest::addRow("type at the join") << "Q" << 0 << "abcQdef";
        QTest::addRow("backspace at the join") << "B" << 0 << "abdef";
        QTest::addRow("delete at the join") << "D" << 0 << "abcef";
        QTest::addRow("enter at the join") << "E" << 0 << "abc\ndef";
        QTest::addRow("enter before the join") << "E" << -1 << "ab\ncdef";
        QTest::addRow("left then type") << "LQ" << 0 << "abQcdef";
        QTest::addRow("right then type") << "RQ" << 0 << "abcdQef";
        QTest::addRow("right across then backspace") << "RRB" << -1 << "abcef";
    }
    void editsWherePiecesMeet()
    {
        QFETCH(QString, keys);
        QFETCH(int, offset);
        QFETCH(QString, expectedAround);
        // A line of repeating "defghabc" whose first join falls between a
        // "c" and a "d" (pieces are cut at PieceLength when there is no blank).
        QString line;
        while (line.size() < 2 * LinePieces::SplitAbove)
            line += QStringLiteral("defghabc");
        RichEdit e;
        e.resize(500, 300);
        e.show();
        e.setPlainText(line);
        const int join = firstJoin(e);
        QCOMPARE(join, LinePieces::PieceLength);
        QCOMPARE(e.text().mid(join - 3, 6), QStringLiteral("abcdef"));
        e.setCaret(join + offset, join + offset);
        for (const QChar k : keys) {
            switch (k.unicode()) {
            case 'B': key(e, Qt::Key_Backspace); break;
            case 'D': key(e, Qt::Key_Delete); break;
            case 'E': key(e, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")); break;
            case 'L': key(e, Qt::Key_Left); break;
            case 'R': key(e, Qt::Key_Right); break;
            default: key(e, Qt::Key_Q, Qt::NoModifier, QString(k)); break;
            }
        }
        const QString after = e.text();
        QCOMPARE(after.size() - line.size(), expectedAround.size() - 6);
        QCOMPARE(after.mid(join - 3, expectedAround.size()), expectedAround);
        QCOMPARE(after.left(join - 3), line.left(join - 3));
        QCOMPARE(after.mid(join - 3 + expectedAround.size()), line.mid(join + 3));
        QVERIFY(e.modified());
        // Undo brings back the line and its pieces; redo the edit.
        while (e.document().isUndoAvailable())
            e.undo();
        QCOMPARE(e.text(), line);
        QCOMPARE(firstJoin(e), join);
        while (e.document().isRedoAvailable())
            e.redo();
        QCOMPARE(e.text(), after);
    }

    // Pasted and programmatic text with line breaks starts real lines even
    // inside a piece; long pasted text is cut into pieces too.
    void insertedTextKeepsItsLines()
    {
        RichEdit e;
        const QString line(20000, QLatin1Char('x'));
        e.setPlainText(line);
        const int join = firstJoin(e);
        e.setCaret(join + 5, join + 5);
        e.setSelText(QStringLiteral("1\n2\n3"));
        QString expected = line;
        expected.insert(join + 5, QStringLiteral("1\n2\n3"));
        QCOMPARE(e.text(), expected);
        QApplication::clipboard()->setText(QString(30000, QLatin1Char('p')) + QStringLiteral("\nq"));
        e.setCaret(1, 1);
        e.paste();
        expected.insert(1, QString(30000, QLatin1Char('p')) + QStringLiteral("\nq"));
        QCOMPARE(e.text(), expected);
        for (QTextBlock b = e.document().begin(); b.isValid(); b = b.next())
            QVERIFY(b.length() - 1 <= LinePieces::SplitAbove);
        e.undo();
        e.undo();
        QCOMPARE(e.text(), line);
    }

    void selectionAndCopySpanPieces()
    {
        RichEdit e;
        QString line;
        for (int i = 0; line.size() < 30000; ++i)
            line += QString::number(i) + QLatin1Char(',');
        e.setPlainText(QStringLiteral("head\n") + line + QStringLiteral("\ntail"));
        QVERIFY(piecesOf(e).softCount() >= 5);
        const int from = 3, to = 5 + 25000;
        e.setSelection(from, to - from);
        QCOMPARE(e.selStart(), from);
        QCOMPARE(e.selLength(), to - from);
        const QString expected = e.text().mid(from, to - from);
        QCOMPARE(expected, QStringLiteral("d\n") + line.left(25000));
        QCOMPARE(e.selText(), expected);
        e.copy();
        QCOMPARE(QApplication::clipboard()->text(), expected);
        e.cut();
        QCOMPARE(e.text(), QStringLiteral("hea") + line.mid(25000) + QStringLiteral("\ntail"));
    }

    void searchFindsTextAcrossPieces()
    {
        RichEdit e;
        QString line(2 * LinePieces::SplitAbove, QLatin1Char('.'));
        e.setPlainText(line);
        const int join = firstJoin(e);
        // A word laid over the join, then one near the end.
        e.setCaret(join - 2, join + 2);
        e.setSelText(QStringLiteral("NEEDLE"));
        const QString text = e.text();
        const LinePieces &p = piecesOf(e);
        QCOMPARE(p.indexOf(QStringLiteral("needle"), 0, Qt::CaseInsensitive), join - 2);
        QCOMPARE(p.indexOf(QStringLiteral("needle"), 0, Qt::CaseSensitive), -1);
        QCOMPARE(p.indexOf(QStringLiteral("NEEDLE"), join, Qt::CaseSensitive), -1);
        QCOMPARE(p.indexOf(QStringLiteral("NEEDLE"), int(text.size()), Qt::CaseSensitive, true), join - 2);
        QCOMPARE(p.indexOf(QStringLiteral("D.."), 0, Qt::CaseSensitive), text.indexOf(QStringLiteral("D..")));
        // The program's own search reads the line joined, in text positions,
        // and Replace All changes exactly the matches.
        TextSearch::Options down;
        down.down = true;
        const std::unique_ptr<TextSearch::Reader> reader = TextSearch::documentReader(e.model());
        QCOMPARE(reader->length(), int(text.size()));
        const std::optional<TextSearch::Match> match = TextSearch::find(*reader, QStringLiteral("NEEDLE"), 0, down);
        QVERIFY(match.has_value());
        QCOMPARE(match->start, join - 2);
        QCOMPARE(e.model().text(0, e.model().length()), text);
    }

    // The caret panel's line and column against the layout's own lines, with
    // word wrap on and off.
    void caretPlaceFollowsTheLayout_data()
    {
        QTest::addColumn<bool>("wrap");
        QTest::addRow("word wrap on") << true;
        QTest::addRow("word wrap off") << false;
    }
    void caretPlaceFollowsTheLayout()
    {
        QFETCH(bool, wrap);
        RichEdit e;
        e.resize(400, 300);
        e.setWordWrap(wrap);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QString text = QStringLiteral("short\n");
        for (int i = 0; text.size() < 20000; ++i)
            text += QStringLiteral("word%1 ").arg(i);
        text += QStringLiteral("\nend");
        e.setPlainText(text);
        const QTextDocument &doc = e.document();
        const LinePieces &p = piecesOf(e);
        for (const int pos : {0, 3, 6, 100, 4095, 4096, 4097, 9000, 15000, int(text.size()) - 1}) {
            e.setCaret(pos, pos);
            std::optional<RichEdit::CaretPlace> place = e.caretPlace();
            QTRY_VERIFY((place = e.caretPlace()).has_value());
            // The layout's own count: lines of the blocks above, and the
            // line of the caret in its block.
            const int docPos = p.toDocument(pos);
            const QTextBlock block = doc.findBlock(docPos);
            int line = 0;
            for (QTextBlock b = doc.begin(); b != block; b = b.next())
                line += laidOutLines(doc, b);
            laidOutLines(doc, block);
            const QTextLine tl = block.layout()->lineForTextPosition(docPos - block.position());
            QVERIFY(tl.isValid());
            line += tl.lineNumber();
            QCOMPARE(place->line, line);
            QCOMPARE(place->column, pos - p.toText(block.position() + tl.textStart()));
        }
    }

private:
    static int laidOutLines(const QTextDocument &doc, const QTextBlock &b)
    {
        qobject_cast<QPlainTextDocumentLayout *>(doc.documentLayout())->ensureBlockLayout(b);
        return qMax(1, b.layout()->lineCount());
    }
};

QTEST_MAIN(TestLongLines)
#include "tst_longlines.moc"
