/*
 * Keeps text layouts in a map ordered by line and then part, so the entries of a line lie together
 * and a range of lines can be dropped or walked at once. Finding or storing a layout gives it a
 * new tick, and the lowest ticks go first when room is needed. The cache owns the layouts; a
 * returned pointer ends with its entry.
 */
#include "editing/LayoutCache.h"

#include "editing/LineChange.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

std::pair<qint64, qint64> LayoutCache::lineFrom(qint64 line)
{
    // The lowest key a line can have, below even WholeLine (-1), so lower_bound finds the line's
    // first entry whatever its part.
    return {line, std::numeric_limits<qint64>::min()};
}

QTextLayout *LayoutCache::find(qint64 line, qint64 part)
{
    auto it = m_entries.find({line, part});
    if (it == m_entries.end())
        return nullptr;
    it->second.used = ++m_tick;
    return it->second.layout.get();
}

QTextLayout *LayoutCache::store(qint64 line, qint64 part, std::unique_ptr<QTextLayout> layout)
{
    if (m_entries.size() >= m_capacity)
        dropOldest();
    Entry &e = m_entries[{line, part}];
    e.layout = std::move(layout);
    e.used = ++m_tick;
    return e.layout.get();
}

// The quarter of the layouts used longest ago go at once, so that a page of
// new screen lines does not look through the whole cache for each one.
void LayoutCache::dropOldest()
{
    std::vector<quint64> ticks;
    ticks.reserve(m_entries.size());
    for (const auto &entry : m_entries)
        ticks.push_back(entry.second.used);
    // With 600 entries 150 go: ticks[149] is the newest of them, and as no two entries share a
    // tick, exactly those are erased.
    const size_t drop = std::max<size_t>(1, m_entries.size() / 4);
    std::nth_element(ticks.begin(), ticks.begin() + ptrdiff_t(drop - 1), ticks.end());
    const quint64 newestDropped = ticks[drop - 1];
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->second.used <= newestDropped ? m_entries.erase(it) : std::next(it);
}

void LayoutCache::eraseLine(qint64 line)
{
    m_entries.erase(m_entries.lower_bound(lineFrom(line)), m_entries.lower_bound(lineFrom(line + 1)));
}

void LayoutCache::eraseFrom(qint64 line)
{
    m_entries.erase(m_entries.lower_bound(lineFrom(line)), m_entries.end());
}

void LayoutCache::onChange(const LineChange &change, bool partsMove)
{
    const qint64 shift = change.shift();
    using Node = decltype(m_entries)::node_type;
    std::vector<Node> moved;
    for (auto it = m_entries.lower_bound(lineFrom(change.first)); it != m_entries.end();) {
        const auto next = std::next(it);
        const qint64 line = it->first.first;
        const qint64 part = it->first.second;
        if (line > change.first + change.removedLines) {
            if (shift != 0) {
                Node node = m_entries.extract(it);
                node.key().first += shift;
                moved.push_back(std::move(node));
            }
        } else if (partsMove && part >= change.editOffset + change.removed) {
            // If 3 characters at offset 100 become 5, the part at 103 moves to 105, while one at
            // 60 is dropped.
            Node node = m_entries.extract(it);
            node.key().second += change.added - change.removed;
            moved.push_back(std::move(node));
        } else {
            m_entries.erase(it);
        }
        it = next;
    }
    // Put back only after the walk, so that a moved entry is neither visited again nor blocked by
    // an old key.
    for (Node &node : moved)
        m_entries.insert(std::move(node));
}
