// Display-line counting for the caret panel of a rich text: the counts kept per paragraph
// agree with the layout after edits, and measured short paragraphs agree
// with laid-out ones.

#include "editing/DisplayLines.h"

#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QPlainTextDocumentLayout>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// Lines counted straight from the layout, paragraph by paragraph.
qint64 layoutLinesBefore(const QTextDocument &doc, int blockNumber)
{
    // The cast holds for a QPlainTextEdit's document, whose layout is of this class; the plain
    // QTextDocument default is another class and would give null here.
    auto *layout = qobject_cast<QPlainTextDocumentLayout *>(doc.documentLayout());
    qint64 lines = 0;
    for (QTextBlock b = doc.begin(); b.isValid() && b.blockNumber() < blockNumber; b = b.next()) {
        // Blocks are laid out lazily, so without this call a paragraph not shown yet would report
        // no lines at all. The floor of 1 below keeps every paragraph counted, an empty one too.
        layout->ensureBlockLayout(b);
        lines += qMax(1, b.layout()->lineCount());
    }
    return lines;
}

// Draws from the caller's generator, so a fixed seed gives the same text on every run. Zero
// paragraphs give an empty string; otherwise there are paragraphs - 1 line breaks, as none of the
// words holds one.
QString randomText(QRandomGenerator &rng, int paragraphs)
{
    static const QStringList words = {"a", "word", "Слово", "longerword", "x", "i", "WWWW", "mmm", "—", "tab\there"};
    QStringList out;
    for (int p = 0; p < paragraphs; ++p) {
        QStringList line;
        // 0 to 39 words: an empty paragraph turns up now and then and still has to count as one
        // line.
        const int n = int(rng.bounded(40));
        for (int i = 0; i < n; ++i)
            line << words.at(int(rng.bounded(words.size())));
        out << line.join(QLatin1Char(' '));
    }
    return out.join(QLatin1Char('\n'));
}

// A plain-text view of Qt's, laid out as the counts assume.
class PlainEdit : public QPlainTextEdit {
public:
    PlainEdit()
    {
        // Breaks at word boundaries, and inside a word only when it is wider than the line.
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        QFont font(QStringLiteral("Tahoma"));
        font.setPointSize(12);
        setFont(font);
    }
    QWidget *view() { return this; }
};

} // namespace

// Each wrapped test sets linesBefore() against layoutLinesBefore() for the same paragraph of the
// same document, so the layout is the reference and no line count is written down.
class TestDisplayLines : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countsAgreeWithTheLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addRow("narrow") << 150;
        QTest::addRow("medium") << 400;
        QTest::addRow("wide") << 900;
    }
    void countsAgreeWithTheLayout()
    {
        QFETCH(int, width);
        PlainEdit edit;
        edit.resize(width, 300);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // Seeded with the width: each row has its own text, the same on every run.
        QRandomGenerator rng(width);
        edit.setPlainText(randomText(rng, 300));
        const QTextDocument &doc = *edit.document();
        // Read after the text is set, because a vertical scroll bar takes its width from the
        // viewport.
        const int viewportWidth = qobject_cast<QAbstractScrollArea *>(edit.view())->viewport()->width();

        DisplayLines measured(&doc);
        measured.reset(&doc, true);
        // The text has the viewport less the margin on both sides: with a margin of 4, a viewport
        // of 392 leaves 384 for a line.
        measured.setMeasure(doc.defaultFont(), viewportWidth - 2 * doc.documentMargin());
        // From nothing before the first paragraph (0 lines) to all but the last of the 300.
        for (int n : {0, 1, 17, 150, 299})
            QCOMPARE(*measured.linesBefore(doc.findBlockByNumber(n)), layoutLinesBefore(doc, n));
    }

    // Paragraphs of words and blanks are counted from the advances alone:
    // the counts agree with the layout at every width, for text that breaks
    // only at blanks and for text with other break opportunities.
    void countedParagraphsAgreeWithTheLayout_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addRow("log words") << QStringList{"lorem",      "ipsum",  "dolor,",     "sit",   "amet.",
                                                  "текст",      "строка", "2026-12-15", "ERROR", "id=42",
                                                  "\"quoted\"", "a_b",    "x:y"};
        QTest::addRow("long words") << QStringList{
            "consecteturadipiscing", "W", "iiiiiiiiiiiiiiii", "MMMMMMMMMMMM", "сохранить", "1.5", "-7"};
        // Here a line may also end inside a word, as after the hyphen of "well-known", so blanks
        // alone do not settle the breaks.
        QTest::addRow("other breaks") << QStringList{"well-known", "a/b", "(x)", "wow!yes", "a,1", "x", "—"};
    }
    void countedParagraphsAgreeWithTheLayout()
    {
        QFETCH(QStringList, words);
        QRandomGenerator rng(7);
        QStringList paragraphs;
        for (int p = 0; p < 200; ++p) {
            QStringList line;
            const int n = int(rng.bounded(60));
            for (int i = 0; i < n; ++i)
                line << words.at(int(rng.bounded(words.size())));
            // The upper bound is exclusive: one or two blanks, the same number throughout a
            // paragraph.
            paragraphs << line.join(QString(int(rng.bounded(1, 3)), QLatin1Char(' ')));
        }
        for (const int width : {120, 187, 233, 301, 400, 455, 517, 600, 760, 833, 1100, 1234}) {
            PlainEdit edit;
            edit.resize(width, 300);
            edit.show();
            QVERIFY(QTest::qWaitForWindowExposed(&edit));
            edit.setPlainText(paragraphs.join(QLatin1Char('\n')));
            const QTextDocument &doc = *edit.document();
            const int viewportWidth = qobject_cast<QAbstractScrollArea *>(edit.view())->viewport()->width();
            DisplayLines measured(&doc);
            measured.reset(&doc, true);
            measured.setMeasure(doc.defaultFont(), viewportWidth - 2 * doc.documentMargin());
            // Runs 1, 10, 19 and so on to 199, the last of the 200 paragraphs, so every number
            // names a valid block.
            for (int n = 1; n <= 200; n += 9)
                QCOMPARE(*measured.linesBefore(doc.findBlockByNumber(n)), layoutLinesBefore(doc, n));
        }
    }

    // Edits forget only what they touched; the sums stay right.
    void editsKeepTheSumsRight()
    {
        PlainEdit edit;
        edit.resize(300, 300);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QRandomGenerator rng(7);
        edit.setPlainText(randomText(rng, 200));
        QTextDocument &doc = *edit.document();
        // No setMeasure() here, unlike the tests above.
        DisplayLines lines(&doc);
        lines.reset(&doc, true);
        // Connected after the text is set and reset() has run, so only the edits below are
        // reported.
        connect(&doc, &QTextDocument::contentsChange,
                [&](int pos, int removed, int added) { lines.contentsChanged(pos, removed, added); });
        // Counts the whole text once, so that the rounds below start from kept counts which the
        // edits must correct.
        QCOMPARE(*lines.linesBefore(doc.lastBlock()), layoutLinesBefore(doc, doc.blockCount() - 1));
        for (int round = 0; round < 40; ++round) {
            QTextCursor c(&doc);
            // characterCount() includes the final paragraph separator, so the last valid position
            // is one less; the selection's end is held to it too.
            c.setPosition(int(rng.bounded(doc.characterCount() - 1)));
            c.setPosition(qMin(doc.characterCount() - 1, c.position() + int(rng.bounded(60))), QTextCursor::KeepAnchor);
            // Replaces up to 59 selected characters with 0 to 3 paragraphs. Zero makes it a pure
            // deletion, a selection across a line break joins paragraphs, and three paragraphs add
            // two breaks.
            c.insertText(randomText(rng, int(rng.bounded(4))));
            // Drawn from the block count after the edit; the paragraph may lie before or after the
            // change, so both untouched and shifted sums are checked.
            const int n = int(rng.bounded(doc.blockCount()));
            QCOMPARE(*lines.linesBefore(doc.findBlockByNumber(n)), layoutLinesBefore(doc, n));
        }
    }

    void aBudgetDefersTheCountToIdleTime()
    {
        PlainEdit edit;
        edit.resize(200, 300);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // 300 characters, far more than one line of a 200-pixel view holds.
        const QString para = QStringLiteral("word ").repeated(60);
        QStringList paras;
        for (int i = 0; i < 3000; ++i)
            paras << para;
        edit.setPlainText(paras.join(QLatin1Char('\n')));
        const QTextDocument &doc = *edit.document();
        DisplayLines lines(&doc);
        lines.reset(&doc, true);
        // With a budget of 0 and nothing counted yet the answer is an empty optional, not a
        // partial sum.
        QVERIFY(!lines.linesBefore(doc.lastBlock(), 0).has_value());
        // fill() returns true while paragraphs remain to be counted; once it returns false, the
        // same call with budget 0 has its answer.
        while (lines.fill(50)) {}
        QCOMPARE(*lines.linesBefore(doc.lastBlock(), 0), layoutLinesBefore(doc, doc.blockCount() - 1));
    }

    void withoutWrapOnlySeparatorsCount()
    {
        QTextDocument doc;
        // The document takes ownership of the layout.
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
        // U+2028 breaks a line inside a paragraph, while \n starts a new one: three paragraphs, of
        // 3, 1 and 1 lines.
        QTextCursor(&doc).insertText(QStringLiteral("a\u2028b\u2028c\nd\ne"));
        DisplayLines lines(&doc);
        lines.reset(&doc, false);
        // Before "d" stand the 3 lines of the first paragraph; before "e", 3 + 1 = 4.
        QCOMPARE(*lines.linesBefore(doc.findBlockByNumber(1)), 3);
        QCOMPARE(*lines.linesBefore(doc.findBlockByNumber(2)), 4);
    }
};

QTEST_MAIN(TestDisplayLines)
#include "tst_displaylines.moc"
