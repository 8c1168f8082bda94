/*
 * Keeps a counted prefix of the text: the counts of the lines below m_valid add up to m_validSum,
 * and m_checkpoints holds a partial sum at every 64th line of that prefix. countLines moves the
 * prefix forward in slices of time, while onChange and onAppended repair it or cut it back after
 * an edit. Past the prefix a line is taken as one screen line, corrected for the long lines
 * v.longs knows of. rowsBefore and rowForValue use this same estimate in opposite directions,
 * which keeps scroll bar values and rows in step. With wrap off a value is simply a line number.
 */
#include "editing/ScreenLineCounter.h"

#include "editing/LineChange.h"
#include "editing/PlainViewCore.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <climits>

using namespace PlainViewLimits;

// Many marks a count that two bytes may not hold; the real one is then the number of row starts
// kept in v.longs, or 1 when that has no entry. An uncounted line gives 0, so sums may run over
// counted lines only.
qint64 ScreenLineCounter::countAt(qint64 line)
{
    const quint16 c = m_counts[size_t(line)];
    if (c != Many)
        return c;
    const auto &longs = v.longs.byLine();
    const auto it = longs.find(line);
    return it != longs.end() ? qint64(it->second.exact.size()) : 1;
}

void ScreenLineCounter::reset()
{
    m_counts.clear();
    m_checkpoints.clear();
    m_valid = 0;
    m_validSum = 0;
    // Without wrap or a buffer m_counts stays empty, which onChange and onAppended take as the
    // sign to do nothing.
    if (v.wrap && v.buf) {
        m_counts.assign(size_t(v.lines), 0);
        m_checkpoints.assign(size_t(v.lines / 64 + 1), 0);
    }
    v.idle.schedule();
}

// v.lines must already be the number of lines after the edit, since the sizes are checked against
// it.
void ScreenLineCounter::onChange(const LineChange &c)
{
    if (!v.wrap || m_counts.empty())
        return;
    const qint64 first = c.first;
    const qint64 oldValid = m_valid;
    // What the edited line took, when a change within it leaves the lines
    // after it where they were.
    const qint64 oldRows = c.withinLine() && first < oldValid ? countAt(first) : -1;
    // The edited line keeps its entry and only those after it go or come. With first = 10, two
    // lines removed and three added, entries 11 and 12 are erased, zeros go in at 11 to 13, and
    // the fill below clears 10 to 13.
    if (c.removedLines > 0)
        m_counts.erase(m_counts.begin() + first + 1, m_counts.begin() + first + 1 + c.removedLines);
    if (c.addedLines > 0)
        m_counts.insert(m_counts.begin() + first + 1, size_t(c.addedLines), quint16(0));
    // The counts no longer match the lines one to one, so none of them can be trusted to belong to
    // its line.
    if (m_counts.size() != size_t(v.lines)) {
        reset();
        return;
    }
    std::fill(m_counts.begin() + first, m_counts.begin() + first + c.addedLines + 1, quint16(0));
    m_checkpoints.resize(size_t(v.lines / 64 + 1));
    v.idle.schedule();
    // The edit lies at or past the end of the counted prefix, so no sum includes it.
    if (oldValid <= first)
        return;
    // The lines counted after the edit keep their counts; the edited ones
    // are counted again at once when that is quick, so that the total never
    // reads those after them as one screen line each until the idle count
    // comes by again (the scroll bar would jump).
    const qint64 touchedEnd = first + c.addedLines + 1;
    // How far the prefix will reach once the edited lines are counted. If it ended inside the
    // removed lines, nothing counted is left after the edit and it ends with the touched lines.
    const qint64 valid = oldValid > first + c.removedLines ? oldValid + c.shift() : touchedEnd;
    bool now = c.addedLines <= 64 && (c.withinLine() || valid - first <= RecountAtOnce);
    QElapsedTimer clock;
    clock.start();
    for (qint64 line = first; now && line < touchedEnd; ++line) {
        if (v.lineLen(line) > LongLine) {
            // Its screen lines are found again from the edit until they
            // meet those found before, which moved with their text: mostly
            // a chunk or two.
            LongInfo &info = v.longs.info(line);
            // The budget is shared by all touched lines, as the clock started before the loop. A
            // chain left unfinished makes countOf return nothing, which ends the loop.
            while (!info.exactComplete && clock.elapsed() < EditBudget) {
                v.longs.extendChain(line, info.exact, info.exactComplete, WrapChunk, false);
                v.longs.joinChains(info);
            }
        }
        const std::optional<int> n = countOf(line);
        if (n)
            m_counts[size_t(line)] = quint16(std::clamp(*n, 1, int(Many)));
        now = n.has_value();
    }
    // The prefix is cut back to the edit, but the counts behind the touched lines stay in
    // m_counts. countLines finds them nonzero and only adds them up again.
    if (!now) {
        std::fill(m_counts.begin() + first, m_counts.begin() + touchedEnd, quint16(0));
        m_valid = first;
        m_validSum = first > 0 ? rowsBeforeCounted(first) : 0;
        return;
    }
    if (oldRows >= 0 && valid == oldValid) {
        // Only the edited line's count changed: the sums after it move by
        // as much (a pass over one entry in 64 of the lines).
        const qint64 d = countAt(first) - oldRows;
        if (d != 0) {
            for (qint64 k = first / 64 + 1; k * 64 < m_valid; ++k)
                m_checkpoints[size_t(k)] += d;
            m_validSum += d;
        }
        return;
    }
    // Lines were added or removed, so later lines have moved against the 64-line grid and a shift
    // by a constant would not do. The sums are built again from the edit on, out of counts that
    // are all known by now.
    m_valid = first;
    m_validSum = first > 0 ? rowsBeforeCounted(first) : 0;
    for (; m_valid < valid; ++m_valid) {
        if ((m_valid & 63) == 0)
            m_checkpoints[size_t(m_valid / 64)] = m_validSum;
        m_validSum += countAt(m_valid);
    }
}

void ScreenLineCounter::onAppended(qint64 oldLast)
{
    if (!v.wrap || m_counts.empty())
        return;
    m_counts.resize(size_t(v.lines), quint16(0));
    // The appended text may have continued the old last line, so its count is dropped and the
    // prefix must end before it.
    m_counts[size_t(oldLast)] = 0;
    m_checkpoints.resize(size_t(v.lines / 64 + 1));
    if (m_valid > oldLast) {
        m_valid = oldLast;
        m_validSum = oldLast > 0 ? rowsBeforeCounted(oldLast) : 0;
    }
}

std::optional<int> ScreenLineCounter::countOf(qint64 line, std::optional<QStringView> given)
{
    const qint64 len = given ? given->size() : v.lineLen(line);
    if (len > LongLine) {
        bool exact = false;
        const qint64 n = v.longs.rows(line, &exact);
        // An estimate is refused here, because a stored count would pass for exact from then on.
        if (!exact)
            return std::nullopt;
        return int(std::min<qint64>(n, INT_MAX));
    }
    if (len == 0)
        return 1;
    // A layout that is already there gives the count without measuring the text again.
    if (QTextLayout *l = v.layouts.find(line, LayoutCache::WholeLine))
        return std::max(1, l->lineCount());
    // Holds the text that the view passed to countRows points into.
    QString own;
    if (!given)
        own = v.buf->lineText(line);
    return v.measure.countRows(given ? *given : QStringView(own));
}

// The text is read a large piece at a time and cut into lines here, not
// looked up line by line.
bool ScreenLineCounter::countLines(int ms)
{
    if (!v.wrap || !v.buf)
        return false;
    QElapsedTimer clock;
    clock.start();
    QString piece;
    qint64 pieceStart = -1;
    qint64 ls = -1; // where line `m_valid` starts, once known
    const qint64 total = v.buf->length();
    while (m_valid < v.lines) {
        const size_t i = size_t(m_valid);
        if (ls < 0)
            ls = v.lineBegin(m_valid);
        if (pieceStart < 0 || ls < pieceStart || ls >= pieceStart + piece.size()) {
            pieceStart = ls;
            piece = v.buf->text(ls, 1 << 18);
        }
        const qsizetype from = qsizetype(ls - pieceStart);
        const qsizetype nl = piece.indexOf(QLatin1Char('\n'), from);
        qint64 len;
        if (nl >= 0) {
            len = nl - from;
        } else if (pieceStart + piece.size() >= total) {
            len = piece.size() - from; // the last line
        } else if (from > 0) {
            // The piece ends within this line, so its length can't be told yet. Read again from
            // its own start, the line either shows its end or proves longer than a whole piece.
            pieceStart = -1; // read on from this line's start
            continue;
        } else {
            len = v.lineLen(m_valid); // longer than a piece
        }
        // A nonzero count survived an edit further up and only has to be summed again.
        if (m_counts[i] == 0) {
            if (len > LongLine) {
                LongInfo &info = v.longs.info(m_valid);
                while (!info.exactComplete && clock.elapsed() < ms) {
                    v.longs.extendChain(m_valid, info.exact, info.exactComplete, IdleWrapChunk, false);
                    v.longs.joinChains(info);
                }
                if (!info.exactComplete)
                    return true;
                // With 70000 row starts Many is stored, and countAt then reads the 70000 from
                // v.longs.
                m_counts[i] = info.exact.size() < Many ? quint16(info.exact.size()) : Many;
            } else {
                const std::optional<int> c = countOf(m_valid, QStringView(piece).sliced(from, len));
                if (!c)
                    return true;
                // One below Many at most, or countAt would look up an ordinary line among the long
                // ones.
                m_counts[i] = quint16(std::clamp(*c, 1, int(Many) - 1));
            }
        }
        // Written before the line's own count is added, since a checkpoint covers only the lines
        // before it. It is thus set exactly for multiples of 64 below m_valid.
        if ((m_valid & 63) == 0)
            m_checkpoints[size_t(m_valid / 64)] = m_validSum;
        m_validSum += countAt(m_valid);
        ++m_valid;
        ls += len + 1;
        if (nl < 0 && len > piece.size() - from)
            ls = -1;
        // Checked after the line is done, so even a tiny `ms` gets one ordinary line further.
        if (clock.elapsed() >= ms)
            break;
    }
    return m_valid < v.lines;
}

qint64 ScreenLineCounter::rowsBefore(qint64 line, bool *exact)
{
    if (!v.wrap) {
        if (exact)
            *exact = true;
        return line;
    }
    if (line <= m_valid) {
        if (exact)
            *exact = true;
        // The checkpoint at m_valid itself may not be written yet (when m_valid is a multiple of
        // 64), so this case must not reach rowsBeforeCounted.
        if (line == m_valid)
            return m_validSum;
        return rowsBeforeCounted(line);
    }
    if (exact)
        *exact = false;
    qint64 s = m_validSum + (line - m_valid);
    auto &longs = v.longs.byLine();
    for (auto it = longs.lower_bound(m_valid); it != longs.end() && it->first < line; ++it)
        s += v.longs.rows(it->first) - 1;
    return s;
}

// Screen lines before `line`, which lies within the counted lines.
qint64 ScreenLineCounter::rowsBeforeCounted(qint64 line)
{
    const qint64 k = line / 64;
    qint64 s = m_checkpoints[size_t(k)];
    for (qint64 i = k * 64; i < line; ++i)
        s += countAt(i);
    return s;
}

qint64 ScreenLineCounter::totalRows()
{
    if (!v.wrap)
        return v.lines;
    return rowsBefore(v.lines);
}

Row ScreenLineCounter::rowForValue(qint64 value)
{
    if (!v.wrap)
        return v.rows.rowAt(value, 0);
    qint64 line = 0;
    qint64 acc = 0;
    if (value < m_validSum) {
        // The last checkpoint written. A value below m_validSum means that at least one line is
        // counted, so m_valid - 1 is not negative.
        const qint64 kmax = (m_valid - 1) / 64;
        qint64 lo = 0, hi = kmax;
        while (lo < hi) {
            // Rounded up, because with lo = 1 and hi = 2 a middle of 1 would set lo to itself for
            // ever.
            const qint64 mid = (lo + hi + 1) / 2;
            if (m_checkpoints[size_t(mid)] <= value)
                lo = mid;
            else
                hi = mid - 1;
        }
        line = lo * 64;
        acc = m_checkpoints[size_t(lo)];
        while (line < m_valid && acc + countAt(line) <= value)
            acc += countAt(line++);
    } else {
        line = m_valid;
        acc = m_validSum;
        bool found = false;
        auto &longs = v.longs.byLine();
        for (auto it = longs.lower_bound(m_valid); it != longs.end() && it->first < v.lines; ++it) {
            const qint64 gap = it->first - line; // lines of one screen line each
            if (value < acc + gap)
                break;
            acc += gap;
            line = it->first;
            const qint64 n = v.longs.rows(line);
            if (value < acc + n) {
                found = true;
                break;
            }
            acc += n;
            ++line;
        }
        if (!found) {
            line += value - acc;
            acc = value;
        }
    }
    // A value past the end leads to the last line.
    line = std::clamp<qint64>(line, 0, v.lines - 1);
    const qint64 r = std::max<qint64>(0, value - acc);
    if (r == 0)
        return v.rows.firstRow(line);
    const qint64 len = v.lineLen(line);
    if (len > LongLine) {
        LongInfo &info = v.longs.info(line);
        if (r < qint64(info.exact.size()))
            return v.rows.rowAt(line, info.exact[size_t(r)]);
        // Past the found starts the place is reckoned from the last of them: with 10 starts, the
        // last at 900, and 95 characters a row, row 14 is guessed at 900 + 5 * 95 = 1375. rowAt
        // then moves it to a real row start.
        const qint64 guess =
            info.exact.back() + qint64(qreal(r - qint64(info.exact.size()) + 1) * v.longs.charsPerRow(info));
        return v.rows.rowAt(line, std::min(len, guess));
    }
    QTextLayout *lay = v.rows.lineLayout(line);
    const int i = int(std::min<qint64>(r, lay->lineCount() - 1));
    return v.rows.rowAt(line, lay->lineAt(i).textStart());
}

qint64 ScreenLineCounter::valueOfTop()
{
    if (!v.wrap)
        return v.topLine;
    return rowsBefore(v.topLine) + v.rows.indexInLine(Row{v.topLine, v.topOffset, v.topOffset});
}

std::optional<PlainView::ScreenPlace> ScreenLineCounter::place(qint64 position)
{
    if (!v.buf)
        return PlainView::ScreenPlace{};
    position = std::clamp<qint64>(position, 0, v.buf->length());
    const qint64 line = v.buf->lineOf(position);
    const qint64 ls = v.lineBegin(line);
    if (!v.wrap)
        return PlainView::ScreenPlace{line, ls};
    bool exact = false;
    qint64 before = rowsBefore(line, &exact);
    if (!exact) {
        // A few milliseconds count what lies above in an ordinary text at
        // once; a large one waits for the counting in idle time.
        const qint64 counted = m_valid;
        countLines(PlaceBudget);
        if (m_valid != counted && !m_placing) {
            // updateScrollBars may lead back here; the flag keeps a nested call from updating them
            // again.
            const QScopedValueRollback<bool> placing(m_placing, true);
            v.updateScrollBars(); // the scroll bar counts screen lines
        }
        before = rowsBefore(line, &exact);
    }
    if (!exact)
        return std::nullopt;
    const qint64 off = position - ls;
    if (v.isLong(line)) {
        LongInfo &info = v.longs.info(line);
        // The last start found has no known end yet, so a place at or after it may belong to a row
        // still to be found.
        if (!info.exactComplete && off >= info.exact.back())
            return std::nullopt;
        const Row r = v.rows.rowAt(line, off);
        bool rowExact = false;
        const qint64 index = v.longs.rowIndex(line, r.start, &rowExact);
        if (!rowExact)
            return std::nullopt;
        return PlainView::ScreenPlace{before + index, ls + r.start};
    }
    QTextLayout *lay = v.rows.lineLayout(line);
    const Row r = v.rows.rowAt(line, off);
    qint64 index = 0;
    for (int i = 0; i < lay->lineCount(); ++i)
        if (lay->lineAt(i).textStart() <= r.start)
            index = i;
    return PlainView::ScreenPlace{before + index, ls + r.start};
}
