// Very long lines: a line of any length is one line. Files come back byte for
// byte, edits deep inside a long line change exactly the text they should,
// search and copy see one line, without word wrap the line is one screen
// line, and the caret panel agrees with the screen lines.

#include "TestSupport.h"
#include "document/model/DocumentFile.h"
#include "document/model/Document.h"
#include "editing/RichEdit.h"
#include "editing/TextSearch.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>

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

// A place deep inside a long line, where an editor that held the line in
// parts would have joined two of them.
constexpr int Join = 1024;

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
        QTest::addRow("4,097 characters") << QByteArray(4097, 'z');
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
        const QString copy = dir.filePath(QStringLiteral("copy.txt"));
        DocumentFile::save(edit.model(), copy, prompts);
        QCOMPARE(TestFiles::read(copy), bytes);
        QVERIFY(prompts.questions.isEmpty());
    }

    // Typing, Enter, Backspace and Delete deep inside a long line, and undo
    // and redo of each, change the text exactly as in a short one.
    void editsInsideALongLine_data()
    {
        QTest::addColumn<QString>("keys");           // one letter per key, see below
        QTest::addColumn<int>("offset");             // caret relative to the join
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
    void editsInsideALongLine()
    {
        QFETCH(QString, keys);
        QFETCH(int, offset);
        QFETCH(QString, expectedAround);
        // A line of repeating "defghabc" in which Join falls between a "c"
        // and a "d".
        QString line;
        while (line.size() < 8192)
            line += QStringLiteral("defghabc");
        RichEdit e;
        e.resize(500, 300);
        e.show();
        e.setPlainText(line);
        const int join = Join;
        QCOMPARE(e.text().mid(join - 3, 6), QStringLiteral("abcdef"));
        e.setCaret(join + offset, join + offset);
        for (const QChar k : keys) {
            switch (k.unicode()) {
            case 'B':
                key(e, Qt::Key_Backspace);
                break;
            case 'D':
                key(e, Qt::Key_Delete);
                break;
            case 'E':
                key(e, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
                break;
            case 'L':
                key(e, Qt::Key_Left);
                break;
            case 'R':
                key(e, Qt::Key_Right);
                break;
            default:
                key(e, Qt::Key_Q, Qt::NoModifier, QString(k));
                break;
            }
        }
        const QString after = e.text();
        QCOMPARE(after.size() - line.size(), expectedAround.size() - 6);
        QCOMPARE(after.mid(join - 3, expectedAround.size()), expectedAround);
        QCOMPARE(after.left(join - 3), line.left(join - 3));
        QCOMPARE(after.mid(join - 3 + expectedAround.size()), line.mid(join + 3));
        QVERIFY(e.modified());
        // Undo brings back the line; redo the edit.
        while (e.model().canUndo())
            e.undo();
        QCOMPARE(e.text(), line);
        for (int i = 0; i < 20 && e.text() != after; ++i)
            e.redo();
        QCOMPARE(e.text(), after);
    }

    // Pasted and programmatic text with line breaks starts real lines deep
    // inside a long line.
    void insertedTextKeepsItsLines()
    {
        RichEdit e;
        const QString line(20000, QLatin1Char('x'));
        e.setPlainText(line);
        const int join = Join;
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
        e.undo();
        e.undo();
        QCOMPARE(e.text(), line);
    }

    void selectionAndCopySpanALongLine()
    {
        RichEdit e;
        QString line;
        for (int i = 0; line.size() < 30000; ++i)
            line += QString::number(i) + QLatin1Char(',');
        e.setPlainText(QStringLiteral("head\n") + line + QStringLiteral("\ntail"));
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

    void searchFindsTextInALongLine()
    {
        RichEdit e;
        QString line(8192, QLatin1Char('.'));
        e.setPlainText(line);
        const int join = Join;
        e.setCaret(join - 2, join + 2);
        e.setSelText(QStringLiteral("NEEDLE"));
        const QString text = e.text();
        // The program's own search reads the line in text positions.
        TextSearch::Options down;
        down.down = true;
        const std::unique_ptr<TextSearch::Reader> reader = TextSearch::documentReader(e.model());
        QCOMPARE(reader->length(), int(text.size()));
        std::optional<TextSearch::Match> match = TextSearch::find(*reader, QStringLiteral("needle"), 0, down);
        QVERIFY(match.has_value());
        QCOMPARE(match->start, join - 2);
        down.matchCase = true;
        QVERIFY(!TextSearch::find(*reader, QStringLiteral("needle"), 0, down));
        QVERIFY(!TextSearch::find(*reader, QStringLiteral("NEEDLE"), join, down));
        TextSearch::Options up = down;
        up.down = false;
        match = TextSearch::find(*reader, QStringLiteral("NEEDLE"), int(text.size()), up);
        QVERIFY(match.has_value());
        QCOMPARE(match->start, join - 2);
        QCOMPARE(e.model().text(0, e.model().length()), text);
    }

    // The caret panel's line and column follow the screen lines: without
    // word wrap a line of any length is one screen line; with it, a long
    // line of words breaks only after blanks.
    void caretPlaceFollowsTheScreenLines_data()
    {
        QTest::addColumn<bool>("wrap");
        QTest::addRow("word wrap on") << true;
        QTest::addRow("word wrap off") << false;
    }
    void caretPlaceFollowsTheScreenLines()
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
        const int longEnd = int(text.lastIndexOf(QLatin1Char('\n')));
        int lastLine = -1;
        int lastStart = -1;
        for (int pos = 0; pos <= int(text.size()); pos += pos < 20 ? 1 : 97) {
            e.setCaret(pos, pos);
            std::optional<RichEdit::CaretPlace> place;
            QTRY_VERIFY((place = e.caretPlace()).has_value());
            const int start = pos - place->column;
            QVERIFY(start >= 0 && start <= pos);
            if (!wrap) {
                const int lineStart = pos <= 5 ? 0 : pos <= longEnd ? 6 : longEnd + 1;
                QCOMPARE(place->line, pos <= 5 ? 0 : pos <= longEnd ? 1 : 2);
                QCOMPARE(start, lineStart);
            } else {
                // A screen line starts at a line's start or after a blank.
                QVERIFY2(start == 0 || text.at(start - 1) == QLatin1Char(' ')
                             || text.at(start - 1) == QLatin1Char('\n'),
                         qPrintable(QString::number(start)));
                QVERIFY(place->line >= lastLine);
                if (place->line == lastLine)
                    QCOMPARE(start, lastStart);
            }
            lastLine = place->line;
            lastStart = start;
        }
        // With word wrap the long line took many screen lines.
        QCOMPARE(lastLine > 20, wrap);
    }
};

QTEST_MAIN(TestLongLines)
#include "tst_longlines.moc"
