#pragma once
// The layouts of the lines the view showed last, at most a few hundred; when
// the cache is full the quarter used longest ago is dropped at once, so a
// layout stays for at least three quarters of the cache's size of layouts
// stored or used after it (the view holds those of a screen while it
// draws it). A layout is kept by its line and a
// part: the whole line, a segment of a long line, or a screen line of a long
// wrapped line (by the offset it starts at). An edit drops the layouts of
// the lines it touched; those after it move with their text.

#include <QTextLayout>

#include <map>
#include <memory>
#include <utility>

struct LineChange;

class LayoutCache {
public:
    // The part that stands for a whole line.
    static constexpr qint64 WholeLine = -1;

    explicit LayoutCache(size_t capacity = 600) : m_capacity(capacity) {}

    // The layout kept for (line, part), marked used; nullptr when none is.
    QTextLayout *find(qint64 line, qint64 part);
    bool contains(qint64 line, qint64 part) const { return m_entries.count({line, part}) > 0; }
    // Keeps `layout` for (line, part), making room first.
    QTextLayout *store(qint64 line, qint64 part, std::unique_ptr<QTextLayout> layout);
    void erase(qint64 line, qint64 part) { m_entries.erase({line, part}); }
    // Drops every layout of `line`.
    void eraseLine(qint64 line);
    // Drops every layout of `line` and the lines after it.
    void eraseFrom(qint64 line);
    void clear() { m_entries.clear(); }
    size_t size() const { return m_entries.size(); }

    // Follows an edit. `partsMove`: the edit stayed inside a long line kept
    // as screen lines by their starts; those after the edit move with their
    // text instead of being dropped.
    void onChange(const LineChange &change, bool partsMove);

private:
    struct Entry {
        std::unique_ptr<QTextLayout> layout;
        quint64 used = 0;
    };
    static std::pair<qint64, qint64> lineFrom(qint64 line);
    void dropOldest();
    std::map<std::pair<qint64, qint64>, Entry> m_entries;
    quint64 m_tick = 0;
    size_t m_capacity;
};
