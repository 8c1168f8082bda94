// Sticky windows: the snapping rules for one step of a drag, and their
// application to the moves of a real window.

#include "window/EdgeSnapper.h"
#include "window/StickyWindow.h"

#include <QScreen>
#include <QWidget>
#include <QtTest/QtTest>

class tst_Snapping : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void step_data();
    void step();
    void snappedEdgeIsHeldFromItsSnap();
    void userMovesOnly();
};

namespace {

constexpr qint64 Now = 100000;
constexpr int Never = -1;

// A 1024 x 740 desktop with no panels, unless a row says otherwise.
const QRect Desktop(0, 0, 1024, 740);

struct Ages {
    int left = Never, right = Never, top = Never, bottom = Never;
};

} // namespace

Q_DECLARE_METATYPE(Ages)

void tst_Snapping::step_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<Ages>("ages"); // ms since each edge last snapped
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QRect>("placed");

    const QSize size(400, 300);
    const auto at = [size](int x, int y) { return QRect(QPoint(x, y), size); };

    // Left edge, moving left.
    QTest::addRow("left edge 8 inside: free") << at(20, 100) << QPoint(-12, 0) << Ages{} << Desktop << at(8, 100);
    QTest::addRow("left edge 7 inside: flush") << at(20, 100) << QPoint(-13, 0) << Ages{} << Desktop << at(0, 100);
    QTest::addRow("left edge 1 inside: flush") << at(20, 100) << QPoint(-19, 0) << Ages{} << Desktop << at(0, 100);
    QTest::addRow("left edge 1 beyond: flush") << at(20, 100) << QPoint(-21, 0) << Ages{} << Desktop << at(0, 100);
    QTest::addRow("left edge 2 beyond: 7 beyond") << at(20, 100) << QPoint(-22, 0) << Ages{} << Desktop << at(-7, 100);
    QTest::addRow("left edge 7 beyond: 7 beyond") << at(20, 100) << QPoint(-27, 0) << Ages{} << Desktop << at(-7, 100);
    QTest::addRow("left edge 8 beyond: free") << at(20, 100) << QPoint(-28, 0) << Ages{} << Desktop << at(-8, 100);

    // The hold of a freshly snapped edge.
    QTest::addRow("held: 3 beyond stays flush") << at(0, 100) << QPoint(-3, 0) << Ages{100} << Desktop << at(0, 100);
    QTest::addRow("held: 6 beyond stays flush") << at(0, 100) << QPoint(-6, 0) << Ages{100} << Desktop << at(0, 100);
    QTest::addRow("held at exactly 250 ms") << at(0, 100) << QPoint(-3, 0) << Ages{250} << Desktop << at(0, 100);
    QTest::addRow("held, carried 7 beyond: let go")
        << at(0, 100) << QPoint(-7, 0) << Ages{100} << Desktop << at(-7, 100);
    QTest::addRow("held, carried well past: free")
        << at(0, 100) << QPoint(-30, 0) << Ages{100} << Desktop << at(-30, 100);
    QTest::addRow("hold over after 251 ms: 7 beyond")
        << at(0, 100) << QPoint(-3, 0) << Ages{251} << Desktop << at(-7, 100);
    QTest::addRow("another edge's hold does not count")
        << at(0, 100) << QPoint(-3, 0) << Ages{Never, 100, 100, 100} << Desktop << at(-7, 100);

    // Right edge, moving right: flush means x = 1024 - 400 = 624.
    QTest::addRow("right edge 4 inside: flush") << at(600, 100) << QPoint(20, 0) << Ages{} << Desktop << at(624, 100);
    QTest::addRow("right edge 1 beyond: flush") << at(600, 100) << QPoint(25, 0) << Ages{} << Desktop << at(624, 100);
    QTest::addRow("right edge 3 beyond: 7 beyond")
        << at(600, 100) << QPoint(27, 0) << Ages{} << Desktop << at(631, 100);
    QTest::addRow("right edge held") << at(624, 100) << QPoint(5, 0) << Ages{Never, 40} << Desktop << at(624, 100);

    // Top edge, moving up; bottom edge, moving down (flush: y = 740 - 300 = 440).
    QTest::addRow("top edge 6 inside: flush") << at(100, 20) << QPoint(0, -14) << Ages{} << Desktop << at(100, 0);
    QTest::addRow("top edge 5 beyond: 7 beyond") << at(100, 20) << QPoint(0, -25) << Ages{} << Desktop << at(100, -7);
    QTest::addRow("bottom edge 2 above: flush") << at(100, 400) << QPoint(0, 38) << Ages{} << Desktop << at(100, 440);
    QTest::addRow("bottom edge 7 above: flush") << at(100, 400) << QPoint(0, 33) << Ages{} << Desktop << at(100, 440);
    QTest::addRow("bottom edge 8 above: free") << at(100, 400) << QPoint(0, 32) << Ages{} << Desktop << at(100, 432);
    QTest::addRow("bottom edge 4 below: 7 below") << at(100, 400) << QPoint(0, 44) << Ages{} << Desktop << at(100, 447);

    // Only the leading edge counts.
    QTest::addRow("moving away from a side: free") << at(1, 100) << QPoint(2, 0) << Ages{} << Desktop << at(3, 100);
    QTest::addRow("moving up near the bottom: free")
        << at(100, 446) << QPoint(0, -3) << Ages{} << Desktop << at(100, 443);

    // Both axes in one step, and a step along a side.
    QTest::addRow("into a corner") << at(20, 20) << QPoint(-15, -16) << Ages{} << Desktop << at(0, 0);
    QTest::addRow("along the left side: stays flush") << at(4, 100) << QPoint(0, 50) << Ages{} << Desktop << at(0, 150);
    QTest::addRow("along the left side, held 5 beyond")
        << at(-5, 100) << QPoint(0, 50) << Ages{100} << Desktop << at(0, 150);
    QTest::addRow("along, away from every side: free")
        << at(300, 100) << QPoint(0, 50) << Ages{} << Desktop << at(300, 150);

    // The work area, not the screen: a panel along the top, a second screen.
    QTest::addRow("work area below a panel")
        << at(100, 60) << QPoint(0, -25) << Ages{} << QRect(0, 30, 1024, 710) << at(100, 30);
    QTest::addRow("second screen's left side")
        << at(1050, 100) << QPoint(-22, 0) << Ages{} << QRect(1024, 0, 1280, 1024) << at(1024, 100);
}

void tst_Snapping::step()
{
    QFETCH(QRect, window);
    QFETCH(QPoint, move);
    QFETCH(Ages, ages);
    QFETCH(QRect, workArea);
    QFETCH(QRect, placed);

    EdgeSnapper snapper([] { return Now; });
    const int age[] = {ages.left, ages.right, ages.top, ages.bottom};
    for (int edge = 0; edge < EdgeSnapper::EdgeCount; ++edge)
        if (age[edge] != Never)
            snapper.setLastSnapped(EdgeSnapper::Edge(edge), Now - age[edge]);

    const QRect result = snapper.step(window, window.translated(move), workArea);
    QCOMPARE(result, placed);
    QCOMPARE(result.size(), window.size());
}

void tst_Snapping::snappedEdgeIsHeldFromItsSnap()
{
    // A drag to the left: snap, small steps within the hold, a pause, then
    // the same small step lets the window go 7 pixels beyond the side.
    qint64 now = 5000;
    EdgeSnapper snapper([&now] { return now; });
    const QSize size(300, 200);
    QRect asked(QPoint(30, 50), size);
    const auto drag = [&](int dx) {
        const QRect from = asked;
        asked.translate(dx, 0);
        return snapper.step(from, asked, Desktop).x();
    };
    QCOMPARE(drag(-25), 0); // 5 inside: flush
    QCOMPARE(snapper.lastSnapped(EdgeSnapper::Left), now);
    now += 200;
    QCOMPARE(drag(-8), 0);   // 3 beyond, held
    now += 240;              // each held step renews the hold
    QCOMPARE(drag(-2), 0);   // 5 beyond, held
    now += 260;              // the hold is over
    QCOMPARE(drag(-1), -7);  // 6 beyond: set 7 beyond
    QCOMPARE(drag(-1), -7);  // 7 beyond, not held (no snap since): stays 7 beyond
    QCOMPARE(drag(-5), -12); // from there it moves freely
}

void tst_Snapping::userMovesOnly()
{
    QWidget window;
    bool dragging = true;
    qint64 now = 1000;
    auto *magnet = new StickyWindow(
        &window, [&dragging] { return dragging; }, [&now] { return now; });
    window.resize(300, 200);
    window.move(200, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect area = StickyWindow::nearestWorkArea(window.frameGeometry());
    QVERIFY(!area.isEmpty());

    const auto moveTo = [&](int x) {
        window.move(area.x() + x, window.y());
        QCoreApplication::processEvents();
        return window.frameGeometry().x() - area.x();
    };

    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Off: the window goes where it is moved.
    magnet->setActive(false);
    QCOMPARE(moveTo(40), 40);
    QCOMPARE(moveTo(5), 5);
    // On: the user's move near the left side snaps.
    magnet->setActive(true);
    QCOMPARE(moveTo(40), 40);
    QCOMPARE(moveTo(5), 0);
    // A move the user does not make is left alone.
    now += 1000;
    dragging = false;
    QCOMPARE(moveTo(40), 40);
    QCOMPARE(moveTo(4), 4);
    // Resizing is never adjusted.
    dragging = true;
    now += 1000;
    QCOMPARE(moveTo(40), 40);
    window.setGeometry(area.x() + 5, window.geometry().y(), 320, 200);
    QCoreApplication::processEvents();
    QCOMPARE(window.geometry().x() - area.x(), 5);
}

QTEST_MAIN(tst_Snapping)
#include "tst_snapping.moc"
