#include "app/WindowBounds.h"

#include <algorithm>

namespace WindowBounds {

namespace {

struct Box {
    qint64 left, top, width, height;
    qint64 right() const { return left + width; }
    qint64 bottom() const { return top + height; }
};

Box boxOf(const QRect &r)
{
    return Box{r.x(), r.y(), r.width(), r.height()};
}

qint64 overlap(qint64 a0, qint64 a1, qint64 b0, qint64 b1)
{
    return std::max<qint64>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Squared distance from the middle of the title strip to the area.
qint64 distance(const Box &window, const Box &area)
{
    const qint64 x = window.left + window.width / 2;
    const qint64 y = window.top + std::min<qint64>(window.height, TitleHeight) / 2;
    const qint64 dx = x < area.left ? area.left - x : (x > area.right() ? x - area.right() : 0);
    const qint64 dy = y < area.top ? area.top - y : (y > area.bottom() ? y - area.bottom() : 0);
    // Coordinates are at most about 2^32 apart: scale down before squaring.
    const qint64 sx = dx >> 8, sy = dy >> 8;
    return sx * sx + sy * sy + ((dx & 255) + (dy & 255));
}

} // namespace

QRect fit(int left, int top, int width, int height, const QList<QRect> &workAreas)
{
    const QRect stored(left, top, width, height);
    if (workAreas.isEmpty())
        return stored;
    const Box window{left, top, width, height};

    // The title strip on some work area, enough of it to grab?
    bool reachable = false;
    for (const QRect &r : workAreas) {
        const Box area = boxOf(r);
        const qint64 w = overlap(window.left, window.right(), area.left, area.right());
        const qint64 h = overlap(window.top, window.top + TitleHeight, area.top, area.bottom());
        if (width > 0 && height > 0 && w >= std::min<qint64>(MinVisibleWidth, width) && h >= MinVisibleHeight)
            reachable = true;
    }

    // The nearest work area: the one holding most of the window, else the
    // one nearest to its title bar.
    int nearest = 0;
    qint64 bestOverlap = -1, bestDistance = -1;
    for (int i = 0; i < workAreas.size(); ++i) {
        const Box area = boxOf(workAreas.at(i));
        const qint64 common = overlap(window.left, window.right(), area.left, area.right())
            * overlap(window.top, window.bottom(), area.top, area.bottom());
        const qint64 d = distance(window, area);
        if (common > bestOverlap || (common == bestOverlap && common == 0 && d < bestDistance)) {
            nearest = i;
            bestOverlap = common;
            bestDistance = d;
        }
    }
    const QRect area = workAreas.at(nearest);
    if (reachable && width <= area.width() && height <= area.height())
        return stored;

    const int w = std::min(width > 0 ? width : DefaultWidth, area.width());
    const int h = std::min(height > 0 ? height : DefaultHeight, area.height());
    const qint64 x = std::clamp<qint64>(left, area.left(), qint64(area.left()) + area.width() - w);
    const qint64 y = std::clamp<qint64>(top, area.top(), qint64(area.top()) + area.height() - h);
    return QRect(int(x), int(y), w, h);
}

} // namespace WindowBounds
