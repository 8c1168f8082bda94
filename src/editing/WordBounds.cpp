#include "editing/WordBounds.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace WordBounds {

namespace {

// Characters are read this many at a time at first, up to MaxPiece.
constexpr qint64 Piece = 1024;
constexpr qint64 MaxPiece = 65536;

// The characters QTextLayout's word moves treat as runs of their own.
bool isSeparator(QChar c)
{
    switch (c.unicode()) {
    case u'.': case u',': case u'?': case u'!': case u'@': case u'#': case u'$': case u':':
    case u';': case u'-': case u'<': case u'>': case u'[': case u']': case u'(': case u')':
    case u'{': case u'}': case u'=': case u'/': case u'+': case u'%': case u'&': case u'^':
    case u'*': case u'\'': case u'"': case u'`': case u'~': case u'|': case u'\\':
        return true;
    default:
        return false;
    }
}

bool isBlank(QChar c)
{
    return c.isSpace();
}

// A character of a word for a double click.
bool isWordChar(char32_t c)
{
    if (c == U'_')
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Number_DecimalDigit: case QChar::Number_Letter: case QChar::Number_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Punctuation_Connector:
        return true;
    default:
        return false;
    }
}

// Reads the line forward or backward one character at a time, a piece at
// a time.
class Cursor {
public:
    Cursor(const Line &line, qint64 at) : m_line(line), m_at(at) {}
    qint64 at() const { return m_at; }
    bool atEnd(bool forward) const { return forward ? m_at >= m_line.length : m_at <= 0; }
    // The unit after (forward) or before the cursor.
    QChar peek(bool forward) { return unit(forward ? m_at : m_at - 1); }
    void step(bool forward, int units = 1) { m_at += forward ? units : -units; }
    // Moves on over the units `inRun` takes, a piece at a time.
    template<class InRun>
    void skip(bool forward, InRun inRun)
    {
        while (!atEnd(forward)) {
            const qint64 i = forward ? m_at : m_at - 1;
            (void)unit(i); // the piece holding it
            const QChar *text = m_text.constData();
            qint64 k = i - m_base;
            if (forward) {
                const qint64 n = m_text.size();
                while (k < n && inRun(text[k]))
                    ++k;
                m_at = m_base + k;
                if (k < n)
                    return;
            } else {
                while (k >= 0 && inRun(text[k]))
                    --k;
                m_at = m_base + k + 1;
                if (k >= 0)
                    return;
            }
        }
    }
    // The code point after (forward) or before the cursor, and how many
    // units it takes.
    char32_t peekPoint(bool forward, int *units)
    {
        *units = 1;
        const QChar c = peek(forward);
        if (forward && c.isHighSurrogate() && m_at + 1 < m_line.length && unit(m_at + 1).isLowSurrogate()) {
            *units = 2;
            return QChar::surrogateToUcs4(c, unit(m_at + 1));
        }
        if (!forward && c.isLowSurrogate() && m_at >= 2 && unit(m_at - 2).isHighSurrogate()) {
            *units = 2;
            return QChar::surrogateToUcs4(unit(m_at - 2), c);
        }
        return c.unicode();
    }

private:
    QChar unit(qint64 i)
    {
        if (i < m_base || i >= m_base + m_text.size()) {
            // Around the first character asked for; then on in the
            // direction the reading goes.
            // The pieces grow as the reading goes on: a long word is
            // read in few of them.
            if (m_base >= 0)
                m_piece = std::min(m_piece * 2, MaxPiece);
            const qint64 from = m_base < 0 ? i - m_piece / 2 : i < m_base ? i + 1 - m_piece : i;
            m_base = std::clamp<qint64>(from, 0, std::max<qint64>(0, m_line.length - m_piece));
            m_text = m_line.read(m_base, std::min(m_piece, m_line.length - m_base));
        }
        return m_text.at(i - m_base);
    }

    const Line &m_line;
    qint64 m_at;
    qint64 m_base = -1;
    qint64 m_piece = Piece;
    QString m_text;
};

} // namespace

qint64 wordMove(const Line &line, qint64 off, bool forward)
{
    Cursor c(line, std::clamp<qint64>(off, 0, line.length));
    auto skip = [&c, forward](auto &&inRun) { c.skip(forward, inRun); };
    auto separator = [](QChar ch) { return isSeparator(ch); };
    auto blank = [](QChar ch) { return isBlank(ch); };
    auto word = [](QChar ch) { return !isBlank(ch) && !isSeparator(ch); };
    if (c.atEnd(forward))
        return c.at();
    if (!forward)
        skip(blank);
    if (!c.atEnd(forward) && isSeparator(c.peek(forward)))
        skip(separator);
    else
        skip(word);
    if (forward)
        skip(blank);
    return c.at();
}

std::pair<qint64, qint64> unitAt(const Line &line, qint64 off)
{
    if (line.length == 0)
        return {0, 0};
    Cursor c(line, std::clamp<qint64>(off, 0, line.length - 1));
    // Never from between the halves of a pair.
    if (c.peek(true).isLowSurrogate() && !c.atEnd(false) && c.peek(false).isHighSurrogate())
        c.step(false);
    const qint64 start = c.at();
    int units = 1;
    if (isWordChar(c.peekPoint(true, &units))) {
        // The run of word characters around it, in both directions.
        while (!c.atEnd(false) && isWordChar(c.peekPoint(false, &units)))
            c.step(false, units);
        const qint64 from = c.at();
        Cursor e(line, start);
        while (!e.atEnd(true) && isWordChar(e.peekPoint(true, &units)))
            e.step(true, units);
        return {from, e.at()};
    }
    // The character alone: the whole of its grapheme (an emoji with its
    // modifiers and joiners, a letter with its accents).
    const qint64 base = std::max<qint64>(0, start - 32);
    const QString around = line.read(base, std::min<qint64>(96, line.length - base));
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, around);
    f.setPosition(int(start - base));
    qint64 from = start;
    if (!f.isAtBoundary()) {
        const qsizetype p = f.toPreviousBoundary();
        from = p < 0 ? base : base + p;
        f.setPosition(int(start - base));
    }
    const qsizetype n = f.toNextBoundary();
    const qint64 to = n < 0 ? base + around.size() : base + n;
    return {from, std::min(to, line.length)};
}

} // namespace WordBounds
