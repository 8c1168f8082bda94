// Stored window bounds are used as stored while the window stays within
// reach, and fitted into the nearest screen's work area otherwise.

#include "app/WindowBounds.h"

#include <QTest>
#include <climits>

class TestWindowBounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fit_data()
    {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("expected");
        // One 1600 x 1000 screen with a 40 px panel at the bottom; a second
        // screen to its right for the rows that need it.
        QTest::addRow("ordinary") << QRect(262, 234, 756, 555) << QRect(262, 234, 756, 555);
        QTest::addRow("partly off the left edge") << QRect(-300, 100, 756, 555) << QRect(-300, 100, 756, 555);
        QTest::addRow("partly off the bottom edge") << QRect(100, 700, 756, 555) << QRect(100, 700, 756, 555);
        QTest::addRow("partly off the right edge, on the second screen's side")
            << QRect(1500, 100, 756, 555) << QRect(1500, 100, 756, 555);
        QTest::addRow("on the second screen") << QRect(2000, 100, 700, 500) << QRect(2000, 100, 700, 500);
        QTest::addRow("title bar above the screen") << QRect(100, -200, 756, 555) << QRect(100, 0, 756, 555);
        QTest::addRow("far off, huge, zero width (the measured case)")
            << QRect(-99999999, 99999999, 0, INT_MAX) << QRect(0, 0, 756, 960);
        QTest::addRow("far off to the right") << QRect(99999999, 300, 756, 555) << QRect(2124, 300, 756, 555);
        QTest::addRow("far off at the integer limits") << QRect(INT_MIN, INT_MIN, 756, 555) << QRect(0, 0, 756, 555);
        QTest::addRow("huge on screen") << QRect(10, 10, 5000, 4000) << QRect(0, 0, 1600, 960);
        QTest::addRow("taller than the work area only") << QRect(100, 50, 700, 980) << QRect(100, 0, 700, 960);
        QTest::addRow("zero size") << QRect(262, 234, 0, 0) << QRect(262, 234, 756, 555);
        QTest::addRow("negative size") << QRect(262, 234, -5, -5) << QRect(262, 234, 756, 555);
        QTest::addRow("under the panel") << QRect(100, 990, 756, 555) << QRect(100, 405, 756, 555);
    }
    void fit()
    {
        QFETCH(QRect, stored);
        QFETCH(QRect, expected);
        const QList<QRect> areas{QRect(0, 0, 1600, 960), QRect(1600, 0, 1280, 1024)};
        QCOMPARE(WindowBounds::fit(stored.x(), stored.y(), stored.width(), stored.height(), areas), expected);
    }
};

QTEST_GUILESS_MAIN(TestWindowBounds)
#include "tst_windowbounds.moc"
