// The arithmetic line breaker against QTextLayout: wherever it answers, the
// screen lines and their starts are the layout's, for log lines, Latin and
// Cyrillic side by side, every printable ASCII character, words wider than
// a line, runs of blanks, in several fonts and at many widths; and it does
// answer for ordinary log lines, which is what it is for.

#include "editing/WrapArithmetic.h"

#include "TestSupport.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTest>

namespace {

// A line of a log like the ones users open: a time, a level, a thread, a
// message in English or Russian, a request.
QString logLine(QRandomGenerator &rng)
{
    static const char *const levels[] = {"INFO ", "WARN ", "ERROR", "DEBUG"};
    static const char *const threads[] = {"scheduler", "db-pool", "http", "auth", "cache"};
    static const char16_t *const messages[] = {
        u"retrying after timeout",
        u"cache miss, loading from the primary store",
        u"Соединение с базой восстановлено после ошибки",
        u"Запрос обработан",
        u"Пользователь вошёл в систему",
        u"Отчёт сформирован и отправлен по почте",
        u"AVATAR upload (TTY), 'quoted' \"text\"; done!",
        u"Ёжик: Ту-154 W.A.V.",
    };
    static const char *const methods[] = {"GET", "POST", "DELETE", "PUT"};
    static const char *const paths[] = {"/api/v1/items/", "/login/", "/static/app.js/", "/api/v2/users/"};
    static const char *const users[] = {"ivan.petrov", "guest", "admin", "o'brien"};
    return QStringLiteral("2026-12-18 %1:%2:%3.%4 %5 [%6-%7] %8: %9 %10%11 status=%12 time=%13ms user=%14")
        .arg(rng.bounded(24), 2, 10, QLatin1Char('0'))
        .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
        .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
        .arg(rng.bounded(1000), 3, 10, QLatin1Char('0'))
        .arg(QLatin1String(levels[rng.bounded(4)]))
        .arg(QLatin1String(threads[rng.bounded(5)]))
        .arg(rng.bounded(20), 2, 10, QLatin1Char('0'))
        .arg(QString::fromUtf16(messages[rng.bounded(8)]))
        .arg(QLatin1String(methods[rng.bounded(4)]))
        .arg(QLatin1String(paths[rng.bounded(4)]))
        .arg(rng.bounded(1000000))
        .arg(rng.bounded(2) ? 200 : 500)
        .arg(rng.bounded(1000))
        .arg(QLatin1String(users[rng.bounded(4)]));
}

// Characters of the given alphabet with blanks between runs of them.
QString soup(QRandomGenerator &rng, const QString &alphabet, int length, int blankOneIn)
{
    QString out;
    for (int i = 0; i < length; ++i)
        out += rng.bounded(blankOneIn) == 0 ? QChar(u' ') : alphabet[int(rng.bounded(alphabet.size()))];
    return out;
}

QString asciiAlphabet()
{
    QString s;
    for (char16_t u = 0x21; u <= 0x7E; ++u)
        s += QChar(u);
    return s;
}

QString mixedAlphabet()
{
    // Latin and Cyrillic letters meet punctuation and digits of both runs.
    // Quotes of both kinds, whose breaks depend on what stands across the
    // blanks before them.
    return QStringLiteral("abcxyzAVTWfiflабвгдеёжзийАБВЁЪЯ0123456789.,:;-/()[]{}!?%$+=\"'_@#&*<>|\\~`^"
                          "«»“”„—–…№€₽éÀü×÷µ§©");
}

// A line of the given kind: 0 log lines, 1 printable ASCII, 2 Latin and
// Cyrillic with punctuation, 3 words wider than a line and runs of blanks.
QString randomLine(QRandomGenerator &rng, int kind)
{
    switch (kind) {
    case 0:
        return logLine(rng);
    case 1:
        return soup(rng, asciiAlphabet(), 20 + int(rng.bounded(300)), 2 + int(rng.bounded(12)));
    case 2:
        return soup(rng, mixedAlphabet(), 20 + int(rng.bounded(300)), 2 + int(rng.bounded(12)));
    default: {
        QString out = QString(int(rng.bounded(3)), QChar(u' '));
        for (int w = 0; w < 6; ++w) {
            out += soup(rng, mixedAlphabet(), 1 + int(rng.bounded(rng.bounded(4) == 0 ? 150 : 12)), 1000);
            out += QString(1 + int(rng.bounded(rng.bounded(5) == 0 ? 120 : 2)), QChar(u' '));
        }
        return out;
    }
    }
}

} // namespace

class TestWrapArithmetic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void countsAsTheLayout_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("italic");
        QTest::addColumn<bool>("bold");
        const struct {
            const char *family;
            int size;
            bool italic, bold;
        } fonts[] = {{"DejaVu Sans", 10, false, false},    {"DejaVu Serif", 13, true, false},
                     {"Liberation Mono", 9, false, false}, {"Liberation Sans", 11, false, true},
                     {"Liberation Serif", 12, true, false}, {"DejaVu Sans Mono", 14, false, true}};
        for (const auto &f : fonts)
            QTest::addRow("%s %d%s%s", f.family, f.size, f.italic ? " italic" : "", f.bold ? " bold" : "")
                << QString::fromLatin1(f.family) << f.size << f.italic << f.bold;
    }
    void countsAsTheLayout()
    {
        QFETCH(QString, family);
        QFETCH(int, pointSize);
        QFETCH(bool, italic);
        QFETCH(bool, bold);
        QFont font(family, pointSize);
        font.setItalic(italic);
        font.setBold(bold);
        WrapArithmetic arithmetic;
        arithmetic.setFont(font);
        QVERIFY2(arithmetic.usable(), "the font's advances add up by pairs");
        QRandomGenerator rng(quint32(qHash(family) + uint(pointSize)));
        int answered[4] = {}, asked[4] = {};
        for (int i = 0; i < 1600; ++i) {
            const int kind = i % 4;
            // Widths around a log line's, and narrow ones that break often.
            const qreal width = rng.bounded(3) == 0 ? 30 + rng.bounded(200) : 200 + rng.bounded(900);
            const QString text = randomLine(rng, kind);
            std::vector<qint64> starts{0};
            const std::optional<int> rows = arithmetic.rows(text, width, &starts);
            // A narrow view leaves words wider than a line to the layout.
            if (width >= 200) {
                ++asked[kind];
                answered[kind] += rows.has_value();
            }
            if (!rows)
                continue;
            const QList<int> expected = referenceRows(text, font, width);
            const QString where = QStringLiteral("\"%1\" at width %2").arg(text).arg(width);
            QVERIFY2(*rows == expected.size(), qPrintable(QStringLiteral("%1: %2 screen lines, the layout %3")
                                                              .arg(where)
                                                              .arg(*rows)
                                                              .arg(expected.size())));
            QCOMPARE(int(starts.size()), *rows);
            for (int r = 0; r < *rows; ++r)
                QVERIFY2(starts[size_t(r)] == expected[r],
                         qPrintable(QStringLiteral("%1: screen line %2 starts at %3, in the layout at %4")
                                        .arg(where)
                                        .arg(r)
                                        .arg(starts[size_t(r)])
                                        .arg(expected[r])));
        }
        // Log lines are what the arithmetic is for: at ordinary widths most
        // are answered (a line whose words end within a margin of the width,
        // or an italic glyph reaching past it at a line's end, is left to
        // the layout).
        QVERIFY2(answered[0] * 100 >= asked[0] * 75,
                 qPrintable(QStringLiteral("%1 of %2 log lines answered").arg(answered[0]).arg(asked[0])));
        QVERIFY(answered[1] > asked[1] / 2);
        QVERIFY(answered[2] > asked[2] / 2);
    }

    // Edges where the layout leaves its usual rule, each against the layout.
    void edgesAsTheLayout_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain"); // false: left to the layout
        QTest::addRow("empty") << QString() << true;
        QTest::addRow("blanks only") << QString(300, QChar(u' ')) << true;
        QTest::addRow("leading blanks") << QStringLiteral("      alpha beta gamma delta epsilon zeta eta theta") << true;
        QTest::addRow("trailing blanks") << QStringLiteral("alpha beta gamma delta epsilon zeta eta theta      ") << true;
        QTest::addRow("a word wider than the line") << QStringLiteral("a ") + QString(200, QChar(u'w')) + " b" << true;
        QTest::addRow("blanks wider than the line") << QStringLiteral("a") + QString(200, QChar(u' ')) + "b" << true;
        QTest::addRow("breaks inside a word") << QStringLiteral("/api/v1/orders/847671/items/2/x-y-z/(a)[b]{c}") << true;
        QTest::addRow("scripts meet in a word") << QStringLiteral("abcабв/где.xyz-Ж'Y'.Ъ,T: Ту-154-AVA") << true;
        QTest::addRow("numbers") << QStringLiteral("$100 100% +1 -2 1.5e-3 (10) [20] 1,000,000.00 x=-7 ~8") << true;
        QTest::addRow("a tab") << QStringLiteral("alpha\tbeta gamma delta epsilon zeta eta theta iota") << false;
        QTest::addRow("other scripts") << QStringLiteral("alpha beta 日本語 gamma δέλτα epsilon zeta eta") << false;
    }
    void edgesAsTheLayout()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        for (const char *family : {"DejaVu Sans", "Liberation Serif"}) {
            const QFont font(QString::fromLatin1(family), 11);
            WrapArithmetic arithmetic;
            arithmetic.setFont(font);
            for (qreal width = 16; width < 400; width += 7) {
                std::vector<qint64> starts{0};
                const std::optional<int> rows = arithmetic.rows(text, width, &starts);
                if (!plain)
                    QVERIFY(!rows);
                if (!rows)
                    continue;
                const QList<int> expected = referenceRows(text, font, width);
                QCOMPARE(*rows, std::max<int>(1, expected.size()));
                for (int r = 1; r < *rows; ++r)
                    QCOMPARE(starts[size_t(r)], qint64(expected[r]));
            }
        }
    }
};

QTEST_MAIN(TestWrapArithmetic)
#include "tst_wraparithmetic.moc"
