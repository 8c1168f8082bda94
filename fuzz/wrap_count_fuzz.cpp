// Fuzz target: with word wrap on, the screen lines the view counts for a
// line equal those of the line laid out by QTextLayout set up as the view
// sets it up (its font, text option, tab stops, wrap mode and width).
//
// The input's first bytes choose a font the view can be given (the default
// one, proportional and monospace faces, bold, italic, small and large
// sizes, faces with ligatures) and a width in whole pixels as the viewport
// gives it: narrow ones where a character hardly fits, ordinary ones, and
// ones within a pixel or two of where the text up to some point, or a word,
// ends. The rest is the text, drawn from an alphabet weighted towards the
// plain characters the arithmetic count takes (ASCII, Latin-1, Cyrillic,
// quotes, dashes, signs), with no-break spaces, soft hyphens, tabs, line
// breaks and now and then an emoji, a combining mark or a character of
// another script. The text is loaded into a buffer as the loader loads a
// file (its bytes in parts cut anywhere, even inside a character) and each
// of its lines is read back from the buffer, as the count reads it.
//
// For each line: the arithmetic count, where it answers, gives the
// layout's screen lines and their starts; the words' widths, where they
// answer, give the layout's starts; the count the view takes gives the
// layout's number. Any difference aborts with the line, font and width.

#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"
#include "editing/TextMeasure.h"
#include "editing/WrapArithmetic.h"

#include <QApplication>
#include <QFontInfo>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// The system's font library keeps what Qt's font database and its fallback
// fonts ask of it for the process's life, unreachable from the leak check's
// point of view; what is left behind by our code is still reported.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication *app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

namespace {

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The fonts a user may give the view.
struct FontChoice {
    const char *family; // nullptr: the application's default font
    int pointSize;
    bool bold, italic;
};
constexpr FontChoice Fonts[] = {
    {nullptr, 0, false, false},
    {"DejaVu Sans", 10, false, false},
    {"DejaVu Sans", 9, true, true},
    {"DejaVu Sans", 28, false, false},
    {"DejaVu Serif", 13, false, true},
    {"DejaVu Sans Mono", 11, false, false},
    {"DejaVu Sans Mono", 14, true, false},
    {"DejaVu Sans Mono", 7, false, true},
    {"Liberation Mono", 9, false, false},
    {"Liberation Sans", 11, true, false},
    {"Liberation Sans", 6, false, false},
    {"Liberation Serif", 12, false, true},
    {"Liberation Serif", 16, true, true},
    {"Nimbus Sans", 10, false, false},
    {"Nimbus Roman", 12, false, false}, // ligatures
    {"C059", 11, false, true},
    {"URW Gothic", 12, false, false},
    {"Nimbus Mono PS", 10, false, false},
};
constexpr int FontCount = int(sizeof(Fonts) / sizeof(Fonts[0]));

QFont fontOf(int k)
{
    const FontChoice &c = Fonts[k];
    if (!c.family)
        return QFont();
    QFont f(QString::fromLatin1(c.family), c.pointSize);
    f.setBold(c.bold);
    f.setItalic(c.italic);
    return f;
}

// One measure per font, kept from input to input as the view keeps it from
// line to line; the width is read from `g_width` as the view's is read
// from its viewport.
qreal g_width = 100;
struct PerFont {
    QFont font;
    TextMeasure measure;
    WrapArithmetic arithmetic;
};
PerFont &perFont(int k)
{
    static std::unique_ptr<PerFont> all[FontCount];
    if (!all[k]) {
        all[k] = std::make_unique<PerFont>();
        all[k]->font = fontOf(k);
        all[k]->measure.setFont(all[k]->font);
        all[k]->measure.setWidthSource([] { return g_width; });
        all[k]->arithmetic.setFont(all[k]->font);
    }
    return *all[k];
}

// The text: weighted towards letters, digits, blanks and punctuation, with
// now and then a character the arithmetic count leaves to the layout.
// With `plainOnly`, the characters the arithmetic count leaves to the
// layout (tabs, emoji, marks, other scripts, line breaks, no-break spaces,
// soft hyphens) are replaced by letters: most lines are then its own.
QString textOf(Bytes &in, bool plainOnly)
{
    static const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789fi";
    static const char16_t punctuation[] = u"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    static const char16_t signs[] = {0x2116, 0x20AC, 0x20BD, 0x00A0, 0x00AD, u' ', u'-', u'/'};
    static const char32_t rare[] = {u'\t', 0x1F600, 0x0301, 0x200B, 0x2028, 0x03B1, 0x65E5, u'\n'};
    QString s;
    while (!in.atEnd() && s.size() < 2100) {
        uint8_t b = in.next();
        if (plainOnly && (b == 0xB0 || b == 0xEB || b == 0xEC || (b >= 0xF0 && b < 0xF8)))
            b &= 0x3F;
        if (b < 0x40) {
            s += QChar(letters[b]);
        } else if (b < 0x60) {
            s += QChar(u' ');
        } else if (b < 0x80) {
            s += QChar(punctuation[b - 0x60]);
        } else if (b < 0xB0) {
            s += QChar(char16_t(0x400 + ((b - 0x80) * 37) % 0x60));
        } else if (b < 0xD0) {
            s += QChar(char16_t(0xA0 + ((b - 0xB0) * 3 + (b & 1)) % 0x60));
        } else if (b < 0xE8) {
            s += QChar(char16_t(0x2010 + (b - 0xD0)));
        } else if (b < 0xF0) {
            s += QChar(signs[b - 0xE8]);
        } else if (b < 0xF8) {
            s += QString::fromUcs4(&rare[b - 0xF0], 1);
        } else if (!s.isEmpty()) {
            // The last character again: wide words and long runs of blanks.
            const QChar last = s.back();
            const int n = 1 + in.next() % (b == 0xFF ? 255 : 40);
            if (!last.isSurrogate())
                s += QString(n, last);
        }
    }
    return s;
}

// Loads `text` as the loader loads a file: its bytes in parts of sizes
// drawn from `seed`, each prepared and taken in, then complete().
void load(TextBuffer &buffer, const QString &text, uint32_t seed)
{
    const QByteArray bytes = text.toUtf8();
    const PlainText::Format format = PlainText::detect(bytes);
    buffer.beginBytes(format);
    qsizetype at = 0;
    do {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        qsizetype n;
        switch (r % 4) {
        case 0: n = 1 + (r >> 2) % 4; break;
        case 1: n = 1 + (r >> 2) % 64; break;
        case 2: n = 1 + qsizetype((r >> 2) % uint32_t(std::max<qsizetype>(bytes.size(), 1))); break;
        default: n = bytes.size(); break;
        }
        n = std::min(n, bytes.size() - at);
        buffer.appendPrepared(TextBuffer::prepare(bytes.mid(at, n), format));
        at += n;
    } while (at < bytes.size());
    buffer.complete();
}

// The starts of the screen lines of `text` as the view lays it out.
std::vector<qint64> layoutStarts(const QString &text, const TextMeasure &measure)
{
    QTextLayout lay(text, measure.font());
    lay.setTextOption(measure.option(true));
    lay.setCacheEnabled(true);
    measure.layOut(lay);
    std::vector<qint64> starts;
    for (int i = 0; i < lay.lineCount(); ++i)
        starts.push_back(lay.lineAt(i).textStart());
    return starts;
}

QString escaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != u'\\' && u != u'"')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}

QString listed(const std::vector<qint64> &v)
{
    QStringList parts;
    for (const qint64 x : v)
        parts << QString::number(x);
    return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
}

[[noreturn]] void fail(const QString &what, const QString &text, const QFont &font, qreal width)
{
    std::fprintf(stderr, "\nwrap count: %s\n  text (%d units): \"%s\"\n  font: %s (matched %s)\n  width: %g\n",
                 qPrintable(what), int(text.size()), qPrintable(escaped(text)), qPrintable(font.toString()),
                 qPrintable(QFontInfo(font).family()), width);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in(data, size);
    const int fontIndex = in.next() % FontCount;
    const uint8_t widthMode = in.next();
    const uint32_t widthValue = uint32_t(in.next()) << 8 | in.next();
    const uint32_t seed = in.next();
    const QString text = textOf(in, seed & 0x80);

    static TextBuffer *buffer = new TextBuffer;
    load(*buffer, text, seed);

    PerFont &f = perFont(fontIndex);
    // A width as the viewport gives it: whole pixels, 16 at the least.
    const QString first = buffer->lineText(0);
    qreal width = 16;
    switch (widthMode % 4) {
    case 0: // narrow: a character or two
        width = 16 + widthValue % 48;
        break;
    case 1:
        width = 16 + widthValue % 1400;
        break;
    default: {
        // Within two pixels of the width of a piece of the first line: from
        // its start or a word's, to a point or a word's end, which puts a
        // decision of some screen line, not only the first, at the edge.
        qsizetype a = (widthMode >> 5) * first.size() / 8;
        while (a > 0 && a < first.size() && first[a - 1] != QLatin1Char(' '))
            ++a;
        qsizetype k = a + qsizetype(widthValue % uint32_t(first.size() - a + 1));
        if (widthMode % 4 == 3)
            while (k < first.size() && first[k] != QLatin1Char(' '))
                ++k;
        const qreal reach = QFontMetricsF(f.font).horizontalAdvance(first.sliced(a, k - a));
        width = std::max<qreal>(16, qRound(reach) + int((widthMode >> 2) & 7) % 5 - 2);
        break;
    }
    }
    g_width = width;

    for (qint64 line = 0; line < buffer->lineCount(); ++line) {
        const QString lineText = buffer->lineText(line);
        const std::vector<qint64> expected = layoutStarts(lineText, f.measure);
        const int expectedRows = std::max<int>(1, int(expected.size()));

        std::vector<qint64> starts{0};
        if (const std::optional<int> rows = f.arithmetic.rows(lineText, f.measure.wrapWidth(), &starts)) {
            if (*rows != expectedRows || (!lineText.isEmpty() && starts != expected))
                fail(QStringLiteral("arithmetic gives %1 screen lines starting at %2, the layout %3 at %4")
                         .arg(*rows)
                         .arg(listed(starts))
                         .arg(expectedRows)
                         .arg(listed(expected)),
                     lineText, f.font, width);
        }
        if (!lineText.isEmpty()) {
            if (const auto greedy = f.measure.greedyRows(lineText); greedy && *greedy != expected)
                fail(QStringLiteral("the words' widths give screen lines starting at %1, the layout at %2")
                         .arg(listed(*greedy), listed(expected)),
                     lineText, f.font, width);
        }
        const int counted = f.measure.countRows(lineText);
        if (counted != expectedRows)
            fail(QStringLiteral("the view counts %1 screen lines, the layout %2 (starting at %3)")
                     .arg(counted)
                     .arg(expectedRows)
                     .arg(listed(expected)),
                 lineText, f.font, width);
    }
    return 0;
}
