/*
 * Works out a dragged window's place one axis at a time with the same arithmetic, so a window can
 * snap to two sides in one step. Every snap stamps its edge with the time of the step, and later
 * steps read the stamp to tell whether the edge is still held.
 */
#include "window/EdgeSnapper.h"

#include <limits>

namespace {

// Halved so that subtracting it from a clock reading near 0 cannot overflow.
constexpr qint64 FarPast = std::numeric_limits<qint64>::min() / 2;

} // namespace

EdgeSnapper::EdgeSnapper(Clock clock) : m_clock(std::move(clock))
{
    m_snapped.fill(FarPast);
}

bool EdgeSnapper::held(Edge edge, qint64 now) const
{
    return now - m_snapped[edge] <= HoldMs;
}

QRect EdgeSnapper::step(const QRect &from, const QRect &to, const QRect &workArea)
{
    // Read once, so both axes are judged at the same moment.
    const qint64 now = m_clock();
    QRect placed = to;
    placed.moveLeft(stepAxis(from.x(), to.x(), to.width(), workArea.x(), workArea.width(), Left, Right, now));
    placed.moveTop(stepAxis(from.y(), to.y(), to.height(), workArea.y(), workArea.height(), Top, Bottom, now));
    return placed;
}

int EdgeSnapper::stepAxis(int fromStart, int toStart, int length, int areaStart, int areaLength, Edge low, Edge high,
                          qint64 now)
{
    const int flushLow = areaStart;                        // window start on the low side
    const int flushHigh = areaStart + areaLength - length; // window start on the high side
    // How far each edge stands inside its side (negative: beyond it).
    const int insideLow = toStart - flushLow;
    const int insideHigh = flushHigh - toStart;

    const auto inBand = [](int inside) { return inside >= -1 && inside <= Band; };
    const auto snap = [&](Edge edge, int flush) {
        // Renews the hold, which therefore runs from the latest snap.
        m_snapped[edge] = now;
        return flush;
    };

    if (toStart == fromStart) {
        // No move along this axis: an edge already within the band stays put.
        if (inBand(insideLow) || (held(low, now) && qAbs(insideLow) < Band))
            return snap(low, flushLow);
        if (inBand(insideHigh) || (held(high, now) && qAbs(insideHigh) < Band))
            return snap(high, flushHigh);
        return toStart;
    }

    const bool towardsLow = toStart < fromStart;
    const Edge edge = towardsLow ? low : high;
    const int inside = towardsLow ? insideLow : insideHigh;
    const int flush = towardsLow ? flushLow : flushHigh;
    // Must precede the push below: with the low side at 0, a step to -4 gives 0 while held,
    // otherwise -7.
    if (held(edge, now) && qAbs(inside) < Band)
        return snap(edge, flush);
    if (inBand(inside))
        return snap(edge, flush);
    if (inside < -1 && inside >= -Band)
        return towardsLow ? flushLow - Band : flushHigh + Band;
    return toStart;
}
