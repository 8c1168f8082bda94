#include "editing/PlainView.h"

#include "document/TextBuffer.h"
#include "editing/DisplayLines.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QBasicTimer>
#include <QClipboard>
#include <QDrag>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// Lines longer than this are laid out in parts: side by side segments
// without word wrap, one screen line at a time with it.
constexpr qint64 LongLine = 4096;
// Characters of a segment of a long line (without word wrap).
constexpr qint64 Segment = 1024;
// Segments measured either side of those shown.
constexpr qint64 SegmentsAround = 16;
// Characters laid out at once to find the screen lines of a long line: few
// while a key waits, more in idle time.
constexpr qint64 WrapChunk = 1536;
constexpr qint64 IdleWrapChunk = 8192;
// Beyond this distance from what is known of a long wrapped line, its
// screen lines are found from a word boundary near the place asked for.
constexpr qint64 FarAhead = 32768;
// Space left of the text and right of it.
constexpr int Margin = 4;
constexpr size_t CacheSize = 600;
// Milliseconds of idle work at a time, so keys are never kept waiting.
constexpr int IdleSlice = 8;
// A text of up to this many characters has its screen lines counted in idle
// time as soon as it is shown (a fraction of a second); a larger one only as
// far as a place asked for needs it.
constexpr qint64 CountUnasked = 2'000'000;
// Milliseconds a question for the caret's screen line may spend counting.
constexpr int PlaceBudget = 8;
// Layouts of long wrapped lines kept from finding their screen lines.
constexpr size_t MaxGroups = 48;

// A measure per UTF-16 code unit (< 0 while unknown), kept in blocks of 256
// made when a code unit of the block is first measured: a new font costs
// nothing until text is laid out in it, and a text of a few scripts touches
// a few blocks.
class UnitMeasures {
public:
    float &operator[](char16_t u)
    {
        std::unique_ptr<float[]> &block = m_blocks[u >> 8];
        if (!block) {
            block.reset(new float[256]);
            std::fill_n(block.get(), 256, -1.0f);
        }
        return block[u & 0xFF];
    }
    void clear()
    {
        for (std::unique_ptr<float[]> &block : m_blocks)
            block.reset();
    }

private:
    std::array<std::unique_ptr<float[]>, 256> m_blocks;
};

} // namespace

// --- the screen lines of a long line -------------------------------------------
struct LongInfo {
    // Without wrap: the measured width of each segment (< 0: not measured).
    std::vector<float> widths;
    // With wrap: the starts of its screen lines found from its start
    // (exact), complete once they reach its end...
    std::vector<qint64> exact{0};
    bool exactComplete = false;
    // ...and, far from them, found from a word boundary near a place asked
    // for (provisional until the exact ones meet them).
    std::vector<qint64> prov;
    bool provComplete = false;
    // The layouts the screen lines were found with, by where each begins:
    // its first `rows` lines are screen lines of the line, the last of them
    // ending at `end`. Shown rows are drawn from them rather than laid out
    // again.
    struct Group {
        std::unique_ptr<QTextLayout> layout;
        int rows = 0;
        qint64 end = 0;
        quint64 used = 0;
    };
    std::map<qint64, Group> groups;
};

struct PlainView::Impl {
    PlainView *q;
    TextBuffer *buf = nullptr;
    qint64 lines = 1; // the buffer's line count as last seen

    qint64 caret = 0;
    qint64 anchor = 0;
    qreal desiredX = -1;
    bool wrap = false;
    bool readOnly = false;
    bool editing = false; // inside an edit of our own: the caret is set after

    QFont font;
    QColor background;
    QColor foreground;
    int lineH = 16;
    qreal tabStop = 64;
    qreal avgAdvance = 8;
    qreal spaceWidth = 8;
    qreal maxWidth = 0;

    qint64 topLine = 0;
    qint64 topOffset = 0; // where the top screen line starts in topLine

    // Layouts: key (line, part): part -1 a whole line, else a segment of a
    // long line (without wrap) or the start of its screen line (with wrap).
    struct CacheEntry {
        std::unique_ptr<QTextLayout> layout;
        quint64 used = 0;
    };
    std::map<std::pair<qint64, qint64>, CacheEntry> cache;
    quint64 tick = 0;
    std::map<qint64, LongInfo> longs;

    // Screen lines per text line, with wrap, and their running sums.
    // Two bytes a line (an inserted line moves few bytes even in a text of
    // millions): 0 not counted, Many for a long line whose count is its
    // screen-line starts (longs).
    std::vector<quint16> counts;
    static constexpr quint16 Many = 0xFFFF;
    qint64 countAt(qint64 line) const
    {
        const quint16 c = counts[size_t(line)];
        if (c != Many)
            return c;
        const auto it = longs.find(line);
        return it != longs.end() ? qint64(it->second.exact.size()) : 1;
    }
    std::vector<qint64> checkpoints; // screen lines before line 64*k
    qint64 valid = 0;                // lines [0, valid) are counted...
    qint64 validSum = 0;             // ...and take this many screen lines
    UnitMeasures advances;  // per UTF-16 code unit
    UnitMeasures overhangs; // how far a glyph reaches past its advance
    std::unordered_map<quint64, float> wordWidths;
    std::unique_ptr<QFontMetricsF> metrics;
    mutable qint64 placePending = -1; // a place asked for and not known yet

    QBasicTimer blinkTimer;
    bool caretShown = true;
    QBasicTimer idleTimer;
    QBasicTimer scrollTimer;
    bool settingBars = false;

    // Mouse.
    enum class Unit { Character, Word, Line };
    Unit dragUnit = Unit::Character;
    qint64 dragOrigin = -1; // anchor of a drag selection; -1: no drag
    qint64 dragOriginEnd = -1;
    bool mayStartDrag = false;
    QPoint pressPoint;
    QPoint lastMouse;
    QElapsedTimer doubleClickClock;
    QPoint doubleClickPoint;
    bool droppedOnSelf = false;
    qint64 dropCaret = -1;

    // Input method.
    QString preedit;
    QList<QTextLayout::FormatRange> preeditFormats;
    int preeditCursor = 0;

    std::function<void()> copyHook, cutHook, pasteHook;
    std::function<bool(const QMimeData &, qint64)> dropHook;
    bool takesDrop(const QDropEvent &event) const
    {
        if (!buf || readOnly)
            return false;
        const QMimeData &content = *event.mimeData();
        return content.hasText() || (event.source() != q && dropHook && dropHook(content, -1));
    }

    bool primaryPending = false;

    explicit Impl(PlainView *view) : q(view) {}

    // --- basic geometry ----------------------------------------------------------
    // The start and length of the lines asked for last: the view asks for
    // the same few lines again and again, the buffer finds them in a tree.
    struct LineMemo {
        qint64 line = -1;
        qint64 start = 0;
        qint64 length = 0;
    };
    mutable std::vector<LineMemo> memo = std::vector<LineMemo>(1024);
    const LineMemo &lineMemo(qint64 line) const
    {
        LineMemo &m = memo[size_t(line) & 1023];
        if (m.line != line) {
            m.line = line;
            m.start = buf->lineStart(line);
            m.length = buf->lineLength(line);
        }
        return m;
    }
    void forgetLines()
    {
        for (LineMemo &m : memo)
            m.line = -1;
    }
    qint64 lineLen(qint64 line) const { return buf ? lineMemo(line).length : 0; }
    qint64 lineBegin(qint64 line) const { return buf ? lineMemo(line).start : 0; }
    bool isLong(qint64 line) const { return lineLen(line) > LongLine; }
    qreal wrapWidth() const { return std::max(16, q->viewport()->width() - 2 * Margin); }
    int fullRows() const { return std::max(1, q->viewport()->height() / lineH); }
    qreal hscroll() const { return q->horizontalScrollBar()->value(); }

    void setFontMetrics()
    {
        const QFontMetricsF fm(font);
        lineH = std::max(1, int(std::ceil(fm.height())));
        spaceWidth = fm.horizontalAdvance(QLatin1Char(' '));
        tabStop = 8 * spaceWidth;
        avgAdvance = std::max<qreal>(1, fm.averageCharWidth());
        metrics = std::make_unique<QFontMetricsF>(font);
        advances.clear();
        overhangs.clear();
        wordWidths.clear();
    }

    QTextOption option(bool wrapped) const
    {
        QTextOption o;
        o.setTabStopDistance(tabStop);
        o.setWrapMode(wrapped ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        o.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        return o;
    }

    // A layout of `text`, the part of `line` from `offset` on; with the
    // pre-edit text when the caret is in it.
    std::unique_ptr<QTextLayout> makeLayout(const QString &text, qint64 line, qint64 offset, bool wrapped) const
    {
        auto lay = std::make_unique<QTextLayout>(text, font);
        lay->setTextOption(option(wrapped));
        lay->setCacheEnabled(true);
        if (!preedit.isEmpty() && buf) {
            const qint64 cl = buf->lineOf(caret);
            const qint64 co = caret - lineBegin(cl);
            if (cl == line && co >= offset && co <= offset + text.size()) {
                lay->setPreeditArea(int(co - offset), preedit);
                QList<QTextLayout::FormatRange> f = preeditFormats;
                for (auto &r : f)
                    r.start += int(co - offset);
                lay->setFormats(f);
            }
        }
        lay->beginLayout();
        qreal y = 0;
        for (;;) {
            QTextLine tl = lay->createLine();
            if (!tl.isValid())
                break;
            tl.setLineWidth(wrapWidth());
            tl.setPosition(QPointF(0, y));
            y += lineH;
        }
        lay->endLayout();
        return lay;
    }

    QTextLayout *cached(qint64 line, qint64 part)
    {
        auto it = cache.find({line, part});
        if (it == cache.end())
            return nullptr;
        it->second.used = ++tick;
        return it->second.layout.get();
    }

    QTextLayout *store(qint64 line, qint64 part, std::unique_ptr<QTextLayout> lay)
    {
        if (cache.size() >= CacheSize)
            dropOldestLayouts();
        CacheEntry &e = cache[{line, part}];
        e.layout = std::move(lay);
        e.used = ++tick;
        return e.layout.get();
    }

    // Room in the cache: the quarter of the layouts used longest ago go at
    // once, so that a page of new screen lines does not look through the
    // whole cache for each one.
    void dropOldestLayouts()
    {
        std::vector<quint64> ticks;
        ticks.reserve(cache.size());
        for (const auto &entry : cache)
            ticks.push_back(entry.second.used);
        const size_t drop = std::max<size_t>(1, cache.size() / 4);
        std::nth_element(ticks.begin(), ticks.begin() + ptrdiff_t(drop - 1), ticks.end());
        const quint64 newestDropped = ticks[drop - 1];
        for (auto it = cache.begin(); it != cache.end();)
            it = it->second.used <= newestDropped ? cache.erase(it) : std::next(it);
    }

    // The layout of a whole (not long) line.
    QTextLayout *lineLayout(qint64 line)
    {
        if (QTextLayout *l = cached(line, -1))
            return l;
        auto lay = makeLayout(buf ? buf->lineText(line) : QString(), line, 0, wrap);
        if (!wrap && lay->lineCount() > 0)
            maxWidth = std::max(maxWidth, lay->lineAt(0).naturalTextWidth());
        return store(line, -1, std::move(lay));
    }

    // --- long lines without wrap: segments side by side ------------------------------
    qint64 segmentCount(qint64 len) const { return std::max<qint64>(1, (len + Segment - 1) / Segment); }
    qint64 segmentStart(qint64 line, qint64 i, qint64 len) const
    {
        qint64 s = std::min(len, i * Segment);
        if (s > 0 && s < len && buf->charAt(lineBegin(line) + s).isLowSurrogate())
            ++s;
        return s;
    }
    LongInfo &longInfo(qint64 line)
    {
        LongInfo &info = longs[line];
        const size_t n = size_t(segmentCount(lineLen(line)));
        if (!wrap && info.widths.size() != n)
            info.widths.resize(n, -1.0f);
        return info;
    }
    qreal estimatedAdvance(const LongInfo &info) const
    {
        double w = 0, c = 0;
        for (size_t i = 0; i < info.widths.size() && c < 1e6; ++i)
            if (info.widths[i] >= 0)
                w += info.widths[i], c += Segment;
        return c > 0 ? w / c : avgAdvance;
    }
    qreal segmentWidth(const LongInfo &info, qint64 line, qint64 i, qint64 len, qreal advance) const
    {
        if (info.widths[size_t(i)] >= 0)
            return info.widths[size_t(i)];
        // (Every segment but the last holds about Segment characters.)
        return advance * qreal(i + 1 < segmentCount(len) ? Segment : len - segmentStart(line, i, len));
    }
    // The x of segment i from the line's start.
    qreal segmentX(qint64 line, qint64 i)
    {
        LongInfo &info = longInfo(line);
        const qint64 len = lineLen(line);
        const qreal adv = estimatedAdvance(info);
        qreal x = 0;
        for (qint64 j = 0; j < i; ++j) {
            if (info.widths[size_t(j)] >= 0)
                x += info.widths[size_t(j)];
            else
                x += adv * qreal(j + 1 < i ? Segment : segmentStart(line, j + 1, len) - segmentStart(line, j, len));
        }
        return x;
    }
    qreal longWidth(qint64 line) { return segmentX(line, segmentCount(lineLen(line))); }
    QTextLayout *segmentLayout(qint64 line, qint64 i)
    {
        if (QTextLayout *l = cached(line, i))
            return l;
        const qint64 len = lineLen(line);
        const qint64 s = segmentStart(line, i, len);
        const qint64 e = segmentStart(line, i + 1, len);
        auto lay = makeLayout(buf->text(lineBegin(line) + s, e - s), line, s, false);
        LongInfo &info = longInfo(line);
        if (lay->lineCount() > 0)
            info.widths[size_t(i)] = float(lay->lineAt(0).naturalTextWidth());
        return store(line, i, std::move(lay));
    }
    qint64 segmentOf(qint64 line, qint64 offset) const
    {
        const qint64 len = lineLen(line);
        qint64 i = std::min(offset / Segment, segmentCount(len) - 1);
        if (i > 0 && segmentStart(line, i, len) > offset)
            --i;
        return i;
    }

    // --- long lines with wrap: screen lines found chunk by chunk ---------------------
    // Lays out one chunk from the chain's last start and adds the starts
    // found; the chunk's last screen line is left for the next chunk. Screen
    // lines are found from the words' widths where the text allows it; for
    // screen lines about to be shown, only while nearly every word's width
    // is known already: a page of words measured one by one costs more than
    // laying the chunk out, and a chunk's layout is kept to draw its screen
    // lines from (those found from the widths are each laid out again).
    void extendChain(qint64 line, std::vector<qint64> &chain, bool &complete, qint64 chunk = WrapChunk,
                     bool shown = true)
    {
        const qint64 len = lineLen(line);
        const qint64 s = chain.back();
        qint64 n = std::min(chunk, len - s);
        for (;;) {
            if (s + n < len && buf->charAt(lineBegin(line) + s + n).isLowSurrogate())
                ++n;
            const bool final = s + n >= len;
            const QString text = buf->text(lineBegin(line) + s, n);
            if (auto rows = greedyRows(text, shown)) {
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
            auto lay = std::make_unique<QTextLayout>(text, font);
            lay->setTextOption(option(true));
            lay->setCacheEnabled(true);
            lay->beginLayout();
            qreal y = 0;
            for (;;) {
                QTextLine tl = lay->createLine();
                if (!tl.isValid())
                    break;
                tl.setLineWidth(wrapWidth());
                tl.setPosition(QPointF(0, y));
                y += lineH;
            }
            lay->endLayout();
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

    void keepGroup(qint64 line, qint64 start, std::unique_ptr<QTextLayout> lay, int rows, qint64 end)
    {
        if (!preedit.isEmpty() || rows < 1)
            return;
        // Room first: the group used longest ago goes.
        size_t total = 0;
        LongInfo::Group *oldest = nullptr;
        std::map<qint64, LongInfo::Group> *oldestIn = nullptr;
        qint64 oldestKey = 0;
        for (auto &[l, info] : longs) {
            total += info.groups.size();
            for (auto &[k, g] : info.groups)
                if (!oldest || g.used < oldest->used) {
                    oldest = &g;
                    oldestIn = &info.groups;
                    oldestKey = k;
                }
        }
        if (total >= MaxGroups && oldestIn)
            oldestIn->erase(oldestKey);
        LongInfo::Group &g = longInfo(line).groups[start];
        g.layout = std::move(lay);
        g.rows = rows;
        g.end = end;
        g.used = ++tick;
    }

    // A screen line of a long wrapped line as it is drawn: line `index` of
    // `layout`, whose text begins at `base` in the line.
    struct RowView {
        QTextLayout *layout = nullptr;
        int index = 0;
        qint64 base = 0;
        QTextLine textLine() const { return layout->lineAt(index); }
    };
    RowView rowView(qint64 line, qint64 start, qint64 end)
    {
        if (preedit.isEmpty()) {
            const auto info = longs.find(line);
            if (info != longs.end() && !info->second.groups.empty()) {
                auto &groups = info->second.groups;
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
                        const qint64 rowEnd =
                            lo + 1 < g.rows ? it->first + g.layout->lineAt(lo + 1).textStart() : g.end;
                        if (g.layout->lineAt(lo).textStart() == rel && rowEnd == end) {
                            g.used = ++tick;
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
    void joinChains(LongInfo &info)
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
    qint64 restartPoint(qint64 line, qint64 offset)
    {
        const qint64 from = std::max<qint64>(0, offset - 2048);
        const qint64 ls = lineBegin(line);
        const QString t = buf->text(ls + std::max<qint64>(0, from - 1024), from - std::max<qint64>(0, from - 1024));
        const qsizetype blank = t.lastIndexOf(QLatin1Char(' '));
        qint64 p = blank >= 0 ? from - t.size() + blank + 1 : from;
        if (p > 0 && p < lineLen(line) && buf->charAt(ls + p).isLowSurrogate())
            ++p;
        return p;
    }

    // The start and end of the screen line of a long wrapped line holding
    // `offset`.
    std::pair<qint64, qint64> longRow(qint64 line, qint64 offset)
    {
        LongInfo &info = longInfo(line);
        const qint64 len = lineLen(line);
        if (info.exactComplete || offset < info.exact.back() + FarAhead) {
            while (!info.exactComplete && info.exact.back() <= offset) {
                extendChain(line, info.exact, info.exactComplete);
                joinChains(info);
            }
            if (offset < info.exact.back() || info.exactComplete) {
                auto it = std::upper_bound(info.exact.begin(), info.exact.end(), offset) - 1;
                const qint64 end = it + 1 != info.exact.end() ? *(it + 1) : len;
                return {*it, end};
            }
        }
        if (info.prov.empty() || info.prov.front() > offset
            || (!info.provComplete && offset > info.prov.back() + FarAhead)) {
            info.prov.assign(1, restartPoint(line, offset));
            info.provComplete = false;
        }
        while (!info.provComplete && info.prov.back() <= offset)
            extendChain(line, info.prov, info.provComplete);
        auto it = std::upper_bound(info.prov.begin(), info.prov.end(), offset) - 1;
        const qint64 end = it + 1 != info.prov.end() ? *(it + 1) : len;
        return {*it, end};
    }

    qreal charsPerRow(const LongInfo &info) const
    {
        if (info.exact.size() > 1)
            return std::max<qreal>(1, qreal(info.exact.back()) / qreal(info.exact.size() - 1));
        return std::max<qreal>(1, wrapWidth() / avgAdvance);
    }

    // Screen lines of a long wrapped line: exact once found to its end.
    qint64 longRows(qint64 line, bool *exact = nullptr)
    {
        LongInfo &info = longInfo(line);
        if (exact)
            *exact = info.exactComplete;
        if (info.exactComplete)
            return qint64(info.exact.size());
        return qint64(info.exact.size()) - 1
            + qint64(std::ceil(qreal(lineLen(line) - info.exact.back()) / charsPerRow(info)));
    }

    // The index of the screen line starting at `start` in a long wrapped
    // line (estimated in the provisional part).
    qint64 longRowIndex(qint64 line, qint64 start, bool *exact = nullptr)
    {
        LongInfo &info = longInfo(line);
        auto it = std::lower_bound(info.exact.begin(), info.exact.end(), start);
        if (it != info.exact.end() && *it == start) {
            if (exact)
                *exact = true;
            return qint64(it - info.exact.begin());
        }
        if (exact)
            *exact = false;
        qint64 base = qint64(info.exact.size()) - 1;
        qint64 from = info.exact.back();
        if (!info.prov.empty() && info.prov.front() <= start) {
            base += qint64(std::llround(qreal(info.prov.front() - from) / charsPerRow(info)));
            return base + qint64(std::lower_bound(info.prov.begin(), info.prov.end(), start) - info.prov.begin());
        }
        return base + qint64(std::llround(qreal(start - from) / charsPerRow(info)));
    }

    QTextLayout *rowLayout(qint64 line, qint64 start, qint64 end)
    {
        if (QTextLayout *l = cached(line, start)) {
            if (l->text().size() == end - start && l->preeditAreaText().isEmpty() && preedit.isEmpty())
                return l;
            cache.erase({line, start});
        }
        return store(line, start, makeLayout(buf->text(lineBegin(line) + start, end - start), line, start, false));
    }

    // --- screen lines ----------------------------------------------------------
    struct Row {
        qint64 line = 0;
        qint64 start = 0; // offsets in the line
        qint64 end = 0;
        bool operator==(const Row &o) const { return line == o.line && start == o.start; }
        bool operator<(const Row &o) const { return line < o.line || (line == o.line && start < o.start); }
    };

    Row rowAt(qint64 line, qint64 offset)
    {
        line = std::clamp<qint64>(line, 0, lines - 1);
        const qint64 len = lineLen(line);
        offset = std::clamp<qint64>(offset, 0, len);
        if (!wrap || !buf)
            return {line, 0, len};
        if (len > LongLine) {
            auto [s, e] = longRow(line, offset);
            return {line, s, e};
        }
        QTextLayout *lay = lineLayout(line);
        int i = lay->lineCount() - 1;
        while (i > 0 && lay->lineAt(i).textStart() > offset)
            --i;
        if (i < 0)
            return {line, 0, len};
        const QTextLine tl = lay->lineAt(i);
        const qint64 end = i + 1 < lay->lineCount() ? lay->lineAt(i + 1).textStart() : len;
        return {line, tl.textStart(), end};
    }
    Row firstRow(qint64 line) { return rowAt(line, 0); }
    Row lastRow(qint64 line) { return rowAt(line, lineLen(line)); }
    std::optional<Row> nextRow(const Row &r)
    {
        if (r.end < lineLen(r.line))
            return rowAt(r.line, r.end);
        if (r.line + 1 < lines)
            return firstRow(r.line + 1);
        return std::nullopt;
    }
    std::optional<Row> prevRow(const Row &r)
    {
        if (r.start > 0)
            return rowAt(r.line, r.start - 1);
        if (r.line > 0)
            return lastRow(r.line - 1);
        return std::nullopt;
    }
    Row topRow() { return rowAt(topLine, topOffset); }
    // The row `n` screen lines below (above, n < 0) `r`, as far as the text goes.
    // `short_` tells whether the text ended first.
    Row moveRows(Row r, qint64 n, bool *short_ = nullptr)
    {
        if (short_)
            *short_ = false;
        if (!wrap) {
            const qint64 l = std::clamp<qint64>(r.line + n, 0, lines - 1);
            if (short_)
                *short_ = l != r.line + n;
            return rowAt(l, 0);
        }
        for (; n > 0; --n)
            if (auto next = nextRow(r))
                r = *next;
            else
                break;
        for (; n < 0; ++n)
            if (auto prev = prevRow(r))
                r = *prev;
            else
                break;
        if (short_)
            *short_ = n != 0;
        return r;
    }
    // The highest top that still fills the view.
    // (Kept until the text, the width or the height changes.)
    std::optional<std::pair<Row, int>> lastTopKept;
    Row lastTop()
    {
        if (!wrap)
            return rowAt(std::max<qint64>(0, lines - fullRows()), 0);
        if (!lastTopKept || lastTopKept->second != fullRows())
            lastTopKept = std::make_pair(moveRows(lastRow(lines - 1), -(fullRows() - 1)), fullRows());
        return lastTopKept->first;
    }
    // Screen lines from `a` down to `b`, up to `limit` (limit + 1 when further).
    qint64 rowsBetween(Row a, const Row &b, qint64 limit)
    {
        if (!wrap)
            return std::min(b.line - a.line, limit + 1);
        qint64 n = 0;
        while (!(a == b) && n <= limit) {
            auto next = nextRow(a);
            if (!next)
                break;
            a = *next;
            ++n;
        }
        return n;
    }

    // x of `offset` in its row, from the text's left edge.
    qreal xOf(const Row &r, qint64 offset)
    {
        const qint64 len = lineLen(r.line);
        if (len > LongLine && !wrap) {
            const qint64 i = segmentOf(r.line, offset);
            QTextLayout *lay = segmentLayout(r.line, i);
            return segmentX(r.line, i) + lay->lineAt(0).cursorToX(int(offset - segmentStart(r.line, i, len)));
        }
        if (len > LongLine) {
            const RowView v = rowView(r.line, r.start, r.end);
            return v.textLine().cursorToX(int(offset - v.base));
        }
        QTextLayout *lay = lineLayout(r.line);
        for (int i = 0; i < lay->lineCount(); ++i)
            if (lay->lineAt(i).textStart() == r.start)
                return lay->lineAt(i).cursorToX(int(offset));
        return 0;
    }

    // The offset in row `r` nearest to x.
    qint64 offsetAtX(const Row &r, qreal x)
    {
        const qint64 len = lineLen(r.line);
        qint64 off = r.start;
        if (len > LongLine && !wrap) {
            LongInfo &info = longInfo(r.line);
            const qreal adv = estimatedAdvance(info);
            const qint64 n = segmentCount(len);
            qreal sx = 0;
            qint64 i = 0;
            for (; i + 1 < n; ++i) {
                const qreal w = segmentWidth(info, r.line, i, len, adv);
                if (sx + w > x)
                    break;
                sx += w;
            }
            QTextLayout *lay = segmentLayout(r.line, i);
            sx = segmentX(r.line, i);
            off = segmentStart(r.line, i, len) + lay->lineAt(0).xToCursor(x - sx);
        } else if (len > LongLine) {
            const RowView v = rowView(r.line, r.start, r.end);
            off = v.base + v.textLine().xToCursor(x);
        } else {
            QTextLayout *lay = lineLayout(r.line);
            for (int i = 0; i < lay->lineCount(); ++i)
                if (lay->lineAt(i).textStart() == r.start) {
                    off = lay->lineAt(i).xToCursor(x);
                    break;
                }
        }
        // The end of a wrapped screen line is the start of the next one:
        // stay on this one.
        if (r.end < len && off >= r.end)
            off = std::max(r.start, r.end - 1);
        return std::clamp(off, r.start, r.end);
    }

    // y of row `r` in the viewport (far above or below when off screen).
    qint64 rowY(const Row &r)
    {
        const Row top = topRow();
        if (!wrap)
            return (r.line - top.line) * lineH;
        const qint64 rows = fullRows() + 2;
        if (r.line > top.line + rows)
            return (r.line - top.line) * lineH;
        if (r.line < top.line - rows)
            return (r.line - top.line) * lineH;
        if (top < r || top == r)
            return rowsBetween(top, r, 4 * rows) * lineH;
        return -rowsBetween(r, top, 4 * rows) * lineH;
    }

    qint64 positionAt(const QPoint &p)
    {
        if (!buf)
            return 0;
        Row r = topRow();
        const qint64 n = p.y() >= 0 ? p.y() / lineH : -((-p.y() + lineH - 1) / lineH);
        r = moveRows(r, n);
        const qint64 off = offsetAtX(r, p.x() - Margin + hscroll());
        return lineBegin(r.line) + off;
    }

    QRect characterRect(qint64 position)
    {
        if (!buf)
            return QRect(Margin, 0, int(spaceWidth), lineH);
        position = std::clamp<qint64>(position, 0, buf->length());
        const qint64 line = buf->lineOf(position);
        const qint64 off = position - lineBegin(line);
        const Row r = rowAt(line, off);
        const qreal x = xOf(r, off);
        qreal w = spaceWidth;
        if (off < r.end) {
            const qint64 next = nextCharOffset(line, off);
            if (next <= r.end && rowAt(line, next) == r)
                w = std::abs(xOf(r, next) - x);
            if (w < 1)
                w = spaceWidth;
        }
        const qint64 y = rowY(r);
        return QRect(int(std::floor(Margin - hscroll() + x)), int(std::clamp<qint64>(y, -(1 << 29), 1 << 29)),
                     std::max(1, int(std::ceil(w))), lineH);
    }

    // --- characters and words -------------------------------------------------------
    // The text around `off` in `line` and where it starts.
    QString window(qint64 line, qint64 off, qint64 *base)
    {
        const qint64 len = lineLen(line);
        if (len <= LongLine) {
            *base = 0;
            return buf->lineText(line);
        }
        *base = std::max<qint64>(0, off - 512);
        return buf->text(lineBegin(line) + *base, std::min<qint64>(1024, len - *base));
    }

    qint64 nextCharOffset(qint64 line, qint64 off)
    {
        const qint64 len = lineLen(line);
        if (off >= len)
            return len;
        if (len <= LongLine) {
            QTextLayout *lay = lineLayout(line);
            if (preedit.isEmpty())
                return lay->nextCursorPosition(int(off));
        }
        qint64 base = 0;
        const QString t = window(line, off, &base);
        QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, t);
        f.setPosition(int(off - base));
        const qsizetype n = f.toNextBoundary();
        return n < 0 ? len : base + n;
    }
    qint64 prevCharOffset(qint64 line, qint64 off)
    {
        if (off <= 0)
            return 0;
        if (lineLen(line) <= LongLine) {
            QTextLayout *lay = lineLayout(line);
            if (preedit.isEmpty())
                return lay->previousCursorPosition(int(off));
        }
        qint64 base = 0;
        const QString t = window(line, off, &base);
        QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, t);
        f.setPosition(int(off - base));
        const qsizetype n = f.toPreviousBoundary();
        return n < 0 ? 0 : base + n;
    }
    qint64 nextChar(qint64 pos)
    {
        const qint64 line = buf->lineOf(pos);
        const qint64 off = pos - lineBegin(line);
        if (off >= lineLen(line))
            return std::min(pos + 1, buf->length());
        return lineBegin(line) + nextCharOffset(line, off);
    }
    qint64 prevChar(qint64 pos)
    {
        const qint64 line = buf->lineOf(pos);
        const qint64 off = pos - lineBegin(line);
        if (off == 0)
            return std::max<qint64>(0, pos - 1);
        return lineBegin(line) + prevCharOffset(line, off);
    }
    qint64 wordMove(qint64 pos, bool forward)
    {
        const qint64 line = buf->lineOf(pos);
        const qint64 ls = lineBegin(line);
        const qint64 off = pos - ls;
        const qint64 len = lineLen(line);
        if (forward && off >= len)
            return std::min(pos + 1, buf->length());
        if (!forward && off == 0)
            return std::max<qint64>(0, pos - 1);
        qint64 base = 0;
        const QString t = window(line, off, &base);
        QTextLayout tmp(t, font);
        QTextLayout *lay = len <= LongLine && preedit.isEmpty() ? lineLayout(line) : &tmp;
        const int i = int(off - base);
        const int r = forward ? lay->nextCursorPosition(i, QTextLayout::SkipWords)
                              : lay->previousCursorPosition(i, QTextLayout::SkipWords);
        return ls + base + r;
    }
    std::pair<qint64, qint64> wordAt(qint64 pos)
    {
        const qint64 line = buf->lineOf(pos);
        const qint64 ls = lineBegin(line);
        const qint64 off = pos - ls;
        qint64 base = 0;
        const QString t = window(line, off, &base);
        if (t.isEmpty())
            return {pos, pos};
        const int i = int(std::min<qint64>(off - base, t.size()));
        QTextBoundaryFinder f(QTextBoundaryFinder::Word, t);
        f.setPosition(i);
        qsizetype s = i, e = i;
        if (!(f.isAtBoundary() && (f.boundaryReasons() & QTextBoundaryFinder::StartOfItem))) {
            s = f.toPreviousBoundary();
            if (s < 0)
                s = 0;
        }
        if (i == t.size() && i > 0) {
            // At the end of the line: the word before.
            f.setPosition(i);
            s = f.toPreviousBoundary();
            e = i;
            return {ls + base + std::max<qsizetype>(0, s), ls + base + e};
        }
        f.setPosition(i);
        e = f.toNextBoundary();
        if (e < 0)
            e = t.size();
        return {ls + base + s, ls + base + e};
    }

    // --- caret ---------------------------------------------------------------------
    // `position` itself, or the start of the surrogate pair it would split.
    qint64 wholeChar(qint64 position) const
    {
        if (position <= 0 || position >= buf->length())
            return position;
        const QString around = buf->text(position - 1, 2);
        return around.size() == 2 && around[0].isHighSurrogate() && around[1].isLowSurrogate() ? position - 1
                                                                                                : position;
    }

    // Moves the caret and the anchor (never between the halves of a
    // surrogate pair). A move that is not an edit's own ends the buffer's
    // run of typing or deleting: the next edit is an undo step of its own.
    void setCaretInternal(qint64 position, qint64 anchorPos, bool keepX = false, bool endsRun = true)
    {
        const qint64 n = buf ? buf->length() : 0;
        position = std::clamp<qint64>(position, 0, n);
        anchorPos = std::clamp<qint64>(anchorPos, 0, n);
        if (buf) {
            position = wholeChar(position);
            anchorPos = wholeChar(anchorPos);
        }
        if (!keepX)
            desiredX = -1;
        if (position == caret && anchorPos == anchor)
            return;
        if (endsRun && buf && !editing)
            buf->closeUndoStep();
        const bool hadSelection = caret != anchor;
        const qint64 oldCaret = caret;
        caret = position;
        anchor = anchorPos;
        caretShown = true;
        if (blinkTimer.isActive())
            startBlink();
        if (!hadSelection && caret == anchor && preedit.isEmpty() && buf && !editing) {
            updateRowOf(oldCaret);
            updateRowOf(caret);
        } else {
            q->viewport()->update();
        }
        if (QAccessible::isActive()) {
            QAccessibleTextCursorEvent ev(q, int(std::min<qint64>(caret, INT_MAX)));
            QAccessible::updateAccessibility(&ev);
            if (hadSelection || caret != anchor) {
                QAccessibleTextSelectionEvent sel(q, int(std::min<qint64>(std::min(caret, anchor), INT_MAX)),
                                                  int(std::min<qint64>(std::max(caret, anchor), INT_MAX)));
                QAccessible::updateAccessibility(&sel);
            }
        }
        if (q->hasFocus())
            QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle | Qt::ImSurroundingText
                                                   | Qt::ImCursorPosition | Qt::ImAnchorPosition
                                                   | Qt::ImCurrentSelection);
        emit q->caretMoved();
    }

    // Repaints the screen line of `position`.
    void updateRowOf(qint64 position)
    {
        position = std::clamp<qint64>(position, 0, buf->length());
        const qint64 line = buf->lineOf(position);
        const qint64 y = rowY(rowAt(line, position - lineBegin(line)));
        if (y > -lineH && y < q->viewport()->height())
            q->viewport()->update(QRect(0, int(y), q->viewport()->width(), lineH));
    }

    void startBlink()
    {
        const int flash = QApplication::cursorFlashTime();
        if (flash > 0 && q->hasFocus())
            blinkTimer.start(flash / 2, q);
        else
            blinkTimer.stop();
        caretShown = true;
    }

    void moveCaret(qint64 position, bool select, bool keepX = false)
    {
        setCaretInternal(position, select ? anchor : position, keepX);
        ensureVisible();
        if (select)
            schedulePrimary();
    }

    void ensureVisible()
    {
        if (!buf)
            return;
        const qint64 cl = buf->lineOf(caret);
        const qint64 co = caret - lineBegin(cl);
        const Row cr = rowAt(cl, co);
        const qint64 rows = fullRows();
        Row top = topRow();
        if (cr < top) {
            setTop(cr);
        } else if (!wrap) {
            if (cr.line >= top.line + rows)
                setTop(rowAt(cr.line - rows + 1, 0));
        } else if (cr.line - top.line > 2 * rows || rowsBetween(top, cr, rows) >= rows) {
            setTop(moveRows(cr, -(rows - 1)));
        }
        if (!wrap) {
            const qreal x = xOf(cr, co);
            if (isLong(cl))
                maxWidth = std::max(maxWidth, longWidth(cl));
            const qreal vw = q->viewport()->width() - 2 * Margin;
            const qreal h = hscroll();
            qreal want = h;
            if (x < h)
                want = std::max<qreal>(0, x - vw / 3);
            else if (x + spaceWidth > h + vw)
                want = x + spaceWidth - vw + vw / 3;
            updateScrollBars();
            if (want != h) {
                QScrollBar *hb = q->horizontalScrollBar();
                if (want > hb->maximum()) {
                    settingBars = true;
                    hb->setMaximum(int(std::ceil(want)));
                    settingBars = false;
                }
                hb->setValue(int(want));
            }
        }
        updateScrollBars();
    }

    void setTop(const Row &r)
    {
        Row t = r;
        const Row last = lastTop();
        if (last < t)
            t = last;
        if (t.line == topLine && t.start == topOffset)
            return;
        topLine = t.line;
        topOffset = t.start;
        updateScrollBars();
        q->viewport()->update();
    }

    void scrollRows(qint64 n)
    {
        if (!buf)
            return;
        setTop(moveRows(topRow(), n));
    }

    // --- the screen-line counts (with wrap) ---------------------------------------------
    void resetCounts()
    {
        counts.clear();
        checkpoints.clear();
        valid = 0;
        validSum = 0;
        if (wrap && buf) {
            counts.assign(size_t(lines), 0);
            checkpoints.assign(size_t(lines / 64 + 1), 0);
        }
        scheduleIdle();
    }

    bool fitsOneLine(QStringView text)
    {
        const qreal budget = wrapWidth() * 0.97 - 4;
        if (qreal(text.size()) * 0.5 > budget)
            return false;
        qreal sum = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x20 || c.isSurrogate())
                return false;
            sum += advance(c);
            if (sum > budget)
                return false;
        }
        return true;
    }

    qreal advance(QChar c)
    {
        float &a = advances[c.unicode()];
        if (a < 0)
            a = float(metrics->horizontalAdvance(c));
        return a;
    }

    // How far the glyph of `c` reaches right of its advance (a negative
    // right bearing): the layout counts it when it decides whether a word
    // still fits.
    qreal overhang(QChar c)
    {
        float &o = overhangs[c.unicode()];
        if (o < 0)
            o = float(std::max<qreal>(0, -metrics->rightBearing(c)));
        return o;
    }

    // A word's width measured whole (with its kerning), kept.
    std::optional<qreal> knownWord(QStringView w) const
    {
        const auto it = wordWidths.find(wordKey(w));
        if (it == wordWidths.end())
            return std::nullopt;
        return it->second;
    }
    static quint64 wordKey(QStringView w) { return quint64(qHash(w, 0x51ed)) ^ (quint64(w.size()) << 52); }
    qreal measureWord(QStringView w)
    {
        if (auto known = knownWord(w))
            return *known;
        if (wordWidths.size() > 300000)
            wordWidths.clear();
        const qreal v = metrics->horizontalAdvance(w.toString());
        wordWidths.emplace(wordKey(w), float(v));
        return v;
    }

    // The starts of the screen lines of `text` found from its words' widths
    // (each measured whole once, with its kerning and ligatures, and kept),
    // the way the layout breaks them: a word goes to the next line when it,
    // with the blanks before it, no longer fits; blanks at a line's end
    // hang; a word's last glyph may not reach past the width. Only for text
    // that breaks nowhere but after blanks; nullopt when a decision is too
    // close to call or a word is wider than the line: only a layout can tell
    // those. With `knownOnly`, also nullopt once more than a few words were
    // not measured yet (a word typed is measured, a new page of words is
    // laid out).
    std::optional<std::vector<qint64>> greedyRows(QStringView text, bool knownOnly = false)
    {
        int unknownLeft = 8;
        if (!breaksOnlyAtBlanks(text))
            return std::nullopt;
        const qreal width = wrapWidth();
        const qreal margin = 0.05;
        std::vector<qint64> starts{0};
        qreal line = 0;
        bool empty = true;
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n) {
            qsizetype blanks = 0;
            while (i < n && text[i] == QLatin1Char(' '))
                ++blanks, ++i;
            if (i == n)
                break;
            const qsizetype start = i;
            while (i < n && text[i] != QLatin1Char(' '))
                ++i;
            // A word of several screen lines' worth of characters breaks
            // inside itself, which only a layout finds: not worth measuring.
            if (qreal(i - start) * avgAdvance > 2 * width)
                return std::nullopt;
            const QStringView w = text.sliced(start, i - start);
            if (knownOnly && !knownWord(w) && --unknownLeft < 0)
                return std::nullopt;
            const qreal word = measureWord(w);
            const qreal over = overhang(text[i - 1]);
            const qreal wanted = line + qreal(blanks) * spaceWidth + word;
            if (std::abs(wanted + over - width) < margin)
                return std::nullopt;
            if (wanted + over <= width) {
                line = wanted;
            } else if (empty) {
                return std::nullopt;
            } else {
                starts.push_back(start);
                if (word + over > width - margin)
                    return std::nullopt;
                line = word;
            }
            empty = false;
        }
        return starts;
    }

    // Screen lines of `line`; nullopt when not known yet (a long line whose
    // screen lines are still being found).
    std::optional<int> countOf(qint64 line, std::optional<QStringView> given = std::nullopt)
    {
        const qint64 len = given ? given->size() : lineLen(line);
        if (len > LongLine) {
            bool exact = false;
            const qint64 n = longRows(line, &exact);
            if (!exact)
                return std::nullopt;
            return int(std::min<qint64>(n, INT_MAX));
        }
        if (len == 0)
            return 1;
        if (QTextLayout *l = cached(line, -1))
            return std::max(1, l->lineCount());
        QString own;
        if (!given)
            own = buf->lineText(line);
        const QStringView text = given ? *given : QStringView(own);
        if (fitsOneLine(text))
            return 1;
        if (auto rows = greedyRows(text))
            return int(rows->size());
        QTextLayout lay(text.toString(), font);
        lay.setTextOption(option(true));
        lay.beginLayout();
        int n = 0;
        for (;; ++n) {
            QTextLine tl = lay.createLine();
            if (!tl.isValid())
                break;
            tl.setLineWidth(wrapWidth());
        }
        lay.endLayout();
        return std::max(1, n);
    }

    // Counts lines for about `ms` milliseconds; false when all are counted.
    // The text is read a large piece at a time and cut into lines here, not
    // looked up line by line.
    bool countLines(int ms)
    {
        if (!wrap || !buf)
            return false;
        QElapsedTimer clock;
        clock.start();
        QString piece;
        qint64 pieceStart = -1;
        qint64 ls = -1; // where line `valid` starts, once known
        const qint64 total = buf->length();
        while (valid < lines) {
            const size_t i = size_t(valid);
            if (ls < 0)
                ls = lineBegin(valid);
            if (pieceStart < 0 || ls < pieceStart || ls >= pieceStart + piece.size()) {
                pieceStart = ls;
                piece = buf->text(ls, 1 << 18);
            }
            const qsizetype from = qsizetype(ls - pieceStart);
            const qsizetype nl = piece.indexOf(QLatin1Char('\n'), from);
            qint64 len;
            if (nl >= 0) {
                len = nl - from;
            } else if (pieceStart + piece.size() >= total) {
                len = piece.size() - from; // the last line
            } else if (from > 0) {
                pieceStart = -1; // read on from this line's start
                continue;
            } else {
                len = lineLen(valid); // longer than a piece
            }
            if (counts[i] == 0) {
                if (len > LongLine) {
                    LongInfo &info = longInfo(valid);
                    while (!info.exactComplete && clock.elapsed() < ms) {
                        extendChain(valid, info.exact, info.exactComplete, IdleWrapChunk, false);
                        joinChains(info);
                    }
                    if (!info.exactComplete)
                        return true;
                    counts[i] = info.exact.size() < Many ? quint16(info.exact.size()) : Many;
                } else {
                    const std::optional<int> c = countOf(valid, QStringView(piece).sliced(from, len));
                    if (!c)
                        return true;
                    counts[i] = quint16(std::clamp(*c, 1, int(Many) - 1));
                }
            }
            if ((valid & 63) == 0)
                checkpoints[size_t(valid / 64)] = validSum;
            validSum += countAt(valid);
            ++valid;
            ls += len + 1;
            if (nl < 0 && len > piece.size() - from)
                ls = -1;
            if ((valid & 255) == 0 && clock.elapsed() >= ms)
                break;
        }
        return valid < lines;
    }

    // Screen lines before `line`, exact when counted that far.
    qint64 rowsBefore(qint64 line, bool *exact = nullptr)
    {
        if (!wrap) {
            if (exact)
                *exact = true;
            return line;
        }
        if (line <= valid) {
            if (exact)
                *exact = true;
            if (line == valid)
                return validSum;
            return rowsBeforeCounted(line);
        }
        if (exact)
            *exact = false;
        qint64 s = validSum + (line - valid);
        for (auto it = longs.lower_bound(valid); it != longs.end() && it->first < line; ++it)
            s += longRows(it->first) - 1;
        return s;
    }

    qint64 totalRows()
    {
        if (!wrap)
            return lines;
        return rowsBefore(lines);
    }

    // The top row for the vertical scroll bar's value.
    Row rowForValue(qint64 v)
    {
        if (!wrap)
            return rowAt(v, 0);
        qint64 line = 0;
        qint64 acc = 0;
        if (v < validSum) {
            const qint64 kmax = (valid - 1) / 64;
            qint64 lo = 0, hi = kmax;
            while (lo < hi) {
                const qint64 mid = (lo + hi + 1) / 2;
                if (checkpoints[size_t(mid)] <= v)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            line = lo * 64;
            acc = checkpoints[size_t(lo)];
            while (line < valid && acc + countAt(line) <= v)
                acc += countAt(line++);
        } else {
            line = valid;
            acc = validSum;
            bool found = false;
            for (auto it = longs.lower_bound(valid); it != longs.end() && it->first < lines; ++it) {
                const qint64 gap = it->first - line; // lines of one screen line each
                if (v < acc + gap)
                    break;
                acc += gap;
                line = it->first;
                const qint64 n = longRows(line);
                if (v < acc + n) {
                    found = true;
                    break;
                }
                acc += n;
                ++line;
            }
            if (!found) {
                line += v - acc;
                acc = v;
            }
        }
        line = std::clamp<qint64>(line, 0, lines - 1);
        const qint64 r = std::max<qint64>(0, v - acc);
        if (r == 0)
            return firstRow(line);
        const qint64 len = lineLen(line);
        if (len > LongLine) {
            LongInfo &info = longInfo(line);
            if (r < qint64(info.exact.size()))
                return rowAt(line, info.exact[size_t(r)]);
            const qint64 guess =
                info.exact.back() + qint64(qreal(r - qint64(info.exact.size()) + 1) * charsPerRow(info));
            return rowAt(line, std::min(len, guess));
        }
        QTextLayout *lay = lineLayout(line);
        const int i = int(std::min<qint64>(r, lay->lineCount() - 1));
        return rowAt(line, lay->lineAt(i).textStart());
    }

    qint64 valueOfTop()
    {
        if (!wrap)
            return topLine;
        qint64 index = 0;
        if (isLong(topLine))
            index = longRowIndex(topLine, topOffset);
        else if (topOffset > 0) {
            QTextLayout *lay = lineLayout(topLine);
            for (int i = 0; i < lay->lineCount(); ++i)
                if (lay->lineAt(i).textStart() <= topOffset)
                    index = i;
        }
        return rowsBefore(topLine) + index;
    }

    void updateScrollBars()
    {
        if (!buf)
            return;
        settingBars = true;
        QScrollBar *vb = q->verticalScrollBar();
        const qint64 rows = fullRows();
        const qint64 total = totalRows();
        const qint64 value = valueOfTop();
        const qint64 maxValue = std::max<qint64>(value, total - rows);
        vb->setRange(0, int(std::min<qint64>(maxValue, INT_MAX)));
        vb->setPageStep(int(rows));
        vb->setSingleStep(1);
        vb->setValue(int(std::min<qint64>(value, INT_MAX)));
        QScrollBar *hb = q->horizontalScrollBar();
        if (wrap) {
            hb->setRange(0, 0);
        } else {
            const int vw = q->viewport()->width();
            hb->setRange(0, std::max(hb->value(), int(std::ceil(maxWidth)) + 2 * Margin - vw));
            hb->setPageStep(vw);
            hb->setSingleStep(std::max(1, int(spaceWidth * 2)));
        }
        settingBars = false;
    }

    // --- idle work -------------------------------------------------------------------
    void scheduleIdle()
    {
        if (!idleTimer.isActive())
            idleTimer.start(0, q);
    }

    // Measures segments of long lines without wrap, finds screen lines of
    // long lines with it, and counts screen lines; false when all is done.
    bool idleWork()
    {
        if (!buf)
            return false;
        QElapsedTimer clock;
        clock.start();
        bool more = false;
        bool changed = false;
        if (!wrap) {
            // Measure the segments of long lines in view that are shown and
            // a few either side, so that what is shown sits where it
            // belongs; the rest stay taken at the line's average advance
            // until the view comes near them.
            const qint64 end = std::min(lines, topLine + fullRows() + 1);
            for (qint64 line = topLine; line < end && clock.elapsed() < IdleSlice; ++line) {
                if (!isLong(line))
                    continue;
                LongInfo &info = longInfo(line);
                const qint64 len = lineLen(line);
                const qint64 n = segmentCount(len);
                const Row row = rowAt(line, 0);
                const qint64 firstVisible = segmentOf(line, offsetAtX(row, std::max<qreal>(0, hscroll() - Margin)));
                const qint64 lastVisible =
                    segmentOf(line, offsetAtX(row, std::max<qreal>(0, hscroll() - Margin + q->viewport()->width())));
                const qint64 from = std::max<qint64>(0, firstVisible - SegmentsAround);
                const qint64 to = std::min(n, lastVisible + 1 + SegmentsAround);
                for (qint64 i = from; i < to && clock.elapsed() < IdleSlice; ++i) {
                    if (info.widths[size_t(i)] >= 0)
                        continue;
                    const qreal oldX = i < firstVisible ? segmentX(line, firstVisible) : 0;
                    const qint64 s = segmentStart(line, i, len);
                    const qint64 e = segmentStart(line, i + 1, len);
                    QTextLayout lay(buf->text(lineBegin(line) + s, e - s), font);
                    lay.setTextOption(option(false));
                    lay.beginLayout();
                    QTextLine tl = lay.createLine();
                    if (tl.isValid())
                        tl.setLineWidth(wrapWidth());
                    lay.endLayout();
                    info.widths[size_t(i)] = tl.isValid() ? float(tl.naturalTextWidth()) : 0.0f;
                    if (i < firstVisible && line == topLine) {
                        // Keep what is on screen in its place.
                        const qreal shift = segmentX(line, firstVisible) - oldX;
                        if (std::abs(shift) >= 0.5) {
                            const qreal h = hscroll();
                            maxWidth = std::max(maxWidth, longWidth(line));
                            updateScrollBars();
                            settingBars = true;
                            q->horizontalScrollBar()->setValue(int(std::lround(h + shift)));
                            settingBars = false;
                        }
                    }
                    changed = true;
                }
                if (std::any_of(info.widths.begin() + from, info.widths.begin() + to, [](float w) { return w < 0; }))
                    more = true;
                maxWidth = std::max(maxWidth, longWidth(line));
            }
        } else {
            // The screen lines of long lines in view, as far as the view
            // shows them; then the count from the top: of a small text
            // whole, of a large one while a place is asked for that is not
            // known yet. Until then the scroll bar takes a long line's
            // screen lines as estimated from what is known of it, and a line
            // below the counted ones as one screen line.
            const qint64 end = std::min(lines, topLine + fullRows() + 1);
            for (qint64 line = topLine; line < end && clock.elapsed() < IdleSlice; ++line) {
                if (!isLong(line))
                    continue;
                LongInfo &info = longInfo(line);
                const qint64 shownFrom = line == topLine ? topOffset : 0;
                const qint64 shownTo = shownFrom + 2 * fullRows() * qint64(charsPerRow(info) + 1);
                if (shownFrom - info.exact.back() > FarAhead)
                    continue; // shown from its provisional screen lines
                while (!info.exactComplete && info.exact.back() < shownTo && clock.elapsed() < IdleSlice) {
                    extendChain(line, info.exact, info.exactComplete, IdleWrapChunk);
                    joinChains(info);
                    changed = true;
                }
                if (!info.exactComplete && info.exact.back() < shownTo)
                    more = true;
            }
            if (placePending < 0 && buf->length() > CountUnasked) {
                // nothing asked for
            } else if (clock.elapsed() < IdleSlice) {
                const qint64 before = valid;
                more = countLines(IdleSlice - int(clock.elapsed())) || more;
                changed = changed || valid != before;
            } else {
                more = true;
            }
        }
        if (changed) {
            updateScrollBars();
            if (placePending >= 0 && place(placePending)) {
                placePending = -1;
                emit q->screenLinesCounted();
            }
        }
        if (clock.elapsed() < IdleSlice)
            more = layOutNeighbours(clock) || more;
        else
            more = true;
        return more;
    }

    // Lays out the screen lines below the view, then those above it, ahead
    // of a Page Down or Page Up (or the wheel): a screen's worth each way.
    // False once they all are.
    bool layOutNeighbours(const QElapsedTimer &clock)
    {
        const qint64 screen = fullRows() + 1;
        // Whether row r is laid out now; false when the slice is over.
        auto layOut = [&](const Row &r) {
            if (isLong(r.line)) {
                if (!wrap)
                    return true; // its segments are measured on their own
                if (!cached(r.line, r.start) && clock.elapsed() >= IdleSlice)
                    return false;
                rowView(r.line, r.start, r.end);
                return true;
            }
            if (!cached(r.line, -1)) {
                if (clock.elapsed() >= IdleSlice)
                    return false;
                lineLayout(r.line);
            }
            return true;
        };
        const Row top = topRow();
        for (const bool below : {true, false}) {
            Row r = below ? moveRows(top, screen - 1) : top;
            for (qint64 i = 0; i < screen; ++i) {
                const auto next = below ? nextRow(r) : prevRow(r);
                if (!next)
                    break;
                r = *next;
                if (!layOut(r))
                    return true;
            }
        }
        return false;
    }

    bool placing = false;
    std::optional<ScreenPlace> place(qint64 position)
    {
        if (!buf)
            return ScreenPlace{};
        position = std::clamp<qint64>(position, 0, buf->length());
        const qint64 line = buf->lineOf(position);
        const qint64 ls = lineBegin(line);
        if (!wrap)
            return ScreenPlace{line, ls};
        bool exact = false;
        qint64 before = rowsBefore(line, &exact);
        if (!exact) {
            // A few milliseconds count what lies above in an ordinary text
            // at once; a large one waits for the counting in idle time.
            const qint64 counted = valid;
            countLines(PlaceBudget);
            if (valid != counted && !placing) {
                placing = true;
                updateScrollBars(); // the scroll bar counts screen lines
                placing = false;
            }
            before = rowsBefore(line, &exact);
        }
        if (!exact)
            return std::nullopt;
        const qint64 off = position - ls;
        if (isLong(line)) {
            LongInfo &info = longInfo(line);
            if (!info.exactComplete && off >= info.exact.back())
                return std::nullopt;
            const Row r = rowAt(line, off);
            bool rowExact = false;
            const qint64 index = longRowIndex(line, r.start, &rowExact);
            if (!rowExact)
                return std::nullopt;
            return ScreenPlace{before + index, ls + r.start};
        }
        QTextLayout *lay = lineLayout(line);
        const Row r = rowAt(line, off);
        qint64 index = 0;
        for (int i = 0; i < lay->lineCount(); ++i)
            if (lay->lineAt(i).textStart() <= r.start)
                index = i;
        return ScreenPlace{before + index, ls + r.start};
    }

    // --- buffer notifications -----------------------------------------------------------
    void relayout()
    {
        lastTopKept.reset();
        cache.clear();
        longs.clear();
        maxWidth = 0;
        if (buf)
            topOffset = 0;
        resetCounts();
        updateScrollBars();
        q->viewport()->update();
    }

    void onReset()
    {
        forgetLines();
        lines = buf ? buf->lineCount() : 1;
        caret = anchor = 0;
        topLine = topOffset = 0;
        preedit.clear();
        q->horizontalScrollBar()->setValue(0);
        relayout();
        emit q->caretMoved();
    }

    qint64 breaksIn(qint64 position, qint64 length) const
    {
        // The buffer counts the breaks before a place from its tree.
        return buf->lineOf(position + length) - buf->lineOf(position);
    }

    void onChange(qint64 position, qint64 removed, qint64 added)
    {
        forgetLines();
        lastTopKept.reset();
        const qint64 oldLines = lines;
        lines = buf->lineCount();
        const qint64 first = buf->lineOf(position);
        const qint64 addedLines = added > 0 ? breaksIn(position, added) : 0;
        const qint64 removedLines = addedLines - (lines - oldLines);
        const qint64 shift = addedLines - removedLines;
        const qint64 editOffset = position - lineBegin(first);

        // Layouts of the edited lines are made again; those after them move
        // with their text, and so do the screen lines of a long wrapped line
        // after the edit.
        {
            const bool longWrapped = wrap && removedLines == 0 && addedLines == 0 && lineLen(first) > LongLine;
            std::vector<decltype(cache)::node_type> moved;
            for (auto it = cache.lower_bound({first, std::numeric_limits<qint64>::min()}); it != cache.end();) {
                const auto next = std::next(it);
                const qint64 line = it->first.first;
                const qint64 part = it->first.second;
                if (line > first + removedLines) {
                    if (shift != 0) {
                        auto node = cache.extract(it);
                        node.key().first += shift;
                        moved.push_back(std::move(node));
                    }
                } else if (longWrapped && part >= editOffset + removed) {
                    auto node = cache.extract(it);
                    node.key().second += added - removed;
                    moved.push_back(std::move(node));
                } else {
                    cache.erase(it);
                }
                it = next;
            }
            for (auto &node : moved)
                cache.insert(std::move(node));
        }

        // Long lines: the edited one keeps what lies before the edit.
        std::map<qint64, LongInfo> kept;
        for (auto &[line, info] : longs) {
            if (line < first) {
                kept.emplace(line, std::move(info));
            } else if (line > first + removedLines) {
                kept.emplace(line + shift, std::move(info));
            } else if (line == first && removedLines == 0 && addedLines == 0) {
                info.groups.clear();
                auto cut = [&](std::vector<qint64> &chain, bool &complete) {
                    auto it = std::upper_bound(chain.begin(), chain.end(), editOffset);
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
                    if (info.prov.front() >= editOffset) {
                        info.prov.clear();
                        info.provComplete = false;
                    } else {
                        cut(info.prov, info.provComplete);
                    }
                }
                const qint64 seg = segmentOf(first, editOffset);
                if (size_t(seg) < info.widths.size())
                    info.widths[size_t(seg)] = -1;
                const size_t n = size_t(segmentCount(lineLen(first)));
                if (!info.widths.empty() && info.widths.size() != n)
                    info.widths.resize(n, -1.0f);
                kept.emplace(line, std::move(info));
            }
        }
        longs.swap(kept);

        if (wrap && !counts.empty()) {
            if (removedLines > 0)
                counts.erase(counts.begin() + first + 1, counts.begin() + first + 1 + removedLines);
            if (addedLines > 0)
                counts.insert(counts.begin() + first + 1, size_t(addedLines), quint16(0));
            if (counts.size() != size_t(lines)) {
                resetCounts();
            } else {
                std::fill(counts.begin() + first, counts.begin() + first + addedLines + 1, quint16(0));
                checkpoints.resize(size_t(lines / 64 + 1));
                if (valid > first) {
                    valid = first;
                    validSum = first > 0 ? rowsBeforeCounted(first) : 0;
                }
            }
            scheduleIdle();
        } else if (!wrap) {
            scheduleIdle();
        }

        // The top stays on its text.
        if (topLine > first + removedLines) {
            topLine += shift;
        } else if (topLine > first) {
            topLine = first;
            topOffset = 0;
        } else if (topLine == first && topOffset > editOffset) {
            topOffset = editOffset;
        }
        topLine = std::clamp<qint64>(topLine, 0, lines - 1);
        topOffset = std::clamp<qint64>(topOffset, 0, lineLen(topLine));
        topOffset = rowAt(topLine, topOffset).start;

        if (!editing) {
            auto map = [&](qint64 p) {
                if (p <= position)
                    return p;
                if (p >= position + removed)
                    return p - removed + added;
                return position + added;
            };
            setCaretInternal(map(caret), map(anchor));
        }
        // Repaint what changed: the edited screen line, or all from it down.
        // (An edit far from the view, one of many a Replace All makes, lays
        // nothing out.)
        const qint64 topLineNow = topLine;
        const qint64 near = fullRows() + 2;
        const qint64 editY = !wrap || first > topLineNow + near || first < topLineNow - near
            ? (first - topLineNow) * lineH
            : rowY(rowAt(first, editOffset));
        const int vw = q->viewport()->width();
        if (shift == 0 && !wrap)
            q->viewport()->update(QRect(0, int(std::clamp<qint64>(editY, -lineH, 1 << 20)), vw, lineH));
        else if (editY < q->viewport()->height())
            q->viewport()->update(QRect(0, int(std::clamp<qint64>(editY, 0, 1 << 20)), vw, q->viewport()->height()));
        if (QAccessible::isActive() && position < INT_MAX) {
            if (removed > 0 && removed < 100000) {
                QAccessibleTextRemoveEvent ev(q, int(position), QString(removed, QChar(' ')));
                QAccessible::updateAccessibility(&ev);
            }
            if (added > 0 && added < 100000) {
                QAccessibleTextInsertEvent ev(q, int(position), buf->text(position, added));
                QAccessible::updateAccessibility(&ev);
            }
        }
        updateScrollBars();
    }

    // Screen lines before `line`, which lies within the counted lines.
    qint64 rowsBeforeCounted(qint64 line)
    {
        const qint64 k = line / 64;
        qint64 s = checkpoints[size_t(k)];
        for (qint64 i = k * 64; i < line; ++i)
            s += countAt(i);
        return s;
    }

    void onAppended(qint64 position, qint64 added)
    {
        forgetLines();
        lastTopKept.reset();
        Q_UNUSED(added);
        const qint64 oldLast = lines - 1;
        lines = buf->lineCount();
        cache.erase(cache.lower_bound({oldLast, std::numeric_limits<qint64>::min()}), cache.end());
        longs.erase(longs.lower_bound(oldLast), longs.end());
        if (wrap && !counts.empty()) {
            counts.resize(size_t(lines), quint16(0));
            counts[size_t(oldLast)] = 0;
            checkpoints.resize(size_t(lines / 64 + 1));
            if (valid > oldLast) {
                valid = oldLast;
                validSum = oldLast > 0 ? rowsBeforeCounted(oldLast) : 0;
            }
        }
        Q_UNUSED(position);
        scheduleIdle();
        updateScrollBars();
        q->viewport()->update();
    }

    // --- editing ------------------------------------------------------------------------
    qint64 selStart() const { return std::min(caret, anchor); }
    qint64 selEnd() const { return std::max(caret, anchor); }

    // Replaces [from, from + length) by text as one undo step, or as part of
    // the buffer's open run of the same kind (typing, Backspace, Delete);
    // the caret ends after the new text.
    void replace(qint64 from, qint64 length, const QString &text, bool user,
                 TextBuffer::Merge merge = TextBuffer::Merge::None)
    {
        if (!buf)
            return;
        const QString t = PlainText::withLineFeeds(text);
        if (length == 0 && t.isEmpty())
            return;
        if (user) {
            if (readOnly)
                return;
            emit q->userEdit();
        }
        editing = true;
        buf->replace(from, length, t, merge);
        editing = false;
        setCaretInternal(from + t.size(), from + t.size(), false, false);
        ensureVisible();
    }

    void userInsert(const QString &text)
    {
        if (readOnly || !buf)
            return;
        replace(selStart(), selEnd() - selStart(), text, true);
    }

    void userType(const QString &text)
    {
        if (readOnly || !buf)
            return;
        replace(selStart(), selEnd() - selStart(), text, true, TextBuffer::Merge::Typing);
    }

    // Undoes (or redoes) one of the buffer's steps; the caret goes after
    // the text it brought back.
    void undoStep(bool redo)
    {
        editing = true;
        const std::optional<TextBuffer::Change> c = redo ? buf->redo() : buf->undo();
        editing = false;
        if (!c)
            return;
        setCaretInternal(c->position + c->added, c->position + c->added);
        ensureVisible();
    }

    void userRemove(qint64 from, qint64 to, TextBuffer::Merge merge = TextBuffer::Merge::None)
    {
        if (readOnly || !buf || from == to)
            return;
        replace(std::min(from, to), std::abs(to - from), QString(), true, merge);
    }

    void schedulePrimary()
    {
        QClipboard *cb = QGuiApplication::clipboard();
        if (!cb->supportsSelection() || primaryPending || caret == anchor)
            return;
        primaryPending = true;
        QTimer::singleShot(0, q, [this] {
            primaryPending = false;
            if (caret != anchor && buf)
                QGuiApplication::clipboard()->setText(buf->text(selStart(), selEnd() - selStart()),
                                                      QClipboard::Selection);
        });
    }

    // --- painting -------------------------------------------------------------------------
    QList<QTextLayout::FormatRange> selectionFor(qint64 from, qint64 count)
    {
        QList<QTextLayout::FormatRange> out;
        const qint64 s = std::max(selStart(), from);
        const qint64 e = std::min(selEnd(), from + count);
        if (s < e) {
            QTextLayout::FormatRange r;
            r.start = int(s - from);
            r.length = int(e - s);
            const QPalette::ColorGroup g = q->hasFocus() ? QPalette::Active : QPalette::Inactive;
            r.format.setBackground(q->palette().brush(g, QPalette::Highlight));
            r.format.setForeground(q->palette().brush(g, QPalette::HighlightedText));
            out.append(r);
        }
        return out;
    }

    bool caretVisible() const { return caretShown && q->hasFocus(); }

    void paint(QPainter &p, const QRect &clip)
    {
        p.fillRect(clip, background.isValid() ? background : q->palette().color(QPalette::Base));
        if (!buf)
            return;
        p.setPen(foreground.isValid() ? foreground : q->palette().color(QPalette::Text));
        const int h = q->viewport()->height();
        const qreal x0 = Margin - hscroll();
        const qint64 caretLine = buf->lineOf(caret);
        const qint64 caretOff = caret - lineBegin(caretLine);
        const int caretWidth = std::max(1, q->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, q));
        Row top = topRow();
        topOffset = top.start;
        qint64 y = 0;
        auto drawBreakSelection = [&](qint64 line, qreal x, qint64 rowY) {
            const qint64 br = lineBegin(line) + lineLen(line);
            if (br < buf->length() && br >= selStart() && br < selEnd()) {
                const QPalette::ColorGroup g = q->hasFocus() ? QPalette::Active : QPalette::Inactive;
                p.fillRect(QRectF(x0 + x, qreal(rowY), spaceWidth, lineH), q->palette().brush(g, QPalette::Highlight));
            }
        };
        for (qint64 line = top.line; line < lines && y < h && y <= clip.bottom(); ++line) {
            if (!wrap && y + lineH <= clip.top()) {
                y += lineH;
                continue;
            }
            const qint64 len = lineLen(line);
            const qint64 ls = lineBegin(line);
            const int cursorAt = int(caretOff) + (preedit.isEmpty() ? 0 : preeditCursor);
            if (len <= LongLine) {
                QTextLayout *lay = lineLayout(line);
                int first = 0;
                if (line == top.line)
                    for (int i = 0; i < lay->lineCount(); ++i)
                        if (lay->lineAt(i).textStart() <= top.start)
                            first = i;
                const qint64 lineTop = y - qint64(first) * lineH;
                lay->draw(&p, QPointF(x0, qreal(lineTop)), selectionFor(ls, len), clip);
                if (line == caretLine && caretVisible())
                    lay->drawCursor(&p, QPointF(x0, qreal(lineTop)), cursorAt, caretWidth);
                const int n = std::max(1, lay->lineCount());
                const QTextLine last = lay->lineAt(n - 1);
                drawBreakSelection(line, last.naturalTextWidth(), lineTop + qint64(n - 1) * lineH);
                y = lineTop + qint64(n) * lineH;
            } else if (!wrap) {
                const qint64 n = segmentCount(len);
                const qreal vw = q->viewport()->width();
                qint64 i = segmentOf(line, offsetAtX(rowAt(line, 0), std::max<qreal>(0, hscroll() - Margin)));
                qreal x = segmentX(line, i);
                for (; i < n && x0 + x < vw; ++i) {
                    QTextLayout *lay = segmentLayout(line, i);
                    const qint64 s = segmentStart(line, i, len);
                    const qint64 e = segmentStart(line, i + 1, len);
                    lay->draw(&p, QPointF(x0 + x, qreal(y)), selectionFor(ls + s, e - s), clip);
                    if (line == caretLine && caretVisible() && caretOff >= s
                        && (caretOff < e || (caretOff == len && i == n - 1)))
                        lay->drawCursor(&p, QPointF(x0 + x, qreal(y)), int(cursorAt - s), caretWidth);
                    x += lay->lineCount() > 0 ? lay->lineAt(0).naturalTextWidth() : 0;
                }
                if (i == n)
                    drawBreakSelection(line, x, y);
                maxWidth = std::max(maxWidth, longWidth(line));
                y += lineH;
            } else {
                Row r = line == top.line ? top : firstRow(line);
                for (;;) {
                    // A row without selection is drawn as a line of the
                    // layout its row was found with; one with selection from
                    // a layout of its own, which draws the selection.
                    const QList<QTextLayout::FormatRange> selection = selectionFor(ls + r.start, r.end - r.start);
                    const RowView v = selection.isEmpty() ? rowView(line, r.start, r.end)
                                                          : RowView{rowLayout(line, r.start, r.end), 0, r.start};
                    const QPointF at(x0, qreal(y - qint64(v.index) * lineH));
                    if (v.layout->lineCount() == 1)
                        v.layout->draw(&p, at, selection, clip);
                    else
                        v.textLine().draw(&p, at);
                    const bool lastRow = r.end >= len;
                    if (line == caretLine && caretVisible() && caretOff >= r.start
                        && (caretOff < r.end || (lastRow && caretOff == len)))
                        v.layout->drawCursor(&p, at, int(cursorAt - v.base), caretWidth);
                    if (lastRow)
                        drawBreakSelection(line, v.textLine().naturalTextWidth(), y);
                    y += lineH;
                    if (lastRow || y >= h)
                        break;
                    r = rowAt(line, r.end);
                }
                scheduleIdle();
            }
        }
        // A drop would go here.
        if (dropCaret >= 0) {
            const QRect c = characterRect(dropCaret);
            p.fillRect(QRect(c.x(), c.y(), caretWidth, c.height()), p.pen().color());
        }
        // The screens either side, when the program is idle.
        scheduleIdle();
    }
};

// --- accessibility ------------------------------------------------------------------------

namespace {

class PlainViewAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface {
public:
    explicit PlainViewAccessible(PlainView *view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    PlainView *view() const { return static_cast<PlainView *>(widget()); }
    TextBuffer *buffer() const { return view()->buffer(); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = !view()->isReadOnly();
        s.readOnly = view()->isReadOnly();
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && buffer())
            return buffer()->text(0, std::min<qint64>(buffer()->length(), 1 << 20));
        return QAccessibleWidget::text(t);
    }

    static int clampInt(qint64 v) { return int(std::min<qint64>(v, INT_MAX)); }

    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && view()->hasSelection()) {
            *start = clampInt(view()->selectionStart());
            *end = clampInt(view()->selectionEnd());
        }
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        if (index == 0)
            view()->setCaret(view()->caretPosition(), view()->caretPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        if (index == 0)
            view()->setCaret(end, start);
    }
    int cursorPosition() const override { return clampInt(view()->caretPosition()); }
    void setCursorPosition(int position) override { view()->setCaret(position, position); }
    QString text(int start, int end) const override
    {
        if (!buffer() || end <= start)
            return QString();
        return buffer()->text(start, end - start);
    }
    int characterCount() const override { return buffer() ? clampInt(buffer()->length()) : 0; }
    QRect characterRect(int offset) const override
    {
        const QRect r = view()->characterRect(offset);
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return clampInt(view()->positionAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int end) override { view()->setCaret(end, start); }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return QString();
    }
    // Lines and paragraphs from the buffer, not from the whole text.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        if (buffer() && (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary)) {
            const qint64 line = buffer()->lineOf(offset);
            *start = clampInt(buffer()->lineStart(line));
            *end = clampInt(buffer()->lineStart(line) + buffer()->lineLength(line)
                            + (line + 1 < buffer()->lineCount() ? 1 : 0));
            return buffer()->text(*start, *end - *start);
        }
        return QAccessibleTextInterface::textAtOffset(offset, type, start, end);
    }

    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int start, int end, const QString &text) override
    {
        if (view()->isReadOnly())
            return;
        view()->setCaret(end, start);
        view()->insertText(text);
    }
};

QAccessibleInterface *plainViewAccessible(const QString &key, QObject *object)
{
    Q_UNUSED(key);
    if (auto *v = qobject_cast<PlainView *>(object))
        return new PlainViewAccessible(v);
    return nullptr;
}

} // namespace

// --- the widget ------------------------------------------------------------------------------

PlainView::PlainView(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<Impl>(this))
{
    static const bool factory = [] {
        QAccessible::installFactory(plainViewAccessible);
        return true;
    }();
    Q_UNUSED(factory);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_KeyCompression, false);
    setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAutoFillBackground(false);
    d->font = font();
    d->setFontMetrics();
}

PlainView::~PlainView()
{
    if (d->buf)
        disconnect(d->buf, nullptr, this, nullptr);
}

void PlainView::setBuffer(TextBuffer *buffer)
{
    if (d->buf)
        disconnect(d->buf, nullptr, this, nullptr);
    d->buf = buffer;
    if (buffer) {
        connect(buffer, &TextBuffer::contentsChange, this,
                [this](qint64 p, qint64 r, qint64 a) { d->onChange(p, r, a); });
        connect(buffer, &TextBuffer::reset, this, [this] { d->onReset(); });
        connect(buffer, &TextBuffer::appended, this, [this](qint64 p, qint64 a) { d->onAppended(p, a); });
        connect(buffer, &QObject::destroyed, this, [this] {
            d->buf = nullptr;
            d->cache.clear();
            d->longs.clear();
            viewport()->update();
        });
    }
    d->onReset();
}

TextBuffer *PlainView::buffer() const
{
    return d->buf;
}
qint64 PlainView::caretPosition() const
{
    return d->caret;
}
qint64 PlainView::anchorPosition() const
{
    return d->anchor;
}

void PlainView::setCaret(qint64 position, qint64 anchor)
{
    d->setCaretInternal(position, anchor);
    d->ensureVisible();
}

qint64 PlainView::selectionStart() const
{
    return d->selStart();
}
qint64 PlainView::selectionEnd() const
{
    return d->selEnd();
}
bool PlainView::hasSelection() const
{
    return d->caret != d->anchor;
}

QString PlainView::selectedText() const
{
    return d->buf ? d->buf->text(d->selStart(), d->selEnd() - d->selStart()) : QString();
}

void PlainView::selectAll()
{
    if (!d->buf)
        return;
    d->setCaretInternal(d->buf->length(), 0);
    d->ensureVisible();
    d->schedulePrimary();
}

void PlainView::ensureCaretVisible()
{
    d->ensureVisible();
}
qint64 PlainView::firstVisibleLine() const
{
    return d->topLine;
}

void PlainView::insertText(const QString &text)
{
    d->replace(d->selStart(), d->selEnd() - d->selStart(), text, false);
}

void PlainView::undo()
{
    if (d->buf && d->buf->canUndo())
        d->undoStep(false);
}

void PlainView::redo()
{
    if (d->buf && d->buf->canRedo())
        d->undoStep(true);
}

void PlainView::setClipboardHooks(std::function<void()> copyHook, std::function<void()> cutHook,
                                  std::function<void()> pasteHook)
{
    d->copyHook = std::move(copyHook);
    d->cutHook = std::move(cutHook);
    d->pasteHook = std::move(pasteHook);
}

void PlainView::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void PlainView::cut()
{
    if (!hasSelection() || d->readOnly)
        return;
    copy();
    d->userRemove(d->selStart(), d->selEnd());
}

void PlainView::paste()
{
    const QString t = QGuiApplication::clipboard()->text();
    if (!t.isEmpty())
        d->userInsert(t);
}

bool PlainView::wordWrap() const
{
    return d->wrap;
}

void PlainView::setWordWrap(bool on)
{
    if (d->wrap == on)
        return;
    d->wrap = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    horizontalScrollBar()->setValue(0);
    d->relayout();
    d->topOffset = 0;
    d->ensureVisible();
}

bool PlainView::isReadOnly() const
{
    return d->readOnly;
}

void PlainView::setReadOnly(bool on)
{
    d->readOnly = on;
    setAttribute(Qt::WA_InputMethodEnabled, !on);
}

QFont PlainView::textFont() const
{
    return d->font;
}

void PlainView::setTextFont(const QFont &font)
{
    d->font = font;
    d->setFontMetrics();
    d->relayout();
    d->ensureVisible();
}

void PlainView::setColors(const QColor &background, const QColor &text)
{
    d->background = background;
    d->foreground = text;
    viewport()->update();
}

QRect PlainView::characterRect(qint64 position) const
{
    return d->characterRect(position);
}
qint64 PlainView::positionAt(const QPoint &viewportPoint) const
{
    return d->positionAt(viewportPoint);
}

std::optional<PlainView::ScreenPlace> PlainView::screenPlace(qint64 position) const
{
    std::optional<ScreenPlace> p = d->place(position);
    if (!p) {
        d->placePending = position;
        d->scheduleIdle();
    } else {
        d->placePending = -1; // what was asked for before no longer matters
    }
    return p;
}

qint64 PlainView::screenLineCount() const
{
    return d->buf ? d->totalRows() : 0;
}

void PlainView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    d->paint(p, event->rect());
}

void PlainView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (d->wrap) {
        const qint64 keep = d->buf ? d->lineBegin(d->topLine) + d->topOffset : 0;
        d->relayout();
        if (d->buf) {
            d->topOffset = keep - d->lineBegin(d->topLine);
            d->topOffset = d->topRow().start;
        }
    }
    d->updateScrollBars();
}

void PlainView::keyPressEvent(QKeyEvent *e)
{
    if (!d->buf) {
        e->ignore();
        return;
    }
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & (Qt::AltModifier | Qt::MetaModifier);
    const int key = e->key();
    auto call = [](const std::function<void()> &hook, const std::function<void()> &fallback) {
        if (hook)
            hook();
        else
            fallback();
    };
    const qint64 caret = d->caret;
    const qint64 line = d->buf->lineOf(caret);
    const qint64 off = caret - d->lineBegin(line);
    const bool rtl = !alt && (key == Qt::Key_Left || key == Qt::Key_Right) && d->lineLen(line) <= LongLine
        && d->buf->lineText(line).isRightToLeft();
    d->caretShown = true;
    e->accept();
    if (!alt && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        const bool forward = (key == Qt::Key_Right) != rtl;
        qint64 to;
        if (!shift && !ctrl && d->caret != d->anchor)
            to = forward ? d->selEnd() : d->selStart();
        else if (ctrl)
            to = d->wordMove(caret, forward);
        else
            to = forward ? d->nextChar(caret) : d->prevChar(caret);
        d->moveCaret(to, shift);
        return;
    }
    if (!alt && (key == Qt::Key_Up || key == Qt::Key_Down) && !ctrl) {
        const Impl::Row r = d->rowAt(line, off);
        if (d->desiredX < 0)
            d->desiredX = d->xOf(r, off);
        const auto target = key == Qt::Key_Down ? d->nextRow(r) : d->prevRow(r);
        qint64 to = caret;
        if (target)
            to = d->lineBegin(target->line) + d->offsetAtX(*target, d->desiredX);
        else
            to = key == Qt::Key_Down ? d->buf->length() : 0;
        d->moveCaret(to, shift, true);
        return;
    }
    if (!alt && ctrl && !shift && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        d->scrollRows(key == Qt::Key_Down ? 1 : -1);
        return;
    }
    if (!alt && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        const qint64 n = (key == Qt::Key_PageDown ? 1 : -1) * std::max(1, d->fullRows() - 1);
        const Impl::Row r = d->rowAt(line, off);
        if (d->desiredX < 0)
            d->desiredX = d->xOf(r, off);
        bool ended = false;
        const Impl::Row target = d->moveRows(r, n, &ended);
        qint64 to = d->lineBegin(target.line) + d->offsetAtX(target, d->desiredX);
        if (ended)
            to = n > 0 ? d->buf->length() : 0;
        // The view scrolls by the same page, so the caret keeps its height.
        d->setTop(d->moveRows(d->topRow(), n));
        d->moveCaret(to, shift, true);
        return;
    }
    if (!alt && (key == Qt::Key_Home || key == Qt::Key_End)) {
        qint64 to;
        if (ctrl) {
            to = key == Qt::Key_Home ? 0 : d->buf->length();
        } else {
            const Impl::Row r = d->rowAt(line, off);
            if (key == Qt::Key_Home)
                to = d->lineBegin(line) + r.start;
            else
                to = d->lineBegin(line) + (r.end < d->lineLen(line) ? std::max(r.start, r.end - 1) : r.end);
        }
        d->moveCaret(to, shift);
        return;
    }
    if (e == QKeySequence::Undo || (ctrl && !shift && !alt && key == Qt::Key_Z)) {
        if (!d->readOnly) {
            if (d->buf->canUndo())
                emit userEdit();
            undo();
        }
        return;
    }
    if (e == QKeySequence::Redo || (ctrl && !alt && (key == Qt::Key_Y || (shift && key == Qt::Key_Z)))) {
        if (!d->readOnly) {
            if (d->buf->canRedo())
                emit userEdit();
            redo();
        }
        return;
    }
    if (ctrl && !alt && !shift && key == Qt::Key_A) {
        selectAll();
        return;
    }
    if ((ctrl && !alt && !shift && (key == Qt::Key_C || key == Qt::Key_Insert)) || e == QKeySequence::Copy) {
        call(d->copyHook, [this] { copy(); });
        return;
    }
    if ((ctrl && !alt && !shift && key == Qt::Key_X) || (shift && !ctrl && key == Qt::Key_Delete)
        || e == QKeySequence::Cut) {
        call(d->cutHook, [this] { cut(); });
        return;
    }
    if ((ctrl && !alt && !shift && key == Qt::Key_V) || (shift && !ctrl && key == Qt::Key_Insert)
        || e == QKeySequence::Paste) {
        call(d->pasteHook, [this] { paste(); });
        return;
    }
    if (!alt && key == Qt::Key_Backspace) {
        if (d->readOnly)
            return;
        if (hasSelection()) {
            d->userRemove(d->selStart(), d->selEnd());
        } else if (ctrl) {
            d->userRemove(d->wordMove(caret, false), caret);
        } else if (caret > 0) {
            // One code point: an accent typed last goes alone.
            qint64 from = caret - 1;
            if (from > 0 && d->buf->charAt(from).isLowSurrogate() && d->buf->charAt(from - 1).isHighSurrogate())
                --from;
            d->userRemove(from, caret, TextBuffer::Merge::Backspace);
        }
        return;
    }
    if (!alt && !shift && key == Qt::Key_Delete) {
        if (d->readOnly)
            return;
        if (hasSelection())
            d->userRemove(d->selStart(), d->selEnd());
        else if (ctrl)
            d->userRemove(caret, d->wordMove(caret, true));
        else
            d->userRemove(caret, d->nextChar(caret), TextBuffer::Merge::Delete);
        return;
    }
    if (!alt && !ctrl && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        if (!d->readOnly)
            d->userInsert(QStringLiteral("\n"));
        return;
    }
    if (!alt && !ctrl && key == Qt::Key_Tab) {
        if (!d->readOnly)
            d->userType(QStringLiteral("\t"));
        return;
    }
    const QString text = e->text();
    const bool printable = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isPrint() || c.isSurrogate() || c == QChar(0x200C) || c == QChar(0x200D);
    });
    // Ctrl+Alt is AltGr on some keyboards: it types.
    if (printable && (!ctrl || alt) && !(mods & Qt::MetaModifier)) {
        if (d->readOnly) {
            e->ignore();
            return;
        }
        d->userType(text);
        return;
    }
    e->ignore();
}

void PlainView::inputMethodEvent(QInputMethodEvent *e)
{
    if (!d->buf || d->readOnly) {
        e->ignore();
        return;
    }
    const bool hadPreedit = !d->preedit.isEmpty();
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        qint64 from = d->selStart();
        qint64 to = d->selEnd();
        if (e->replacementLength() > 0 || e->replacementStart() != 0) {
            from = std::max<qint64>(0, d->caret + e->replacementStart());
            to = std::min<qint64>(d->buf->length(), from + e->replacementLength());
            if (d->caret != d->anchor) {
                from = std::min(from, d->selStart());
                to = std::max(to, d->selEnd());
            }
        }
        d->preedit.clear();
        emit userEdit();
        // What an input method commits is typed: it joins the typing run.
        d->replace(from, to - from, e->commitString(), false, TextBuffer::Merge::Typing);
    }
    d->preedit = e->preeditString();
    d->preeditFormats.clear();
    d->preeditCursor = d->preedit.size();
    for (const QInputMethodEvent::Attribute &a : e->attributes()) {
        if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat f = a.value.value<QTextFormat>().toCharFormat();
            if (f.isValid()) {
                QTextLayout::FormatRange r;
                r.start = a.start;
                r.length = a.length;
                r.format = f;
                d->preeditFormats.append(r);
            }
        } else if (a.type == QInputMethodEvent::Cursor) {
            d->preeditCursor = a.start;
        } else if (a.type == QInputMethodEvent::Selection && e->commitString().isEmpty() && d->preedit.isEmpty()) {
            const qint64 base = d->lineBegin(d->buf->lineOf(d->caret));
            d->setCaretInternal(base + a.start + a.length, base + a.start);
        }
    }
    if (hadPreedit || !d->preedit.isEmpty()) {
        const qint64 line = d->buf->lineOf(d->caret);
        d->cache.erase(d->cache.lower_bound({line, std::numeric_limits<qint64>::min()}),
                       d->cache.lower_bound({line + 1, std::numeric_limits<qint64>::min()}));
        d->ensureVisible();
    }
    viewport()->update();
    e->accept();
}

QVariant PlainView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (!d->buf)
        return QAbstractScrollArea::inputMethodQuery(query);
    const qint64 line = d->buf->lineOf(d->caret);
    const qint64 ls = d->lineBegin(line);
    const qint64 len = d->lineLen(line);
    // Long lines give the text around the caret.
    const qint64 from = len > LongLine ? std::max<qint64>(ls, d->caret - 512) : ls;
    const qint64 to = len > LongLine ? std::min<qint64>(ls + len, d->caret + 512) : ls + len;
    auto inText = [&](qint64 p) { return int(std::clamp(p, from, to) - from); };
    const QPoint offset = viewport()->pos();
    switch (query) {
    case Qt::ImEnabled:
        return !d->readOnly;
    case Qt::ImCursorRectangle: {
        QRect r = d->characterRect(d->caret);
        r.setWidth(1);
        return QRectF(r.translated(offset));
    }
    case Qt::ImAnchorRectangle: {
        QRect r = d->characterRect(d->anchor);
        r.setWidth(1);
        return QRectF(r.translated(offset));
    }
    case Qt::ImFont:
        return d->font;
    case Qt::ImSurroundingText:
        return d->buf->text(from, to - from);
    case Qt::ImCursorPosition:
        return inText(d->caret);
    case Qt::ImAnchorPosition:
        return inText(d->anchor);
    case Qt::ImAbsolutePosition:
        return d->caret;
    case Qt::ImCurrentSelection:
        return d->buf->text(d->selStart(), std::min<qint64>(d->selEnd() - d->selStart(), 1 << 20));
    case Qt::ImTextBeforeCursor:
        return d->buf->text(from, d->caret - from);
    case Qt::ImTextAfterCursor:
        return d->buf->text(d->caret, to - d->caret);
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImMaximumTextLength:
        return QVariant();
    case Qt::ImReadOnly:
        return d->readOnly;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void PlainView::mousePressEvent(QMouseEvent *e)
{
    if (!d->buf)
        return;
    setFocus(Qt::MouseFocusReason);
    if (!d->preedit.isEmpty()) {
        // A click ends the composition where it is.
        QGuiApplication::inputMethod()->commit();
        if (!d->preedit.isEmpty()) {
            const qint64 line = d->buf->lineOf(d->caret);
            d->preedit.clear();
            d->cache.erase(d->cache.lower_bound({line, std::numeric_limits<qint64>::min()}),
                           d->cache.lower_bound({line + 1, std::numeric_limits<qint64>::min()}));
            viewport()->update();
        }
    }
    const QPoint p = e->position().toPoint();
    d->lastMouse = p;
    if (e->button() == Qt::MiddleButton) {
        QClipboard *cb = QGuiApplication::clipboard();
        if (cb->supportsSelection() && !d->readOnly) {
            const QString t = cb->text(QClipboard::Selection);
            if (!t.isEmpty()) {
                const qint64 at = d->positionAt(p);
                d->setCaretInternal(at, at);
                d->userInsert(t);
            }
        }
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    const qint64 pos = d->positionAt(p);
    const bool triple = d->doubleClickClock.isValid()
        && d->doubleClickClock.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (p - d->doubleClickPoint).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
    d->doubleClickClock.invalidate();
    if (triple) {
        const qint64 line = d->buf->lineOf(pos);
        const qint64 s = d->lineBegin(line);
        const qint64 e2 = std::min(d->buf->length(), s + d->lineLen(line) + 1);
        d->dragUnit = Impl::Unit::Line;
        d->dragOrigin = s;
        d->dragOriginEnd = e2;
        d->setCaretInternal(e2, s);
        d->ensureVisible();
        return;
    }
    if (!(e->modifiers() & Qt::ShiftModifier) && d->caret != d->anchor && pos >= d->selStart() && pos < d->selEnd()) {
        d->mayStartDrag = true;
        d->pressPoint = p;
        return;
    }
    d->dragUnit = Impl::Unit::Character;
    if (e->modifiers() & Qt::ShiftModifier) {
        d->dragOrigin = d->anchor;
        d->dragOriginEnd = d->anchor;
        d->setCaretInternal(pos, d->anchor);
    } else {
        d->dragOrigin = pos;
        d->dragOriginEnd = pos;
        d->setCaretInternal(pos, pos);
    }
    d->ensureVisible();
}

void PlainView::mouseMoveEvent(QMouseEvent *e)
{
    if (!d->buf)
        return;
    const QPoint p = e->position().toPoint();
    d->lastMouse = p;
    if (d->mayStartDrag && (e->buttons() & Qt::LeftButton)) {
        if ((p - d->pressPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        d->mayStartDrag = false;
        auto *mime = new QMimeData;
        mime->setText(selectedText());
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        d->droppedOnSelf = false;
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        if (done == Qt::MoveAction && !d->droppedOnSelf && !d->readOnly && hasSelection())
            d->userRemove(d->selStart(), d->selEnd());
        return;
    }
    if (d->dragOrigin < 0 || !(e->buttons() & Qt::LeftButton))
        return;
    const QRect area = viewport()->rect();
    if (!area.contains(p)) {
        if (!d->scrollTimer.isActive())
            d->scrollTimer.start(50, this);
    } else {
        d->scrollTimer.stop();
    }
    const qint64 pos = d->positionAt(p);
    qint64 a = d->dragOrigin;
    qint64 c = pos;
    if (d->dragUnit == Impl::Unit::Word) {
        const auto w = d->wordAt(pos);
        if (pos < d->dragOrigin) {
            a = d->dragOriginEnd;
            c = w.first;
        } else {
            c = w.second;
        }
    } else if (d->dragUnit == Impl::Unit::Line) {
        const qint64 line = d->buf->lineOf(pos);
        if (pos < d->dragOrigin) {
            a = d->dragOriginEnd;
            c = d->lineBegin(line);
        } else {
            c = std::min(d->buf->length(), d->lineBegin(line) + d->lineLen(line) + 1);
        }
    }
    d->setCaretInternal(c, a);
    if (area.contains(p))
        d->ensureVisible();
}

void PlainView::mouseReleaseEvent(QMouseEvent *e)
{
    d->scrollTimer.stop();
    if (d->mayStartDrag && e->button() == Qt::LeftButton) {
        // A click inside the selection without a drag places the caret.
        const qint64 pos = d->positionAt(e->position().toPoint());
        d->setCaretInternal(pos, pos);
    }
    d->mayStartDrag = false;
    if (d->dragOrigin >= 0)
        d->schedulePrimary();
    d->dragOrigin = -1;
}

void PlainView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (!d->buf || e->button() != Qt::LeftButton) {
        mousePressEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    const qint64 pos = d->positionAt(p);
    const auto w = d->wordAt(pos);
    d->dragUnit = Impl::Unit::Word;
    d->dragOrigin = w.first;
    d->dragOriginEnd = w.second;
    d->mayStartDrag = false;
    d->setCaretInternal(w.second, w.first);
    d->ensureVisible();
    d->doubleClickClock.start();
    d->doubleClickPoint = p;
    d->schedulePrimary();
}

void PlainView::wheelEvent(QWheelEvent *e)
{
    if (!d->buf)
        return;
    const QPoint delta = e->angleDelta();
    if (e->modifiers() & Qt::ControlModifier) {
        e->ignore();
        return;
    }
    if (delta.y() != 0 && !(e->modifiers() & Qt::ShiftModifier)) {
        const int steps = -delta.y() * QApplication::wheelScrollLines() / 120;
        d->scrollRows(steps != 0 ? steps : (delta.y() > 0 ? -1 : 1));
    } else {
        const int dx = delta.x() != 0 ? delta.x() : delta.y();
        QScrollBar *hb = horizontalScrollBar();
        hb->setValue(hb->value() - dx * hb->singleStep() * QApplication::wheelScrollLines() / 120);
    }
    e->accept();
}

void PlainView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    d->startBlink();
    viewport()->update();
}

void PlainView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    d->blinkTimer.stop();
    viewport()->update();
}

void PlainView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->blinkTimer.timerId()) {
        d->caretShown = !d->caretShown;
        if (d->buf) {
            const QRect r = d->characterRect(d->caret);
            viewport()->update(
                QRect(r.x() - 2, r.y(), 6 + (d->preedit.isEmpty() ? 0 : viewport()->width()), r.height()));
        }
    } else if (event->timerId() == d->idleTimer.timerId()) {
        if (!d->idleWork())
            d->idleTimer.stop();
    } else if (event->timerId() == d->scrollTimer.timerId()) {
        const QPoint p = d->lastMouse;
        const QRect area = viewport()->rect();
        if (p.y() < area.top())
            d->scrollRows(-1 - (area.top() - p.y()) / d->lineH);
        else if (p.y() > area.bottom())
            d->scrollRows(1 + (p.y() - area.bottom()) / d->lineH);
        if (p.x() < area.left())
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - 2 * d->lineH);
        else if (p.x() > area.right())
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + 2 * d->lineH);
        QMouseEvent move(QEvent::MouseMove, QPointF(p), viewport()->mapToGlobal(QPointF(p)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        mouseMoveEvent(&move);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void PlainView::contextMenuEvent(QContextMenuEvent *event)
{
    if (event->reason() == QContextMenuEvent::Keyboard && d->buf) {
        // The menu key: at the caret.
        const QRect r = d->characterRect(d->caret);
        emit contextMenuWanted(viewport()->mapToGlobal(r.bottomLeft()));
        event->accept();
        return;
    }
    emit contextMenuWanted(event->globalPos());
    event->accept();
}

void PlainView::setDropHook(std::function<bool(const QMimeData &, qint64)> take)
{
    d->dropHook = std::move(take);
}

void PlainView::dragEnterEvent(QDragEnterEvent *event)
{
    if (d->takesDrop(*event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PlainView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!d->takesDrop(*event)) {
        event->ignore();
        return;
    }
    d->dropCaret = d->positionAt(event->position().toPoint());
    event->acceptProposedAction();
    viewport()->update();
}

void PlainView::dropEvent(QDropEvent *event)
{
    d->dropCaret = -1;
    viewport()->update();
    if (!d->takesDrop(*event)) {
        event->ignore();
        return;
    }
    const qint64 at = d->positionAt(event->position().toPoint());
    if (event->source() != this && d->dropHook && d->dropHook(*event->mimeData(), at)) {
        // Taken by the hook, which may have put the text in another view:
        // nothing here is touched again.
        event->acceptProposedAction();
        return;
    }
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const QString text = PlainText::withLineFeeds(event->mimeData()->text());
    const bool fromHere = event->source() == this;
    const bool move = fromHere && event->dropAction() == Qt::MoveAction && !(event->modifiers() & Qt::ControlModifier);
    if (fromHere && hasSelection() && at >= d->selStart() && at <= d->selEnd()) {
        d->droppedOnSelf = true;
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return; // onto itself
    }
    emit userEdit();
    d->editing = true;
    qint64 start = at;
    if (move) {
        const qint64 s = d->selStart();
        const qint64 len = d->selEnd() - s;
        d->buf->beginUndoGroup();
        if (at < s) {
            d->buf->remove(s, len);
            d->buf->insert(at, text);
        } else {
            d->buf->insert(at, text);
            d->buf->remove(s, len);
            start = at - len;
        }
        d->buf->endUndoGroup();
        d->droppedOnSelf = true;
        event->setDropAction(Qt::MoveAction);
    } else {
        d->buf->insert(at, text);
        if (fromHere)
            d->droppedOnSelf = true;
        event->setDropAction(fromHere ? Qt::CopyAction : event->proposedAction());
    }
    d->editing = false;
    d->setCaretInternal(start + text.size(), start);
    d->ensureVisible();
    event->accept();
    setFocus(Qt::MouseFocusReason);
}

void PlainView::scrollContentsBy(int dx, int dy)
{
    // Values set to follow the view change nothing on screen.
    if (d->settingBars)
        return;
    if (dy != 0 && d->buf) {
        const Impl::Row r = d->rowForValue(verticalScrollBar()->value());
        d->topLine = r.line;
        d->topOffset = r.start;
    }
    Q_UNUSED(dx);
    viewport()->update();
    d->scheduleIdle();
}

bool PlainView::viewportEvent(QEvent *event)
{
    return QAbstractScrollArea::viewportEvent(event);
}
