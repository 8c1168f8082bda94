#pragma once
// What the view does while the program is idle, in slices of a few
// milliseconds from a zero timer so that keys are never kept waiting:
// measures the segments of long lines in view (without wrap), finds the
// screen lines of long lines in view and counts screen lines (with wrap),
// and lays out a screen's worth of lines either side of the view ahead of
// Page Down, Page Up and the wheel.

#include <QBasicTimer>

class QElapsedTimer;
struct PlainViewCore;

class IdleWork {
public:
    explicit IdleWork(PlainViewCore &view) : v(view) {}

    void schedule();
    int timerId() const { return m_timer.timerId(); }
    // One slice (from the timer); stops the timer when all is done.
    void run();

private:
    bool work();
    bool measureSegments(const QElapsedTimer &clock, bool &changed);
    bool wrapLongLines(const QElapsedTimer &clock, bool &changed);
    bool layOutNeighbours(const QElapsedTimer &clock);

    PlainViewCore &v;
    QBasicTimer m_timer;
};
