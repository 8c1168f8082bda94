#include "editing/IdleWork.h"

#include "editing/PlainViewCore.h"

#include <QScopedValueRollback>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

using namespace PlainViewLimits;

void IdleWork::schedule()
{
    if (!m_timer.isActive())
        m_timer.start(0, v.q);
}

void IdleWork::run()
{
    if (!work())
        m_timer.stop();
}

// False when all is done.
bool IdleWork::work()
{
    if (!v.buf)
        return false;
    QElapsedTimer clock;
    clock.start();
    bool changed = false;
    bool more = v.wrap ? wrapLongLines(clock, changed) : measureSegments(clock, changed);
    if (changed) {
        v.updateScrollBars();
        ScreenLineCounter &counter = v.counter;
        if (counter.placePending >= 0 && counter.place(counter.placePending)) {
            counter.placePending = -1;
            emit v.q->screenLinesCounted();
        }
    }
    if (clock.elapsed() < IdleSlice)
        more = layOutNeighbours(clock) || more;
    else
        more = true;
    return more;
}

// Without wrap: measures the segments of long lines in view that are shown
// and a few either side, so that what is shown sits where it belongs; the
// rest stay taken at the line's average advance until the view comes near
// them.
bool IdleWork::measureSegments(const QElapsedTimer &clock, bool &changed)
{
    bool more = false;
    const qint64 end = std::min(v.lines, v.topLine + v.fullRows() + 1);
    for (qint64 line = v.topLine; line < end && clock.elapsed() < IdleSlice; ++line) {
        if (!v.isLong(line))
            continue;
        LongLines &longs = v.longs;
        LongInfo &info = longs.info(line);
        const qint64 len = v.lineLen(line);
        const qint64 n = LongLines::segmentCount(len);
        const Row row = v.rows.rowAt(line, 0);
        const qint64 firstVisible =
            longs.segmentOf(line, v.rows.offsetAtX(row, std::max<qreal>(0, v.hscroll() - Margin)));
        const qint64 lastVisible = longs.segmentOf(
            line, v.rows.offsetAtX(row, std::max<qreal>(0, v.hscroll() - Margin + v.q->viewport()->width())));
        const qint64 from = std::max<qint64>(0, firstVisible - SegmentsAround);
        const qint64 to = std::min(n, lastVisible + 1 + SegmentsAround);
        for (qint64 i = from; i < to && clock.elapsed() < IdleSlice; ++i) {
            if (info.widths[size_t(i)] >= 0)
                continue;
            const qreal oldX = i < firstVisible ? longs.segmentX(line, firstVisible) : 0;
            const qint64 s = longs.segmentStart(line, i, len);
            const qint64 e = longs.segmentStart(line, i + 1, len);
            QTextLayout lay(v.buf->text(v.lineBegin(line) + s, e - s), v.measure.font());
            lay.setTextOption(v.measure.option(false));
            lay.beginLayout();
            QTextLine tl = lay.createLine();
            if (tl.isValid())
                tl.setLineWidth(v.wrapWidth());
            lay.endLayout();
            info.widths[size_t(i)] = tl.isValid() ? float(tl.naturalTextWidth()) : 0.0f;
            if (i < firstVisible && line == v.topLine) {
                // Keep what is on screen in its place.
                const qreal shift = longs.segmentX(line, firstVisible) - oldX;
                if (std::abs(shift) >= 0.5) {
                    const qreal h = v.hscroll();
                    v.maxWidth = std::max(v.maxWidth, longs.width(line));
                    v.updateScrollBars();
                    const QScopedValueRollback<bool> following(v.settingBars, true);
                    v.q->horizontalScrollBar()->setValue(int(std::lround(h + shift)));
                }
            }
            changed = true;
        }
        if (std::any_of(info.widths.begin() + from, info.widths.begin() + to, [](float w) { return w < 0; }))
            more = true;
        v.maxWidth = std::max(v.maxWidth, longs.width(line));
    }
    return more;
}

// With wrap: the screen lines of long lines in view, as far as the view
// shows them; then the count from the top: of a small text whole, of a
// large one while a place is asked for that is not known yet. Until then
// the scroll bar takes a long line's screen lines as estimated from what is
// known of it, and a line below the counted ones as one screen line.
bool IdleWork::wrapLongLines(const QElapsedTimer &clock, bool &changed)
{
    bool more = false;
    const qint64 end = std::min(v.lines, v.topLine + v.fullRows() + 1);
    for (qint64 line = v.topLine; line < end && clock.elapsed() < IdleSlice; ++line) {
        if (!v.isLong(line))
            continue;
        LongInfo &info = v.longs.info(line);
        const qint64 shownFrom = line == v.topLine ? v.topOffset : 0;
        const qint64 shownTo = shownFrom + 2 * v.fullRows() * qint64(v.longs.charsPerRow(info) + 1);
        if (shownFrom - info.exact.back() > FarAhead)
            continue; // shown from its provisional screen lines
        while (!info.exactComplete && info.exact.back() < shownTo && clock.elapsed() < IdleSlice) {
            v.longs.extendChain(line, info.exact, info.exactComplete, IdleWrapChunk);
            v.longs.joinChains(info);
            changed = true;
        }
        if (!info.exactComplete && info.exact.back() < shownTo)
            more = true;
    }
    if (v.counter.placePending < 0 && v.buf->length() > CountUnasked) {
        // nothing asked for
    } else if (clock.elapsed() < IdleSlice) {
        const qint64 before = v.counter.counted();
        more = v.counter.countLines(IdleSlice - int(clock.elapsed())) || more;
        changed = changed || v.counter.counted() != before;
    } else {
        more = true;
    }
    return more;
}

// Lays out the screen lines below the view, then those above it, ahead of a
// Page Down or Page Up (or the wheel): a screen's worth each way. False once
// they all are.
bool IdleWork::layOutNeighbours(const QElapsedTimer &clock)
{
    const qint64 screen = v.fullRows() + 1;
    // Whether row r is laid out now; false when the slice is over.
    auto layOut = [&](const Row &r) {
        if (v.isLong(r.line)) {
            if (!v.wrap)
                return true; // its segments are measured on their own
            if (!v.layouts.find(r.line, r.start) && clock.elapsed() >= IdleSlice)
                return false;
            v.longs.rowView(r.line, r.start, r.end);
            return true;
        }
        if (!v.layouts.find(r.line, LayoutCache::WholeLine)) {
            if (clock.elapsed() >= IdleSlice)
                return false;
            v.rows.lineLayout(r.line);
        }
        return true;
    };
    const Row top = v.rows.topRow();
    for (const bool below : {true, false}) {
        Row r = below ? v.rows.moveRows(top, screen - 1) : top;
        for (qint64 i = 0; i < screen; ++i) {
            const auto next = below ? v.rows.nextRow(r) : v.rows.prevRow(r);
            if (!next)
                break;
            r = *next;
            if (!layOut(r))
                return true;
        }
    }
    return false;
}
