#pragma once
// Sticky windows: the rules by which a window that the user drags near a side
// of the work area is put flush against that side.
//
// Each step of a drag is judged by the edge that leads the move (the left
// edge when the window moves left, the right edge when it moves right, the
// top edge when it moves up, the bottom edge when it moves down):
// - brought 1 to 7 pixels inside its side, or 1 pixel beyond it, the window
//   is put flush against the side;
// - an edge put flush 250 ms ago or less is held: a step that leaves it less
//   than 7 pixels from its side, inside or beyond, keeps it flush;
// - carried 2 to 7 pixels beyond its side (and not held), the window is set
//   7 pixels beyond the side, from where it moves freely.
// On an axis the step does not move along, an edge already within the band
// stays flush, so a snapped window stays snapped while it is dragged along
// its side. The window's size never changes. Only the work area counts:
// windows are never snapped to one another.
//
// The class knows nothing of windows or time: the caller hands it
// rectangles, and the clock is injected.

#include <QRect>
#include <QtGlobal>

#include <array>
#include <functional>

class EdgeSnapper {
public:
    enum Edge { Left, Right, Top, Bottom, EdgeCount };

    static constexpr int Band = 7;        // pixels
    static constexpr qint64 HoldMs = 250; // how long a snapped edge is held

    // Milliseconds from any fixed point; must not run backwards.
    using Clock = std::function<qint64()>;

    explicit EdgeSnapper(Clock clock);

    // One step of the user's drag: the window was asked to be at `from` and
    // is now asked to be at `to` (same size). Returns where it goes.
    QRect step(const QRect &from, const QRect &to, const QRect &workArea);

    // When an edge was last put flush (far in the past at first).
    qint64 lastSnapped(Edge edge) const { return m_snapped[edge]; }
    void setLastSnapped(Edge edge, qint64 ms) { m_snapped[edge] = ms; }

private:
    // Judges one axis; returns the new start coordinate of the window on it.
    int stepAxis(int fromStart, int toStart, int length, int areaStart, int areaLength, Edge low, Edge high,
                 qint64 now);
    bool held(Edge edge, qint64 now) const;

    Clock m_clock;
    std::array<qint64, EdgeCount> m_snapped;
};
