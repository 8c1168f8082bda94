// The view's cache of line layouts when it is full: the layouts used longest
// ago go, a quarter of the cache at once, and those used since they were
// stored (or just stored) stay, so that a layout the view holds while it
// draws a screen is never dropped under it.
#include "editing/LayoutCache.h"

#include <QFont>
#include <QTest>
#include <QTextLayout>

#include <memory>
#include <set>
#include <vector>

namespace {

std::unique_ptr<QTextLayout> layoutOf(int n)
{
    return std::make_unique<QTextLayout>(QString::number(n), QFont());
}

} // namespace

class TestLayoutCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fullCacheDropsTheLeastUsed_data();
    void fullCacheDropsTheLeastUsed();
    void pageOfNewLayoutsKeepsTheScreen();
};

void TestLayoutCache::fullCacheDropsTheLeastUsed_data()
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

void TestLayoutCache::fullCacheDropsTheLeastUsed()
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
// used last keeps its layout (the pointer the view holds stays good) for as
// long as fewer new layouts than three quarters of the cache came after it.
void TestLayoutCache::pageOfNewLayoutsKeepsTheScreen()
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

QTEST_MAIN(TestLayoutCache)
#include "tst_layoutcache.moc"
