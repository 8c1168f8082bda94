#pragma once
// The view's font and what it measures with it: the height of a screen
// line, the tab stops, the advance of each character and the width of each
// word met, and from them where a line of text breaks into screen lines at
// the wrap width without laying it out.

#include "editing/WrapArithmetic.h"

#include <QFont>
#include <QFontMetricsF>
#include <QStringView>
#include <QTextOption>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QTextLayout;

// A measure per UTF-16 code unit (< 0 while unknown), kept in blocks of 256
// made when a code unit of the block is first measured: a new font costs
// nothing until text is laid out in it, and a text of a few scripts touches
// a few blocks.
class UnitMeasures {
public:
    float &operator[](char16_t u);
    void clear();

private:
    std::array<std::unique_ptr<float[]>, 256> m_blocks;
};

class TextMeasure {
public:
    TextMeasure();

    // Takes a new font; forgets everything measured with the old one.
    void setFont(const QFont &font);
    const QFont &font() const { return m_font; }
    int lineHeight() const { return m_lineH; }
    qreal spaceWidth() const { return m_spaceWidth; }
    qreal averageAdvance() const { return m_avgAdvance; }

    // The width screen lines break at, asked of `source` each time (the
    // view's width changes under it); 16 at the least.
    void setWidthSource(std::function<qreal()> source) { m_width = std::move(source); }
    qreal wrapWidth() const;

    QTextOption option(bool wrapped) const;
    // Lays out all of `layout`'s text in screen lines of the wrap width,
    // one line height apart.
    void layOut(QTextLayout &layout) const;

    // Whether `text` surely fits on one screen line.
    bool fitsOneLine(QStringView text);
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
    std::optional<std::vector<qint64>> greedyRows(QStringView text, bool knownOnly = false);
    // Screen lines `text` (a line without its break) takes, by the
    // cheapest way that is sure: its advances, its words, or a layout.
    int countRows(QStringView text);

private:
    qreal advance(QChar c);
    qreal overhang(QChar c);
    std::optional<qreal> knownWord(QStringView w) const;
    qreal measureWord(QStringView w);

    QFont m_font;
    int m_lineH = 16;
    qreal m_tabStop = 64;
    qreal m_avgAdvance = 8;
    qreal m_spaceWidth = 8;
    std::function<qreal()> m_width;
    std::unique_ptr<QFontMetricsF> m_metrics;
    UnitMeasures m_advances;  // per UTF-16 code unit
    UnitMeasures m_overhangs; // how far a glyph reaches past its advance
    std::unordered_map<quint64, float> m_wordWidths;
    WrapArithmetic m_arithmetic; // lines of plain characters, exactly
};
