#pragma once
// Where a line of plain characters (printable ASCII and Latin-1, the basic
// Cyrillic block, common punctuation; blanks, no tabs) breaks into screen
// lines, found by arithmetic
// instead of a layout: the layout's own rules replayed on its own numbers.
//
// QTextLayout sums glyph advances in 1/64 pixel. A glyph's advance in a run
// of text is its own advance adjusted for the glyph after it in the same
// script run (kerning), so it is measured once per pair of characters met,
// each pair in the script its run is shaped in, and kept. The break
// opportunities inside a run of non-blanks are Qt's own (a boundary finder
// by lines). Then each screen line is filled word by word as the layout
// fills it: a word goes to the next line when the line's words, the blanks
// before it and the word, and the word's last glyph reaching past its
// advance, no longer fit; blanks at a line's end hang.
//
// Where the layout would do anything else (a word or run of blanks wider
// than the line, which it breaks anywhere; a line ending past the width), or
// the line holds a ligature, or the font shapes more than pairs (a
// contextual form: a probe of a few strings finds it when first asked), the
// answer is "not known" and the caller lays the line out.

#include <QFont>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

class QFontMetricsF;

class WrapArithmetic {
public:
    WrapArithmetic();
    ~WrapArithmetic();

    // Takes a new font; forgets everything measured with the old one.
    void setFont(const QFont &font);

    // The screen lines of `text` (a line without its break) at `width`, the
    // starts of all but the first added to `starts` when given; nullopt
    // when only a layout can tell.
    std::optional<int> rows(QStringView text, qreal width, std::vector<qint64> *starts = nullptr);

    // Whether the font's advances add up by pairs (false: every line is
    // left to the layout).
    bool usable();

    // Lines longer than this are left to the layout.
    static constexpr qsizetype MaxLength = 2000;

private:
    static int indexOf(char16_t u);
    qint32 alone(int i);                        // advance of a glyph with none after it
    qint32 before(int script, int i, int next); // advance of i followed by next in a run
    qint32 overhang(int i);                     // how far it reaches past its advance
    bool glyphs(QStringView text, qint16 *idx, qint8 *sc, qint32 *g);
    qint32 measure(const QString &s) const;     // shaped width, 1/64 pixel

    QFont m_font;
    std::unique_ptr<QFontMetricsF> m_metrics;
    int m_probed = 0; // 0 not yet, 1 usable, -1 not
    qint32 m_minOverhang = 0;
    std::vector<qint32> m_alone;
    std::vector<qint32> m_overhang;
    std::vector<qint32> m_pairs[3]; // by the run's script: common, Latin, Cyrillic
};
