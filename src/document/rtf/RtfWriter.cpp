// The RTF writer: a font and a colour table gathered from the whole document,
// then each paragraph with its format and each run with the control words that
// change the character format from the run before it.

#include "document/rtf/Rtf.h"
#include "document/rtf/RtfCodePages.h"
#include "document/rtf/RtfTokenizer.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <QVector>

namespace Rtf {

namespace {

// Writing takes two steps: collect() walks the text and numbers its fonts and colours in Tables,
// then the write methods look those numbers up and append to one buffer, m_out. write() does this
// for a whole document at once; PartWriter does it unit by unit, and the tables grow as it goes,
// so its header lists only what the units before it have used. word() and escapedText() share
// m_needSpace to decide where a separating space is due, and m_state carries the character format
// from run to run so that only changes are written.
constexpr double TwipsPerPixel = 15.0;  // 96 pixels an inch, as the reader
// Shared evenly by columns without a usable width, and the whole that percentage widths are taken
// of.
constexpr int DefaultTableWidth = 9360; // twips: 6.5 inches

// An inch is 1440 twips, so 1440 / 96 gives the factor 15: a margin of 48 pixels becomes 720.
int toTwips(double pixels)
{
    return qRound(pixels * TwipsPerPixel);
}

// Whether `rtf` is exactly one group, with every \binN followed by its N
// bytes: only such a kept picture can be written into a document without
// changing what comes after it.
bool isWholeGroup(QByteArrayView rtf)
{
    Tokenizer tok(rtf);
    if (tok.next().kind != Token::GroupStart)
        return false;
    // The opening brace is already read, so depth starts at 1 and the loop ends at the brace that
    // matches it.
    qsizetype depth = 1;
    while (depth > 0) {
        const Token t = tok.next();
        switch (t.kind) {
        case Token::End:
            return false;
        case Token::GroupStart:
            ++depth;
            break;
        case Token::GroupEnd:
            --depth;
            break;
        case Token::Binary:
            // The tokenizer cuts the data at the end of the input but reports the announced
            // length. In "{\pict\bin5 ab}" only the 3 bytes "ab}" are left for 5, so a reader
            // would go on to swallow 2 bytes of whatever follows.
            if (t.data.size() < t.param)
                return false;
            break;
        default:
            break;
        }
    }
    // Nothing may follow the closing brace: "{a}{b}" reaches depth 0 after "{a}" and fails here,
    // as does a group with a line break after it.
    return tok.atEnd();
}

// The character format of a run as it is written.
struct RunState {
    // An index into Tables::fonts, as fg and bg are into Tables::colors, where 0 means no colour
    // of its own.
    int font = -1;
    int halfPoints = -1;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    int underline = QTextCharFormat::NoUnderline;
    int fg = 0;
    int bg = 0;
    int valign = QTextCharFormat::AlignNormal;
};

// The pitch is part of the key because it changes the font table entry: one family used both ways
// gets two numbers.
struct FontKey {
    QString family;
    bool fixedPitch = false;
    bool operator==(const FontKey &o) const { return family == o.family && fixedPitch == o.fixedPitch; }
};

// Must cover the same members as operator==, or equal keys could miss each other in the hash.
size_t qHash(const FontKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.family, k.fixedPitch);
}

// The font and colour tables: each font and colour gets its number when
// first met, and keeps it.
struct Tables {
    // Position i holds the font numbered i; fontIndex is the way back from font to number, and the
    // two must grow together.
    QVector<FontKey> fonts;
    QHash<FontKey, int> fontIndex;
    QVector<QColor> colors; // index 0 is "automatic"
    // Keyed by red, green and blue alone, so colours differing only in alpha share an entry. The
    // automatic colour has no key here.
    QHash<QRgb, int> colorIndex;
};

class Writer {
public:
    // Both the document and the tables are held by reference and must outlive the writer.
    Writer(const QTextDocument &doc, Tables &tables) : m_doc(doc), m_default(doc.defaultFont()), m_tables(tables) {}

    QByteArray run();

    // The pieces of a document written a part at a time: the beginning, with
    // the tables as they stand; one paragraph, or one frame of the root frame
    // (a table), with every control word its runs need; the end.
    QByteArray header();
    QByteArray unit(const QTextBlock &block, QTextFrame *frame);
    static QByteArray trailer() { return QByteArrayLiteral("}\r\n"); }

private:
    // The tables' first entries: "automatic" colour, the default font.
    void begin();
    // Effective values of a character format, resolved against the default font.
    QFont effectiveFont(const QTextCharFormat &f) const;
    FontKey fontKey(const QTextCharFormat &f) const;
    static bool hasColor(const QTextCharFormat &f, QTextFormat::Property p);
    RunState stateFor(const QTextCharFormat &f) const;

    void collect(const QTextBlock &block);
    int fontIndex(const FontKey &key);
    int colorIndex(const QColor &c);

    void writeFrame(QTextFrame *frame, bool inTable);
    void writeTable(QTextTable *table);
    void writeBlock(const QTextBlock &block, bool inTable, bool lastInCell);
    void writeRunState(const RunState &s);
    void writeText(QStringView text);
    void writeImage(const QTextImageFormat &f);
    void word(const char *w);
    void word(const char *w, int n);
    void escapedText(QStringView text, bool asName);

    const QTextDocument &m_doc;
    const QFont m_default;
    QByteArray m_out;
    bool m_needSpace = false; // the last thing written was a control word

    Tables &m_tables;
    RunState m_state; // what the reader has in force
    bool m_stateKnown = false;
};

// Attributes the format sets win; those it leaves open come from the document's default font.
QFont Writer::effectiveFont(const QTextCharFormat &f) const
{
    return f.font().resolve(m_default);
}

// The first family the format names is taken, then the resolved font's family, then Arial, so the
// font table never gets an empty family. collect() and stateFor() both build their key here, which
// is what makes the lookup match.
FontKey Writer::fontKey(const QTextCharFormat &f) const
{
    FontKey key;
    const QVariant families = f.property(QTextFormat::FontFamilies);
    if (families.isValid() && !families.toStringList().isEmpty())
        key.family = families.toStringList().constFirst();
    else
        key.family = effectiveFont(f).family();
    if (key.family.isEmpty())
        key.family = QStringLiteral("Arial");
    key.fixedPitch = f.hasProperty(QTextFormat::FontFixedPitch) ? f.fontFixedPitch() : false;
    return key;
}

// A brush set to NoBrush counts as no colour, so the run keeps index 0.
bool Writer::hasColor(const QTextCharFormat &f, QTextFormat::Property p)
{
    return f.hasProperty(p) && f.brushProperty(p).style() != Qt::NoBrush;
}

// Only looks numbers up, so collect() has to have seen the format first: a font or colour missing
// from the tables comes out as 0, the default font or the automatic colour.
RunState Writer::stateFor(const QTextCharFormat &f) const
{
    RunState s;
    const QFont font = effectiveFont(f);
    s.font = m_tables.fontIndex.value(fontKey(f));
    // A font sized in pixels has no point size and reports -1. It is converted at 96 pixels an
    // inch, 72 / 96 = 0.75: 16 pixels give 12 points, written as \fs24.
    double points = font.pointSizeF();
    if (points <= 0 && font.pixelSize() > 0)
        points = font.pixelSize() * 0.75;
    if (points <= 0)
        points = 12;
    s.halfPoints = qMax(1, qRound(points * 2));
    // RTF has only bold on or off, so demi-bold and heavier weights become bold and lighter ones
    // are dropped.
    s.bold = font.weight() >= QFont::DemiBold;
    s.italic = font.italic();
    s.strike = font.strikeOut();
    // A style set on the format wins over the font's plain underline flag, and can also switch
    // that off.
    if (f.hasProperty(QTextFormat::TextUnderlineStyle))
        s.underline = f.underlineStyle();
    else
        s.underline = font.underline() ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline;
    if (hasColor(f, QTextFormat::ForegroundBrush))
        s.fg = m_tables.colorIndex.value(f.foreground().color().rgb());
    if (hasColor(f, QTextFormat::BackgroundBrush))
        s.bg = m_tables.colorIndex.value(f.background().color().rgb());
    s.valign = f.verticalAlignment();
    return s;
}

int Writer::fontIndex(const FontKey &key)
{
    auto it = m_tables.fontIndex.find(key);
    if (it == m_tables.fontIndex.end()) {
        // The size is read before the append, so the number is the position the font is about to
        // take.
        it = m_tables.fontIndex.insert(key, int(m_tables.fonts.size()));
        m_tables.fonts.append(key);
    }
    return it.value();
}

int Writer::colorIndex(const QColor &c)
{
    const QRgb rgb = c.rgb();
    auto it = m_tables.colorIndex.find(rgb);
    if (it == m_tables.colorIndex.end()) {
        it = m_tables.colorIndex.insert(rgb, int(m_tables.colors.size()));
        m_tables.colors.append(c);
    }
    return it.value();
}

// Has to run before the same block is written. Fonts and colours met earlier keep their numbers,
// so collecting a block twice changes nothing.
void Writer::collect(const QTextBlock &block)
{
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        fontIndex(fontKey(f));
        if (hasColor(f, QTextFormat::ForegroundBrush))
            colorIndex(f.foreground().color());
        if (hasColor(f, QTextFormat::BackgroundBrush))
            colorIndex(f.background().color());
    }
}

void Writer::word(const char *w)
{
    m_out += '\\';
    m_out += w;
    // No space is written yet: a following control word, brace or line break ends this one by
    // itself. Only plain text needs the space, as "\b" and "x" would otherwise join into the word
    // \bx.
    m_needSpace = true;
}

void Writer::word(const char *w, int n)
{
    m_out += '\\';
    m_out += w;
    m_out += QByteArray::number(n);
    m_needSpace = true;
}

// With asName the text is a font name inside the font table, where ";" ends the entry; semicolons,
// tabs and line separators then lose their special handling or are dropped.
void Writer::escapedText(QStringView text, bool asName)
{
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80) {
            switch (c) {
            case '\\':
            case '{':
            case '}':
                m_out += '\\';
                m_out += char(c);
                // The backslash just written ended any control word before it, so the pending
                // space is no longer needed.
                m_needSpace = false;
                continue;
            case '\t':
                if (!asName)
                    word("tab");
                continue;
            case ';':
                if (asName)
                    continue;
                break;
            default:
                // Other control characters are dropped; a raw CR or LF would be ignored by a
                // reader anyway.
                if (c < 0x20)
                    continue;
                break;
            }
            if (m_needSpace) {
                // The reader takes this one space as part of the control word, so a space that
                // belongs to the text is still written after it.
                m_out += ' ';
                m_needSpace = false;
            }
            m_out += char(c);
            continue;
        }
        if (c == QChar::LineSeparator && !asName) {
            word("line");
            continue;
        }
        // \uN takes a signed 16-bit number; its fallback is the Windows-1251
        // byte, or "?" where there is none (and for each half of a pair).
        m_out += "\\u";
        m_out += QByteArray::number(c > 32767 ? int(c) - 65536 : int(c));
        const int b = windows1251Byte(c);
        if (b >= 0) {
            static const char hex[] = "0123456789abcdef";
            m_out += "\\'";
            m_out += hex[b >> 4];
            m_out += hex[b & 15];
        } else {
            m_out += '?';
        }
        m_needSpace = false;
    }
}

void Writer::begin()
{
    // Safe to call repeatedly: the colour list is empty only the first time. Later calls must not
    // add anything, since 0 has to stay the automatic colour and the default font.
    if (m_tables.colors.isEmpty()) {
        m_tables.colors.append(QColor());      // automatic
        fontIndex(fontKey(QTextCharFormat())); // \deff0: the default font
    }
}

QByteArray Writer::run()
{
    begin();
    // The header stands before the text but lists its fonts and colours, so the whole document is
    // collected before anything is written.
    for (QTextBlock b = m_doc.begin(); b.isValid(); b = b.next())
        collect(b);
    m_out.reserve(m_doc.characterCount() + 1024);
    m_out += header();
    m_needSpace = true;
    writeFrame(m_doc.rootFrame(), false);
    m_out += trailer();
    return m_out;
}

QByteArray Writer::header()
{
    begin();
    QByteArray out;
    // The buffer is set aside so that word() and escapedText() can build the header in an empty
    // m_out; the second swap puts the earlier output back.
    std::swap(out, m_out);
    m_out += "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl";
    for (int i = 0; i < m_tables.fonts.size(); ++i) {
        // An entry comes out like {\f0\fnil\fcharset204\fprq2 Arial;}.
        m_out += "{";
        word("f", i);
        word(m_tables.fonts[i].fixedPitch ? "fmodern" : "fnil");
        word("fcharset", 204);
        word("fprq", m_tables.fonts[i].fixedPitch ? 1 : 2);
        escapedText(m_tables.fonts[i].family, true);
        m_out += ";}";
        m_needSpace = false;
    }
    m_out += "}\r\n{\\colortbl ;";
    // Entry 0 is the lone ";" written above, which stands for the automatic colour, so the loop
    // starts at 1 and the positions match the numbers in \cf and \highlight.
    for (int i = 1; i < m_tables.colors.size(); ++i) {
        const QColor &c = m_tables.colors[i];
        m_out += "\\red" + QByteArray::number(c.red()) + "\\green" + QByteArray::number(c.green()) + "\\blue"
            + QByteArray::number(c.blue()) + ';';
    }
    m_out += "}\r\n\\viewkind4\\uc1";
    std::swap(out, m_out);
    return out;
}

QByteArray Writer::unit(const QTextBlock &block, QTextFrame *frame)
{
    begin();
    m_out.clear();
    // Forgetting the format makes the first run write all of its control words, so the piece does
    // not depend on what was written before it.
    m_stateKnown = false;
    m_needSpace = false;
    // When a frame is given, block is not looked at.
    if (frame) {
        for (QTextBlock b = m_doc.findBlock(frame->firstPosition()); b.isValid() && b.position() <= frame->lastPosition();
             b = b.next())
            collect(b);
        QTextTable *table = qobject_cast<QTextTable *>(frame);
        if (table)
            writeTable(table);
        else
            writeFrame(frame, false);
    } else {
        collect(block);
        writeBlock(block, false, false);
    }
    QByteArray out;
    std::swap(out, m_out);
    return out;
}

// Goes through the frame in document order. Tables get rows and cells; any other child frame is
// flattened, its paragraphs written as if they stood in the parent.
void Writer::writeFrame(QTextFrame *frame, bool inTable)
{
    for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *child = it.currentFrame()) {
            QTextTable *table = qobject_cast<QTextTable *>(child);
            if (table && !inTable)
                writeTable(table);
            else
                writeFrame(child, inTable); // nested tables and frames: their paragraphs
        } else {
            writeBlock(it.currentBlock(), inTable, false);
        }
    }
}

void Writer::writeTable(QTextTable *table)
{
    const QTextTableFormat tf = table->format();
    const QVector<QTextLength> widths = tf.columnWidthConstraints();
    const int columns = table->columns();
    for (int r = 0; r < table->rows(); ++r) {
        word("trowd");
        word("trgaph", 108);
        // \cellx takes the right edge of a cell, not its width, so widths are summed: three
        // columns without constraints give 3120, 6240 and 9360.
        int right = 0;
        for (int c = 0; c < columns; ++c) {
            // Replaced below by a fixed or percentage width above zero: 100 pixels make 1500
            // twips, 25 percent makes 2340.
            int w = DefaultTableWidth / qMax(1, columns);
            if (c < widths.size()) {
                const QTextLength &l = widths[c];
                if (l.type() == QTextLength::FixedLength && l.rawValue() > 0)
                    w = toTwips(l.rawValue());
                else if (l.type() == QTextLength::PercentageLength && l.rawValue() > 0)
                    w = qRound(DefaultTableWidth * l.rawValue() / 100.0);
            }
            right += w;
            word("cellx", right);
        }
        m_out += "\r\n";
        m_needSpace = false;
        for (int c = 0; c < columns; ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            // cellAt() returns the spanning cell for every place it covers, so its text is written
            // only at its top left corner. Each row must still hold one \cell for every \cellx, or
            // later cells would slide to the left.
            if (!cell.isValid() || cell.row() != r || cell.column() != c) {
                // Covered by a spanning cell: an empty cell keeps the grid.
                word("pard");
                word("intbl");
                word("cell");
                continue;
            }
            // The cell's paragraphs; the last one ends with \cell.
            QVector<QTextBlock> blocks;
            // The blocks are gathered before any is written because the last one has to be known.
            // Frames and tables inside the cell are flattened into their paragraphs.
            for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it) {
                if (QTextFrame *child = it.currentFrame()) {
                    for (QTextBlock b = child->firstCursorPosition().block();
                         b.isValid() && b.position() <= child->lastPosition(); b = b.next())
                        blocks.append(b);
                } else {
                    blocks.append(it.currentBlock());
                }
            }
            for (int i = 0; i < blocks.size(); ++i)
                writeBlock(blocks[i], true, i + 1 == blocks.size());
            if (blocks.isEmpty()) {
                word("pard");
                word("intbl");
                word("cell");
            }
        }
        word("row");
        m_out += "\r\n";
        m_needSpace = false;
    }
}

void Writer::writeBlock(const QTextBlock &block, bool inTable, bool lastInCell)
{
    const QTextBlockFormat bf = block.blockFormat();
    // Clears the paragraph format of the paragraph before, so zero margins can be left out below.
    // It does not touch the character format, which is why m_state stays valid from one paragraph
    // to the next.
    word("pard");
    if (inTable)
        word("intbl");
    if (bf.hasProperty(QTextFormat::BlockAlignment)) {
        const Qt::Alignment a = bf.alignment() & Qt::AlignHorizontal_Mask;
        if (a & Qt::AlignJustify)
            word("qj");
        else if (a & Qt::AlignHCenter)
            word("qc");
        else if (a & Qt::AlignRight)
            word("qr");
        else
            word("ql");
    }
    if (const int v = toTwips(bf.leftMargin()))
        word("li", v);
    if (const int v = toTwips(bf.rightMargin()))
        word("ri", v);
    // May be negative for a hanging first line: -24 pixels give \fi-360.
    if (const int v = toTwips(bf.textIndent()))
        word("fi", v);
    if (const int v = toTwips(bf.topMargin()))
        word("sb", v);
    if (const int v = toTwips(bf.bottomMargin()))
        word("sa", v);
    if (bf.hasProperty(QTextFormat::LayoutDirection))
        word(bf.layoutDirection() == Qt::RightToLeft ? "rtlpar" : "ltrpar");

    if (const QTextList *list = block.textList()) {
        // A list item's number or bullet is drawn by Qt, not held as text; it
        // is written as text so that every reader shows it.
        QString marker;
        switch (list->format().style()) {
        case QTextListFormat::ListDisc:
            marker = QString(QChar(0x2022));
            break;
        case QTextListFormat::ListCircle:
            marker = QString(QChar(0x25E6));
            break;
        case QTextListFormat::ListSquare:
            marker = QString(QChar(0x25AA));
            break;
        default:
            // Numbered styles get the text Qt would draw, for example "3." for the third item of a
            // plain decimal list.
            marker = list->itemText(block);
            break;
        }
        writeRunState(stateFor(block.charFormat()));
        writeText(marker + QLatin1Char('\t'));
    }
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat f = fragment.charFormat();
        writeRunState(stateFor(f));
        if (f.isImageFormat()) {
            // Equal images in a row form one fragment with one character for each, so the picture
            // is written once for every character.
            for (int i = 0; i < fragment.length(); ++i)
                writeImage(f.toImageFormat());
        } else {
            writeText(fragment.text());
        }
    }
    // Reached when nothing has been written yet and the paragraph has neither text nor marker: its
    // mark still needs a font and size.
    if (!m_stateKnown)
        writeRunState(stateFor(block.charFormat()));
    word(lastInCell ? "cell" : "par");
    m_out += "\r\n";
    // The line break has ended the control word and is itself ignored by readers, so no space is
    // due.
    m_needSpace = false;
}

// Writes only what differs from m_state. Going from bold 12 points to plain 12 points gives just
// \b0; with the state unknown, every property is written, including those that are off.
void Writer::writeRunState(const RunState &s)
{
    const bool all = !m_stateKnown;
    RunState &w = m_state;
    if (all || s.font != w.font)
        word("f", s.font);
    if (all || s.halfPoints != w.halfPoints)
        word("fs", s.halfPoints);
    if (all || s.bold != w.bold)
        s.bold ? word("b") : word("b", 0);
    if (all || s.italic != w.italic)
        s.italic ? word("i") : word("i", 0);
    if (all || s.strike != w.strike)
        s.strike ? word("strike") : word("strike", 0);
    if (all || s.underline != w.underline) {
        switch (s.underline) {
        case QTextCharFormat::NoUnderline:
            word("ulnone");
            break;
        case QTextCharFormat::DashUnderline:
            word("uldash");
            break;
        case QTextCharFormat::DotLine:
            word("uld");
            break;
        case QTextCharFormat::DashDotLine:
            word("uldashd");
            break;
        case QTextCharFormat::DashDotDotLine:
            word("uldashdd");
            break;
        case QTextCharFormat::WaveUnderline:
        case QTextCharFormat::SpellCheckUnderline:
            word("ulwave");
            break;
        // Single underline and any style without a case of its own become a plain underline.
        default:
            word("ul");
            break;
        }
    }
    if (all || s.fg != w.fg)
        word("cf", s.fg);
    if (all || s.bg != w.bg)
        word("highlight", s.bg);
    // RTF text has only these three positions here, so alignments such as middle or top return to
    // the base line.
    if (all || s.valign != w.valign) {
        if (s.valign == QTextCharFormat::AlignSuperScript)
            word("super");
        else if (s.valign == QTextCharFormat::AlignSubScript)
            word("sub");
        else
            word("nosupersub");
    }
    // Recorded only after all comparisons, because w refers to m_state itself.
    w = s;
    m_stateKnown = true;
}

void Writer::writeText(QStringView text)
{
    escapedText(text, false);
}

void Writer::writeImage(const QTextImageFormat &f)
{
    const QVariant raw = f.property(RawPictureProperty);
    if (raw.typeId() == QMetaType::QByteArray) {
        // A picture kept as it was read (the reader keeps whole groups only;
        // anything else is left out rather than let it swallow the text
        // after it).
        const QByteArray group = raw.toByteArray();
        if (isWholeGroup(group)) {
            m_out += group;
            m_needSpace = false;
        }
        // A format with a kept picture never falls through to the image resource, even when the
        // picture was left out.
        return;
    }
    const QVariant res = m_doc.resource(QTextDocument::ImageResource, QUrl(f.name()));
    QImage image;
    if (res.canConvert<QImage>() && res.typeId() == QMetaType::QImage)
        image = res.value<QImage>();
    else if (res.typeId() == QMetaType::QPixmap)
        image = res.value<QPixmap>().toImage();
    else if (res.typeId() == QMetaType::QByteArray)
        image = QImage::fromData(res.toByteArray());
    // An image that cannot be found or decoded leaves no trace in the output.
    if (image.isNull())
        return;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return;
    // A size set on the format wins over the image's own. A 200 pixel wide image shown at 100
    // gives \picw200 and \picwgoal1500.
    const double w = f.width() > 0 ? f.width() : image.width();
    const double h = f.height() > 0 ? f.height() : image.height();
    m_out += "{\\pict\\pngblip";
    m_out += "\\picw" + QByteArray::number(image.width());
    m_out += "\\pich" + QByteArray::number(image.height());
    m_out += "\\picwgoal" + QByteArray::number(toTwips(w));
    m_out += "\\pichgoal" + QByteArray::number(toTwips(h));
    // The line break ends the number of \pichgoal; without it the leading digits of the PNG data,
    // "89", would be read as part of the height.
    m_out += "\r\n";
    const QByteArray hex = png.toHex();
    // 128 digits are 64 bytes, so no byte is split between lines; the last line takes what is
    // left.
    for (qsizetype i = 0; i < hex.size(); i += 128) {
        m_out += hex.mid(i, 128);
        m_out += "\r\n";
    }
    m_out += '}';
    m_needSpace = false;
}

} // namespace

QByteArray write(const QTextDocument &doc)
{
    Tables tables;
    Writer writer(doc, tables);
    return writer.run();
}

struct PartWriter::Private {
    explicit Private(const QTextDocument &doc) : writer(doc, tables) {}
    // Declared before the writer, which keeps a reference to it: members are built in this order
    // and destroyed in reverse.
    Tables tables;
    Writer writer;
};

PartWriter::PartWriter(const QTextDocument &doc) : d(std::make_unique<Private>(doc)) {}

PartWriter::~PartWriter() = default;

// Adds the fonts and colours of this piece to the shared tables; numbers used in earlier parts
// stay valid.
QByteArray PartWriter::part(const QTextBlock &block, QTextFrame *frame)
{
    return d->writer.unit(block, frame);
}

// Can be called more than once; it lists the tables as filled so far, so one taken after the last
// part covers them all.
QByteArray PartWriter::header()
{
    return d->writer.header();
}

// Closes the group that the header opened; it depends on no state.
QByteArray PartWriter::trailer()
{
    return Writer::trailer();
}

} // namespace Rtf
