// The plain view's layout cache on its own: after edits at random places
// of a text loaded as the loader loads it, every layout it still holds is
// the layout of the text now at its key, as a fresh one would be; and when
// it is full, the layouts used longest ago go, a quarter of the cache at
// once, while those used since they were stored (or just stored) stay, so
// that a layout the view holds while it draws a screen is never dropped
// under it.

#include "../document/EncodedText.h"
#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"
#include "editing/LayoutCache.h"
#include "editing/LineChange.h"

#include <QFont>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTest>
#include <QTextLayout>

#include <memory>
#include <set>
#include <vector>

namespace {

// Lines of random words (some empty), every break form.
QString randomText(QRandomGenerator &rng, int lines)
{
    static const QStringList breaks = {"\n", "\r\n", "\r"};
    QString out;
    for (int i = 0; i < lines; ++i) {
        const int words = int(rng.bounded(8));
        for (int w = 0; w < words; ++w) {
            if (w)
                out += QLatin1Char(' ');
            for (int c = 1 + int(rng.bounded(7)); c > 0; --c)
                out += QChar(u'a' + rng.bounded(26));
        }
        if (i + 1 < lines)
            out += breaks[int(rng.bounded(3))];
    }
    return out;
}

QString randomInsert(QRandomGenerator &rng)
{
    static const QStringList pieces = {"x", "yz ", "\n", "a\nb", "\n\n", " long words here ", "п", "\U0001F600"};
    return pieces[int(rng.bounded(pieces.size()))];
}

std::unique_ptr<QTextLayout> freshLayout(const QString &text)
{
    auto lay = std::make_unique<QTextLayout>(text, QFont(QStringLiteral("DejaVu Sans"), 10));
    lay->beginLayout();
    for (QTextLine l = lay->createLine(); l.isValid(); l = lay->createLine())
        l.setLineWidth(200);
    lay->endLayout();
    return lay;
}

// A cache fed from the buffer's notifications, as the view feeds it.
struct Bench {
    TextBuffer buffer;
    LayoutCache cache{64};
    qint64 lines = 1;
    bool partsMove = false; // the view's long wrapped line kept by parts

    Bench(const QString &text, const QList<qsizetype> &parts)
    {
        takeInParts(buffer, text.toUtf8(), PlainText::detect(text.toUtf8()), parts);
        lines = buffer.lineCount();
        QObject::connect(&buffer, &TextBuffer::contentsChange, [this](qint64 p, qint64 r, qint64 a) {
            const qint64 old = lines;
            lines = buffer.lineCount();
            const LineChange c = LineChange::of(buffer, old, p, r, a);
            cache.onChange(c, partsMove && c.withinLine());
        });
    }

    // Every layout kept shows the text now at its place: a whole line's,
    // or for a part, the text from its offset on.
    QString check()
    {
        for (qint64 line = 0; line < lines; ++line) {
            const QString text = buffer.lineText(line);
            if (QTextLayout *kept = cache.find(line, LayoutCache::WholeLine)) {
                if (kept->text() != text)
                    return QStringLiteral("line %1 kept \"%2\", holds \"%3\"").arg(line).arg(kept->text(), text);
                const auto fresh = freshLayout(text);
                if (kept->lineCount() != fresh->lineCount())
                    return QStringLiteral("line %1: %2 screen lines kept, %3 fresh")
                        .arg(line)
                        .arg(kept->lineCount())
                        .arg(fresh->lineCount());
            }
            for (qint64 part = 0; part < text.size(); ++part)
                if (QTextLayout *kept = cache.find(line, part); kept && kept->text() != text.mid(part, kept->text().size()))
                    return QStringLiteral("line %1 part %2 kept \"%3\"").arg(line).arg(part).arg(kept->text());
        }
        return QString();
    }
};

std::unique_ptr<QTextLayout> layoutOf(int n)
{
    return std::make_unique<QTextLayout>(QString::number(n), QFont());
}

} // namespace

class TestLayoutCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsEdits_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QList<qsizetype>>("parts");
        QTest::addColumn<bool>("withParts");
        QTest::addRow("few lines, at once") << 1u << 5 << QList<qsizetype>{} << false;
        QTest::addRow("many lines, byte by byte") << 2u << 120 << QList<qsizetype>{1} << false;
        QTest::addRow("many lines, odd parts") << 3u << 200 << QList<qsizetype>{7, 3, 64} << false;
        QTest::addRow("more lines than kept") << 4u << 400 << QList<qsizetype>{4096} << false;
        QTest::addRow("parts of lines") << 5u << 30 << QList<qsizetype>{5} << true;
    }
    void followsEdits()
    {
        QFETCH(quint32, seed);
        QFETCH(int, lines);
        QFETCH(QList<qsizetype>, parts);
        QFETCH(bool, withParts);
        QRandomGenerator rng(seed);
        Bench b(randomText(rng, lines), parts);
        b.partsMove = withParts;
        for (int round = 0; round < 300; ++round) {
            // Lay out a few lines (or parts of one) as a paint would.
            for (int k = 0; k < 6; ++k) {
                const qint64 line = rng.bounded(quint32(b.lines));
                const QString text = b.buffer.lineText(line);
                if (withParts && !text.isEmpty()) {
                    const qint64 from = rng.bounded(quint32(text.size()));
                    b.cache.store(line, from, freshLayout(text.mid(from, 1 + rng.bounded(8))));
                } else if (!b.cache.find(line, LayoutCache::WholeLine)) {
                    b.cache.store(line, LayoutCache::WholeLine, freshLayout(text));
                }
            }
            // An edit at a random place: an insertion, a removal or both,
            // within a line (for parts) or across lines.
            const qint64 length = b.buffer.length();
            qint64 at = rng.bounded(quint32(length + 1));
            if (at > 0 && at < length && b.buffer.charAt(at).isLowSurrogate())
                --at;
            qint64 removed = rng.bounded(quint32(std::min<qint64>(12, length - at) + 1));
            if (at + removed < length && removed > 0 && b.buffer.charAt(at + removed).isLowSurrogate())
                ++removed;
            QString added = rng.bounded(3) ? randomInsert(rng) : QString();
            if (withParts) {
                // Only within the line: parts of a long line move with its text.
                const qint64 line = b.buffer.lineOf(at);
                const qint64 end = b.buffer.lineStart(line) + b.buffer.lineLength(line);
                removed = std::min(removed, end - at);
                if (at + removed < length && removed > 0 && b.buffer.charAt(at + removed).isLowSurrogate())
                    --removed;
                added.remove(QLatin1Char('\n'));
            }
            b.buffer.replace(at, removed, added);
            const QString problem = b.check();
            QVERIFY2(problem.isEmpty(),
                     qPrintable(QStringLiteral("round %1, %2 removed and \"%3\" added at %4: %5")
                                    .arg(round)
                                    .arg(removed)
                                    .arg(added)
                                    .arg(at)
                                    .arg(problem)));
            QVERIFY(b.cache.size() <= 64);
        }
    }

    void fullCacheDropsTheLeastUsed_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<std::vector<int>>("used"); // found again, in this order, before the next store
        QTest::addColumn<std::vector<int>>("dropped");
        // Parts 0 .. capacity - 1 are stored in order, then one more.
        QTest::addRow("none used again") << 8 << std::vector<int>{} << std::vector<int>{0, 1};
        QTest::addRow("the oldest used again") << 8 << std::vector<int>{0, 1} << std::vector<int>{2, 3};
        QTest::addRow("some used again") << 8 << std::vector<int>{3, 0, 5} << std::vector<int>{1, 2};
        QTest::addRow("all used again, backwards") << 8 << std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}
                                                    << std::vector<int>{7, 6};
        QTest::addRow("a cache of three") << 3 << std::vector<int>{0} << std::vector<int>{1};
        QTest::addRow("a cache of one") << 1 << std::vector<int>{} << std::vector<int>{0};
    }
    void fullCacheDropsTheLeastUsed()
    {
        QFETCH(int, capacity);
        QFETCH(std::vector<int>, used);
        QFETCH(std::vector<int>, dropped);
        LayoutCache cache{size_t(capacity)};
        for (int part = 0; part < capacity; ++part)
            QVERIFY(cache.store(5, part, layoutOf(part)));
        QCOMPARE(cache.size(), size_t(capacity));
        for (int part : used)
            QVERIFY(cache.find(5, part));
        QTextLayout *added = cache.store(5, capacity, layoutOf(capacity));
        QCOMPARE(cache.find(5, capacity), added);
        QCOMPARE(added->text(), QString::number(capacity));
        const std::set<int> gone(dropped.begin(), dropped.end());
        for (int part = 0; part < capacity; ++part) {
            QVERIFY2(cache.contains(5, part) != (gone.count(part) > 0), qPrintable(QString::number(part)));
            if (!gone.count(part))
                QCOMPARE(cache.find(5, part)->text(), QString::number(part));
        }
        QCOMPARE(cache.size(), size_t(capacity + 1) - gone.size());
    }

    // A screen of layouts found, then pages of new ones stored: whatever was
    // used last keeps its layout (the pointer the view holds stays good) for
    // as long as fewer new layouts than three quarters of the cache came
    // after it.
    void pageOfNewLayoutsKeepsTheScreen()
    {
        LayoutCache cache; // the view's own size
        const int capacity = 600;
        int next = 0;
        for (; next < capacity; ++next)
            cache.store(1, next, layoutOf(next));
        std::vector<QTextLayout *> screen;
        for (int part = 100; part < 145; ++part)
            screen.push_back(cache.find(1, part));
        for (int page = 0; page < 10; ++page) {
            for (int k = 0; k < 45; ++k, ++next)
                cache.store(2, next, layoutOf(next));
            QVERIFY(cache.size() <= size_t(capacity));
            for (int part = 100; part < 145; ++part)
                QCOMPARE(cache.find(1, part), screen[size_t(part - 100)]);
        }
        // Nothing stored is lost before its time: the last page is all there.
        for (int part = next - 45; part < next; ++part)
            QVERIFY(cache.contains(2, part));
    }
};

QTEST_MAIN(TestLayoutCache)
#include "tst_layoutcache.moc"
