#include "editing/LongLines.h"

#include "editing/LineChange.h"
#include "editing/PlainViewCore.h"

#include <algorithm>
#include <cmath>

using namespace PlainViewLimits;

qint64 LongLines::lineLength(qint64 line) const
{
    return v.lineLen(line);
}

LongInfo &LongLines::info(qint64 line)
{
    LongInfo &info = m_lines[line];
    const size_t n = size_t(segmentCount(lineLength(line)));
    if (!v.wrap && info.widths.size() != n)
        info.widths.resize(n, -1.0f);
    return info;
}

void LongLines::onChange(const LineChange &c)
{
    std::map<qint64, LongInfo> kept;
    for (auto &[line, info] : m_lines) {
        if (line < c.first) {
            kept.emplace(line, std::move(info));
        } else if (line > c.first + c.removedLines) {
            kept.emplace(line + c.shift(), std::move(info));
        } else if (line == c.first && c.withinLine()) {
            // The layouts after the edit hold text that did not change: they
            // move with it, and the screen lines found again from the edit
            // on take them over where they meet one (see extendChain).
            const qint64 editEnd = c.editOffset + c.removed;
            const qint64 delta = c.added - c.removed;
            std::map<qint64, LongInfo::Group> moved;
            for (auto &[start, g] : info.groups) {
                if (start > editEnd) {
                    g.end += delta;
                    moved.emplace(start + delta, std::move(g));
                }
            }
            info.groups.swap(moved);
            auto cut = [&](std::vector<qint64> &chain, bool &complete) {
                auto it = std::upper_bound(chain.begin(), chain.end(), c.editOffset);
                const qint64 keep = std::max<qint64>(1, qint64(it - chain.begin()) - 2);
                if (keep < qint64(chain.size())) {
                    chain.resize(size_t(keep));
                    complete = false;
                } else if (complete) {
                    complete = false;
                    if (chain.size() > 1)
                        chain.pop_back();
                }
            };
            cut(info.exact, info.exactComplete);
            if (!info.prov.empty()) {
                if (info.prov.front() >= c.editOffset) {
                    info.prov.clear();
                    info.provComplete = false;
                } else {
                    cut(info.prov, info.provComplete);
                }
            }
            const qint64 seg = segmentOf(c.first, c.editOffset);
            if (size_t(seg) < info.widths.size())
                info.widths[size_t(seg)] = -1;
            const size_t n = size_t(segmentCount(lineLength(c.first)));
            if (!info.widths.empty() && info.widths.size() != n)
                info.widths.resize(n, -1.0f);
            kept.emplace(line, std::move(info));
        }
    }
    m_lines.swap(kept);
}

// --- without wrap: segments side by side ------------------------------------------------

qint64 LongLines::segmentCount(qint64 length)
{
    return std::max<qint64>(1, (length + Segment - 1) / Segment);
}

qint64 LongLines::segmentStart(qint64 line, qint64 i, qint64 length) const
{
    qint64 s = std::min(length, i * Segment);
    if (s > 0 && s < length && v.buf->charAt(v.lineBegin(line) + s).isLowSurrogate())
        ++s;
    return s;
}

qreal LongLines::estimatedAdvance(const LongInfo &info) const
{
    double w = 0, c = 0;
    for (size_t i = 0; i < info.widths.size() && c < 1e6; ++i)
        if (info.widths[i] >= 0)
            w += info.widths[i], c += Segment;
    return c > 0 ? w / c : v.measure.averageAdvance();
}

qreal LongLines::segmentWidth(const LongInfo &info, qint64 line, qint64 i, qint64 length, qreal advance) const
{
    if (info.widths[size_t(i)] >= 0)
        return info.widths[size_t(i)];
    // (Every segment but the last holds about Segment characters.)
    return advance * qreal(i + 1 < segmentCount(length) ? Segment : length - segmentStart(line, i, length));
}

qreal LongLines::segmentX(qint64 line, qint64 i)
{
    LongInfo &li = info(line);
    const qint64 len = lineLength(line);
    const qreal adv = estimatedAdvance(li);
    qreal x = 0;
    for (qint64 j = 0; j < i; ++j) {
        if (li.widths[size_t(j)] >= 0)
            x += li.widths[size_t(j)];
        else
            x += adv * qreal(j + 1 < i ? Segment : segmentStart(line, j + 1, len) - segmentStart(line, j, len));
    }
    return x;
}

QTextLayout *LongLines::segmentLayout(qint64 line, qint64 i)
{
    if (QTextLayout *l = v.layouts.find(line, i))
        return l;
    const qint64 len = lineLength(line);
    const qint64 s = segmentStart(line, i, len);
    const qint64 e = segmentStart(line, i + 1, len);
    auto lay = v.rows.makeLayout(v.buf->text(v.lineBegin(line) + s, e - s), line, s, false);
    LongInfo &li = info(line);
    if (lay->lineCount() > 0)
        li.widths[size_t(i)] = float(lay->lineAt(0).naturalTextWidth());
    return v.layouts.store(line, i, std::move(lay));
}

qint64 LongLines::segmentOf(qint64 line, qint64 offset) const
{
    const qint64 len = lineLength(line);
    qint64 i = std::min(offset / Segment, segmentCount(len) - 1);
    if (i > 0 && segmentStart(line, i, len) > offset)
        --i;
    return i;
}

// --- with wrap: screen lines found chunk by chunk ------------------------------------------

// Lays out one chunk from the chain's last start and adds the starts found;
// the chunk's last screen line is left for the next chunk. Screen lines are
// found from the words' widths where the text allows it; for screen lines
// about to be shown, only while nearly every word's width is known already:
// a page of words measured one by one costs more than laying the chunk out,
// and a chunk's layout is kept to draw its screen lines from (those found
// from the widths are each laid out again).
void LongLines::extendChain(qint64 line, std::vector<qint64> &chain, bool &complete, qint64 chunk, bool shown)
{
    const qint64 len = lineLength(line);
    const qint64 s = chain.back();
    // A kept layout that begins where the chain has come to holds the
    // screen lines from there on: the way a line wraps from the start of a
    // screen line depends only on the text after it.
    if (auto found = m_lines.find(line); found != m_lines.end()) {
        const auto g = found->second.groups.find(s);
        if (g != found->second.groups.end() && g->second.rows >= 1 && g->second.end > s) {
            const QTextLayout &lay = *g->second.layout;
            for (int i = 1; i < g->second.rows; ++i)
                chain.push_back(s + lay.lineAt(i).textStart());
            if (g->second.end >= len)
                complete = true;
            else
                chain.push_back(g->second.end);
            g->second.used = ++m_tick;
            return;
        }
    }
    qint64 n = std::min(chunk, len - s);
    for (;;) {
        if (s + n < len && v.buf->charAt(v.lineBegin(line) + s + n).isLowSurrogate())
            ++n;
        const bool final = s + n >= len;
        const QString text = v.buf->text(v.lineBegin(line) + s, n);
        if (auto rows = v.measure.greedyRows(text, shown)) {
            if (final) {
                for (size_t i = 1; i < rows->size(); ++i)
                    chain.push_back(s + (*rows)[i]);
                complete = true;
                return;
            }
            // The last line's start may move with the words after the chunk.
            if (rows->size() >= 3) {
                for (size_t i = 1; i + 1 < rows->size(); ++i)
                    chain.push_back(s + (*rows)[i]);
                return;
            }
        }
        auto lay = std::make_unique<QTextLayout>(text, v.measure.font());
        lay->setTextOption(v.measure.option(true));
        lay->setCacheEnabled(true);
        v.measure.layOut(*lay);
        const int count = lay->lineCount();
        if (final) {
            for (int i = 1; i < count; ++i)
                chain.push_back(s + lay->lineAt(i).textStart());
            complete = true;
            keepGroup(line, s, std::move(lay), count, len);
            return;
        }
        // The last screen line may end where the chunk does, and the one
        // before it may have broken where the chunk cut a word.
        const int keep = count >= 4 ? count - 2 : count - 1;
        if (keep >= 1) {
            for (int i = 1; i <= keep; ++i)
                chain.push_back(s + lay->lineAt(i).textStart());
            if (keep >= 2 || count >= 2) {
                const qint64 end = s + lay->lineAt(keep).textStart();
                keepGroup(line, s, std::move(lay), keep, end);
                return;
            }
        }
        n *= 2; // a chunk too short for a screen line of this width
    }
}

void LongLines::keepGroup(qint64 line, qint64 start, std::unique_ptr<QTextLayout> layout, int rows, qint64 end)
{
    if (!v.preedit.isEmpty() || rows < 1)
        return;
    // Room first: the group used longest ago goes.
    size_t total = 0;
    LongInfo::Group *oldest = nullptr;
    std::map<qint64, LongInfo::Group> *oldestIn = nullptr;
    qint64 oldestKey = 0;
    for (auto &[l, li] : m_lines) {
        total += li.groups.size();
        for (auto &[k, g] : li.groups)
            if (!oldest || g.used < oldest->used) {
                oldest = &g;
                oldestIn = &li.groups;
                oldestKey = k;
            }
    }
    if (total >= MaxGroups && oldestIn)
        oldestIn->erase(oldestKey);
    LongInfo::Group &g = info(line).groups[start];
    g.layout = std::move(layout);
    g.rows = rows;
    g.end = end;
    g.used = ++m_tick;
}

RowView LongLines::rowView(qint64 line, qint64 start, qint64 end)
{
    if (v.preedit.isEmpty()) {
        const auto li = m_lines.find(line);
        if (li != m_lines.end() && !li->second.groups.empty()) {
            auto &groups = li->second.groups;
            auto it = groups.upper_bound(start);
            if (it != groups.begin()) {
                --it;
                LongInfo::Group &g = it->second;
                if (end <= g.end) {
                    // The rows' starts rise with their index.
                    const int rel = int(start - it->first);
                    int lo = 0, hi = g.rows - 1;
                    while (lo < hi) {
                        const int mid = (lo + hi + 1) / 2;
                        if (g.layout->lineAt(mid).textStart() <= rel)
                            lo = mid;
                        else
                            hi = mid - 1;
                    }
                    const qint64 rowEnd = lo + 1 < g.rows ? it->first + g.layout->lineAt(lo + 1).textStart() : g.end;
                    if (g.layout->lineAt(lo).textStart() == rel && rowEnd == end) {
                        g.used = ++m_tick;
                        return RowView{g.layout.get(), lo, it->first};
                    }
                }
            }
        }
    }
    return RowView{rowLayout(line, start, end), 0, start};
}

// The exact chain reached the provisional one: where they meet they go on
// the same way.
void LongLines::joinChains(LongInfo &info)
{
    if (info.prov.empty() || info.exact.back() < info.prov.front())
        return;
    auto hit = std::lower_bound(info.prov.begin(), info.prov.end(), info.exact.back());
    if (hit != info.prov.end() && *hit == info.exact.back()) {
        info.exact.insert(info.exact.end(), hit + 1, info.prov.end());
        info.exactComplete = info.provComplete;
        info.prov.clear();
        info.provComplete = false;
    } else if (info.exact.back() > info.prov.back()) {
        info.prov.clear();
        info.provComplete = false;
    }
}

// A place to start finding screen lines near `offset`: just after a blank
// a little before it.
qint64 LongLines::restartPoint(qint64 line, qint64 offset)
{
    const qint64 from = std::max<qint64>(0, offset - 2048);
    const qint64 ls = v.lineBegin(line);
    const QString t = v.buf->text(ls + std::max<qint64>(0, from - 1024), from - std::max<qint64>(0, from - 1024));
    const qsizetype blank = t.lastIndexOf(QLatin1Char(' '));
    qint64 p = blank >= 0 ? from - t.size() + blank + 1 : from;
    if (p > 0 && p < lineLength(line) && v.buf->charAt(ls + p).isLowSurrogate())
        ++p;
    return p;
}

std::pair<qint64, qint64> LongLines::row(qint64 line, qint64 offset)
{
    LongInfo &li = info(line);
    const qint64 len = lineLength(line);
    if (li.exactComplete || offset < li.exact.back() + FarAhead) {
        while (!li.exactComplete && li.exact.back() <= offset) {
            extendChain(line, li.exact, li.exactComplete, WrapChunk);
            joinChains(li);
        }
        if (offset < li.exact.back() || li.exactComplete) {
            auto it = std::upper_bound(li.exact.begin(), li.exact.end(), offset) - 1;
            const qint64 end = it + 1 != li.exact.end() ? *(it + 1) : len;
            return {*it, end};
        }
    }
    if (li.prov.empty() || li.prov.front() > offset || (!li.provComplete && offset > li.prov.back() + FarAhead)) {
        li.prov.assign(1, restartPoint(line, offset));
        li.provComplete = false;
    }
    while (!li.provComplete && li.prov.back() <= offset)
        extendChain(line, li.prov, li.provComplete, WrapChunk);
    auto it = std::upper_bound(li.prov.begin(), li.prov.end(), offset) - 1;
    const qint64 end = it + 1 != li.prov.end() ? *(it + 1) : len;
    return {*it, end};
}

qreal LongLines::charsPerRow(const LongInfo &info) const
{
    if (info.exact.size() > 1)
        return std::max<qreal>(1, qreal(info.exact.back()) / qreal(info.exact.size() - 1));
    return std::max<qreal>(1, v.wrapWidth() / v.measure.averageAdvance());
}

qint64 LongLines::rows(qint64 line, bool *exact)
{
    LongInfo &li = info(line);
    if (exact)
        *exact = li.exactComplete;
    if (li.exactComplete)
        return qint64(li.exact.size());
    return qint64(li.exact.size()) - 1
        + qint64(std::ceil(qreal(lineLength(line) - li.exact.back()) / charsPerRow(li)));
}

qint64 LongLines::rowIndex(qint64 line, qint64 start, bool *exact)
{
    LongInfo &li = info(line);
    auto it = std::lower_bound(li.exact.begin(), li.exact.end(), start);
    if (it != li.exact.end() && *it == start) {
        if (exact)
            *exact = true;
        return qint64(it - li.exact.begin());
    }
    if (exact)
        *exact = false;
    qint64 base = qint64(li.exact.size()) - 1;
    const qint64 from = li.exact.back();
    if (!li.prov.empty() && li.prov.front() <= start) {
        base += qint64(std::llround(qreal(li.prov.front() - from) / charsPerRow(li)));
        return base + qint64(std::lower_bound(li.prov.begin(), li.prov.end(), start) - li.prov.begin());
    }
    return base + qint64(std::llround(qreal(start - from) / charsPerRow(li)));
}

QTextLayout *LongLines::rowLayout(qint64 line, qint64 start, qint64 end)
{
    if (QTextLayout *l = v.layouts.find(line, start)) {
        if (l->text().size() == end - start && l->preeditAreaText().isEmpty() && v.preedit.isEmpty())
            return l;
        v.layouts.erase(line, start);
    }
    return v.layouts.store(line, start,
                           v.rows.makeLayout(v.buf->text(v.lineBegin(line) + start, end - start), line, start, false));
}
