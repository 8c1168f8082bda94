// Word moves and double-click units of a line read a piece at a time,
// against the same line laid out whole.

#include "editing/WordBounds.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextLayout>

namespace {

// A line read in pieces, counting the characters handed out.
struct PieceLine {
    // The characters handed out are cut from here, so the object must stay alive and in place as
    // long as a line made from it is in use.
    QString text;
    // Grows by the length asked for, even where the text ends sooner, and is not reset between
    // moves.
    qint64 handedOut = 0;
    // The length is taken once, at the call, while the reader looks at the text through this
    // object each time it is asked.
    WordBounds::Line line()
    {
        return {text.size(), [this](qint64 from, qint64 count) {
                    handedOut += count;
                    return text.mid(from, count);
                }};
    }
};

// The seed fixes the text, so a failing row can be run again with the same line.
QString randomLine(quint32 seed, int size)
{
    // Words, blanks, punctuation, Cyrillic, an emoji, tabs and no-break
    // spaces, in runs of any length.
    const QStringList pieces{QStringLiteral("word"), QStringLiteral(" "), QStringLiteral("  "),
                             QStringLiteral(","),    QStringLiteral("..."), QStringLiteral("слово"),
                             QStringLiteral("\U0001F600"), QStringLiteral("\t"), QStringLiteral("\u00A0"),
                             QStringLiteral("a_b"), QStringLiteral("(x)"), QStringLiteral("+/=")};
    QRandomGenerator rng(seed);
    QString out;
    // The size is a lower bound: the last run is added whole, so 1500 times the five letters of
    // "слово" can overshoot by nearly 7500 characters.
    while (out.size() < size) {
        const QString &p = pieces.at(int(rng.bounded(pieces.size())));
        // About one pick in eight is repeated, 1 to 1500 times; the rest stand once, which keeps
        // short and long runs side by side.
        const int times = rng.bounded(8) == 0 ? 1 + int(rng.bounded(1500)) : 1;
        for (int i = 0; i < times; ++i)
            out += p;
    }
    return out;
}

} // namespace

class TestWordBounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every offset of lines with runs longer than a piece: the same place
    // as the whole line's layout gives with SkipWords, both ways.
    void movesAsTheLayout_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u})
            QTest::addRow("line %u", seed) << seed;
    }
    void movesAsTheLayout()
    {
        QFETCH(quint32, seed);
        PieceLine piece{randomLine(seed, 12000)};
        // The layout is built once and asked at each offset, and serves as the reference for both
        // directions.
        QTextLayout whole(piece.text);
        whole.beginLayout();
        whole.createLine();
        whole.endLayout();
        const WordBounds::Line line = piece.line();
        // The end offset is included, and so are offsets between the two halves of an emoji, where
        // a move has to agree with the layout too.
        for (int i = 0; i <= piece.text.size(); ++i) {
            QCOMPARE(WordBounds::wordMove(line, i, true), qint64(whole.nextCursorPosition(i, QTextLayout::SkipWords)));
            QCOMPARE(WordBounds::wordMove(line, i, false),
                     qint64(whole.previousCursorPosition(i, QTextLayout::SkipWords)));
        }
    }

    // A word of millions of characters is crossed in one move, reading it
    // about once.
    void aHugeWordInOneMove()
    {
        // The word takes offsets 5 to 3,000,004, the blank after it is 3,000,005, and "tail"
        // begins at 3,000,006.
        PieceLine piece{QStringLiteral("head ") + QString(3'000'000, QChar(u'x')) + QStringLiteral(" tail")};
        const WordBounds::Line line = piece.line();
        // A move forward also passes the blank after the word, hence 3,000,006 and not 3,000,005.
        QCOMPARE(WordBounds::wordMove(line, 10, true), qint64(3'000'006));
        // Checked before the moves below, since they add to the same counter. Fewer than 100,000
        // characters may be read beyond the word's own length.
        QVERIFY(piece.handedOut < 3'100'000);
        QCOMPARE(WordBounds::wordMove(line, 3'000'004, false), qint64(5));
        // The unit is a half-open range: its end, 3,000,005, is the offset of the blank and not of
        // the last letter.
        QCOMPARE(WordBounds::unitAt(line, 2'000'000), std::make_pair(qint64(5), qint64(3'000'005)));
    }

    void units_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<QString>("unit");
        QTest::addRow("a word") << QStringLiteral("hello, world") << qint64(9) << QStringLiteral("world");
        QTest::addRow("a comma") << QStringLiteral("hello, world") << qint64(5) << QStringLiteral(",");
        // The blanks stand at 5 and 6; each is a unit by itself, so the run is not taken together
        // as a word is.
        QTest::addRow("a blank") << QStringLiteral("hello  world") << qint64(6) << QStringLiteral(" ");
        // The emoji fills offsets 1 and 2 as a surrogate pair; this row asks at its first half and
        // the next at its second, for the same answer.
        QTest::addRow("an emoji") << QStringLiteral("a\U0001F600b") << qint64(1) << QStringLiteral("\U0001F600");
        QTest::addRow("an emoji's second half") << QStringLiteral("a\U0001F600b") << qint64(2)
                                                << QStringLiteral("\U0001F600");
        QTest::addRow("an emoji with its modifier")
            << QStringLiteral("x \U0001F44D\U0001F3FD y") << qint64(2) << QStringLiteral("\U0001F44D\U0001F3FD");
        // The accent is a character of its own at offset 4, after the "e" at 3; it must stay with
        // the word.
        QTest::addRow("a letter with its accent") << QStringLiteral("cafe\u0301 au") << qint64(3)
                                                  << QStringLiteral("cafe\u0301");
        QTest::addRow("Cyrillic") << QStringLiteral("да, нет") << qint64(5) << QStringLiteral("нет");
        QTest::addRow("digits and underscores") << QStringLiteral("(x_1 2024)") << qint64(2)
                                                << QStringLiteral("x_1");
        // Each of the two letters is a pair, at 2 and 3 and at 4 and 5, so offset 4 is where the
        // second begins.
        QTest::addRow("a letter beyond the plane") << QStringLiteral("a \U0001D400\U0001D401 b") << qint64(4)
                                                   << QStringLiteral("\U0001D400\U0001D401");
        // Offset 7 is past the last letter; the unit before it is given instead of an empty one.
        QTest::addRow("at the line's end") << QStringLiteral("one two") << qint64(7) << QStringLiteral("two");
        QTest::addRow("an empty line") << QString() << qint64(0) << QString();
    }
    void units()
    {
        QFETCH(QString, text);
        QFETCH(qint64, at);
        QFETCH(QString, unit);
        PieceLine piece{text};
        const auto [from, to] = WordBounds::unitAt(piece.line(), at);
        // The empty line passes when the range has no length, as the text taken is then empty.
        QCOMPARE(text.mid(from, to - from), unit);
    }
};

QTEST_MAIN(TestWordBounds)
#include "tst_wordbounds.moc"
