// How the plain view counts screen lines without laying a line out: from
// its characters' advances when it clearly fits, from its words' widths
// when it breaks only after blanks, by a layout otherwise. Whatever way it
// takes, the count, and the screen lines' starts where it gives them, must
// be those QTextLayout gives the same text at the same width.

#include "editing/TextMeasure.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QTest>
#include <QTextLayout>

namespace {

// The starts of the screen lines QTextLayout makes of `text` at `width`,
// tabs every eight blanks.
std::vector<qint64> layoutRows(const QString &text, const QFont &font, qreal width)
{
    QTextLayout lay(text, font);
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    o.setTabStopDistance(8 * QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')));
    lay.setTextOption(o);
    lay.beginLayout();
    for (QTextLine l = lay.createLine(); l.isValid(); l = lay.createLine())
        l.setLineWidth(width);
    lay.endLayout();
    std::vector<qint64> starts;
    for (int i = 0; i < lay.lineCount(); ++i)
        starts.push_back(lay.lineAt(i).textStart());
    if (starts.empty())
        starts.push_back(0);
    return starts;
}

// A line of a kind the counter treats its own way.
QString randomLine(QRandomGenerator &rng, int kind)
{
    static const QStringList plain = {"lorem", "ipsum", "dolor", "sit", "amet,", "текст", "правка.", "2026-12-15",
                                      "ERROR", "id=42", "Ярослав", "AVATAR", "\"quoted\"", "r", "f", "Ту", "wavy"};
    static const QStringList other = {"a/b", "(x)", "мир!", "日本語", "\t", "1-2", "e-mail", "😀", "x?y", "--"};
    QString out;
    const int words = int(rng.bounded(kind == 0 ? 6 : 60));
    for (int w = 0; w < words; ++w) {
        if (w)
            out += QString(rng.bounded(4) == 0 ? 2 : 1, QLatin1Char(' '));
        if (kind == 2 && rng.bounded(4) == 0)
            out += other[int(rng.bounded(other.size()))];
        else if (kind == 3 && rng.bounded(20) == 0)
            out += QString(40 + int(rng.bounded(80)), QChar(u'a' + rng.bounded(26))); // wider than the line
        else
            out += plain[int(rng.bounded(plain.size()))];
    }
    if (rng.bounded(8) == 0)
        out += QStringLiteral("   "); // blanks hanging at the end
    return out;
}

} // namespace

class TestTextMeasure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countsAsTheLayout_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<int>("kind");
        // Kinds: 0 short lines (most fit), 1 words and blanks only, 2 with
        // characters that break elsewhere, 3 with words wider than a line.
        for (int kind = 0; kind < 4; ++kind) {
            QTest::addRow("sans 10, kind %d", kind) << QStringLiteral("DejaVu Sans") << 10 << false << kind;
            QTest::addRow("serif italic 13, kind %d", kind) << QStringLiteral("DejaVu Serif") << 13 << true << kind;
            QTest::addRow("mono 9, kind %d", kind) << QStringLiteral("Liberation Mono") << 9 << false << kind;
        }
    }
    void countsAsTheLayout()
    {
        QFETCH(QString, family);
        QFETCH(int, pointSize);
        QFETCH(bool, italic);
        QFETCH(int, kind);
        QFont font(family, pointSize);
        font.setItalic(italic);
        TextMeasure measure;
        measure.setFont(font);
        qreal width = 100;
        measure.setWidthSource([&] { return width; });
        QRandomGenerator rng(quint32(pointSize * 10 + kind));
        for (int i = 0; i < 400; ++i) {
            width = 60 + rng.bounded(700);
            const QString text = randomLine(rng, kind);
            const std::vector<qint64> expected = layoutRows(text, font, width);
            const QString where = QStringLiteral("\"%1\" at width %2").arg(text).arg(width);
            QVERIFY2(measure.countRows(text) == int(expected.size()),
                     qPrintable(QStringLiteral("%1: %2 screen lines, the layout %3")
                                    .arg(where)
                                    .arg(measure.countRows(text))
                                    .arg(expected.size())));
            if (const auto starts = measure.greedyRows(text))
                QVERIFY2(*starts == expected, qPrintable(where + QStringLiteral(": other screen-line starts")));
        }
    }

    // A new font or width is used at once: nothing measured before stays.
    void followsFontAndWidth()
    {
        const QString text = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa");
        qreal width = 400;
        TextMeasure measure;
        measure.setWidthSource([&] { return width; });
        for (const int size : {8, 14, 8, 20}) {
            const QFont font(QStringLiteral("DejaVu Sans"), size);
            measure.setFont(font);
            for (const qreal w : {120.0, 400.0, 90.0}) {
                width = w;
                QCOMPARE(measure.countRows(text), int(layoutRows(text, font, w).size()));
            }
        }
    }

    // A combining mark with no letter before it is drawn on a dotted
    // circle, which its own advance does not count: such a line is not
    // taken as fitting from the advances.
    void markWithoutBase()
    {
        QFont font(QStringLiteral("DejaVu Sans Mono"), 7);
        font.setItalic(true);
        TextMeasure measure;
        measure.setFont(font);
        measure.setWidthSource([] { return 16.0; });
        for (const QString &text : {QStringLiteral("\u0301ab"), QStringLiteral("\u0301\u0301a")})
            QCOMPARE(measure.countRows(text), std::max<int>(1, int(layoutRows(text, font, 16).size())));
    }
};

QTEST_MAIN(TestTextMeasure)
#include "tst_textmeasure.moc"
