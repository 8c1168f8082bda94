// The RTF reader. A loop over the tokenizer with the group state kept on an
// explicit stack (copied at each {, dropped at each }), a table of control
// words by kind, and raw bytes decoded with the code page in force when they
// are flushed into a run of text.

#include "document/rtf/Rtf.h"
#include "document/rtf/RtfCodePages.h"
#include "document/rtf/RtfTokenizer.h"

#include <QAtomicInteger>
#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>
#include <QVector>

#include <string_view>
#include <tuple>
#include <unordered_map>

namespace Rtf {

namespace {

// Bounds that keep hostile input from taking time or memory beyond its size.
constexpr int MaxDepth = 1000; // deeper groups share their parent's state
constexpr int MaxFonts = 16384;
constexpr int MaxColors = 16384;
constexpr int MaxTableColumns = 64;                      // further cells go into the last column
constexpr int MaxTableCells = 250000;                    // a larger grid is read as text
constexpr int MaxUnicodeSkip = 64;                       // \ucN
constexpr int MaxTwips = 31680;                          // 22 inches: indents and spacing
constexpr int MaxHalfPoints = 3276;                      // \fs: 1638 points
constexpr qint64 MaxImageBytes = 128LL * 1024 * 1024;    // one decoded image
constexpr qint64 MaxAllImageBytes = 512LL * 1024 * 1024; // all images of a document
// A picture that cannot be shown is kept as its RTF text up to this size
// (about 32 MB of picture data in hex), and up to the second for all of them.
constexpr qint64 MaxRawPictureBytes = 64LL * 1024 * 1024;
constexpr qint64 MaxAllRawPictureBytes = 256LL * 1024 * 1024;
constexpr int MaxPlaceholderPixels = 4000; // a side of a placeholder
constexpr double TwipsPerPixel = 15.0;     // 1440 twips an inch at 96 pixels an inch

QAtomicInteger<quint64> g_imageSerial;

enum class Kw {
    Unknown,
    // document
    Ansi,
    Mac,
    Pc,
    Pca,
    AnsiCpg,
    Deff,
    Uc,
    U,
    Cpg,
    // destinations
    FontTable,
    ColorTable,
    Pict,
    Field,
    FldRslt,
    Object,
    Result,
    Upr,
    Ud,
    ShpPict,
    SkipDest,
    // font and colour tables
    F,
    FCharset,
    Fprq,
    Red,
    Green,
    Blue,
    // character formats
    Plain,
    B,
    I,
    Ul,
    UlStyle,
    UlNone,
    Strike,
    Fs,
    Cf,
    Cb,
    Highlight,
    Super,
    Sub,
    NoSuperSub,
    Up,
    Dn,
    V,
    // run types and their associated fonts
    RunLatin,
    RunDbch,
    RunRtl,
    AssocFont,
    AssocSize,
    // paragraphs
    Par,
    Pard,
    Line,
    Tab,
    Ql,
    Qc,
    Qr,
    Qj,
    Li,
    Ri,
    Fi,
    Sb,
    Sa,
    RtlPar,
    LtrPar,
    Sect,
    Page,
    // tables
    Intbl,
    Trowd,
    Cellx,
    Cell,
    Row,
    NestCell,
    NestRow,
    // characters
    Char,
    // pictures
    PngBlip,
    JpegBlip,
    OtherBlip,
    PicW,
    PicH,
    PicWGoal,
    PicHGoal,
    PicScaleX,
    PicScaleY,
};

struct KwInfo {
    Kw kw;
    int value; // a character, an underline style, or an alignment
};

const std::unordered_map<std::string_view, KwInfo> &keywords()
{
    static const std::unordered_map<std::string_view, KwInfo> table = [] {
        std::unordered_map<std::string_view, KwInfo> t;
        auto add = [&t](std::string_view name, Kw kw, int value = 0) { t.emplace(name, KwInfo{kw, value}); };
        add("ansi", Kw::Ansi);
        add("mac", Kw::Mac);
        add("pc", Kw::Pc);
        add("pca", Kw::Pca);
        add("ansicpg", Kw::AnsiCpg);
        add("deff", Kw::Deff);
        add("uc", Kw::Uc);
        add("u", Kw::U);
        add("cpg", Kw::Cpg);
        add("fonttbl", Kw::FontTable);
        add("colortbl", Kw::ColorTable);
        add("pict", Kw::Pict);
        add("field", Kw::Field);
        add("fldrslt", Kw::FldRslt);
        add("object", Kw::Object);
        add("result", Kw::Result);
        add("upr", Kw::Upr);
        add("ud", Kw::Ud);
        add("shppict", Kw::ShpPict);
        for (const char *name : {"header",
                                 "headerl",
                                 "headerr",
                                 "headerf",
                                 "footer",
                                 "footerl",
                                 "footerr",
                                 "footerf",
                                 "footnote",
                                 "info",
                                 "stylesheet",
                                 "pn",
                                 "pnseclvl",
                                 "listtable",
                                 "listoverridetable",
                                 "revtbl",
                                 "rsidtbl",
                                 "fldinst",
                                 "xe",
                                 "tc",
                                 "txe",
                                 "rxe",
                                 "annotation",
                                 "atnid",
                                 "atnauthor",
                                 "atntime",
                                 "atnref",
                                 "atnicn",
                                 "atrfstart",
                                 "atrfend",
                                 "atndate",
                                 "bkmkstart",
                                 "bkmkend",
                                 "template",
                                 "filetbl",
                                 "do",
                                 "nonshppict",
                                 "objdata",
                                 "objclass",
                                 "objname",
                                 "objalias",
                                 "objsect",
                                 "objitem",
                                 "objtopic",
                                 "pgdsctbl",
                                 "generator",
                                 "themedata",
                                 "colorschememapping",
                                 "latentstyles",
                                 "datastore",
                                 "xmlnstbl",
                                 "mmathPr",
                                 "fchars",
                                 "lchars",
                                 "pgptbl",
                                 "password",
                                 "protusertbl",
                                 "private",
                                 "userprops",
                                 "docvar",
                                 "ftnsep",
                                 "ftnsepc",
                                 "ftncn",
                                 "aftnsep",
                                 "aftnsepc",
                                 "aftncn",
                                 "picprop",
                                 "blipuid",
                                 "shpinst",
                                 "shptxt",
                                 "sp",
                                 "sn",
                                 "sv",
                                 "background",
                                 "nesttableprops",
                                 "nonesttables",
                                 "listpicture",
                                 "htmltag",
                                 "mhtmltag",
                                 "falt",
                                 "panose",
                                 "fname",
                                 "fontemb",
                                 "fontfile",
                                 "keywords",
                                 "author",
                                 "operator",
                                 "title",
                                 "subject",
                                 "comment",
                                 "doccomm",
                                 "company",
                                 "category",
                                 "manager",
                                 "hlinkbase",
                                 "buptim",
                                 "creatim",
                                 "printim",
                                 "revtim",
                                 "wgrffmtfilter",
                                 "defchp",
                                 "defpap",
                                 "formfield",
                                 "datafield",
                                 "ffdeftext",
                                 "fftitle"})
            add(name, Kw::SkipDest);
        add("f", Kw::F);
        add("fcharset", Kw::FCharset);
        add("fprq", Kw::Fprq);
        add("red", Kw::Red);
        add("green", Kw::Green);
        add("blue", Kw::Blue);
        add("plain", Kw::Plain);
        add("b", Kw::B);
        add("i", Kw::I);
        add("ul", Kw::Ul, QTextCharFormat::SingleUnderline);
        add("ulw", Kw::Ul, QTextCharFormat::SingleUnderline);
        add("uldb", Kw::Ul, QTextCharFormat::SingleUnderline);
        add("ulth", Kw::Ul, QTextCharFormat::SingleUnderline);
        add("uld", Kw::UlStyle, QTextCharFormat::DotLine);
        add("ulthd", Kw::UlStyle, QTextCharFormat::DotLine);
        add("uldash", Kw::UlStyle, QTextCharFormat::DashUnderline);
        add("ulthdash", Kw::UlStyle, QTextCharFormat::DashUnderline);
        add("ulldash", Kw::UlStyle, QTextCharFormat::DashUnderline);
        add("uldashd", Kw::UlStyle, QTextCharFormat::DashDotLine);
        add("ulthdashd", Kw::UlStyle, QTextCharFormat::DashDotLine);
        add("uldashdd", Kw::UlStyle, QTextCharFormat::DashDotDotLine);
        add("ulthdashdd", Kw::UlStyle, QTextCharFormat::DashDotDotLine);
        add("ulwave", Kw::UlStyle, QTextCharFormat::WaveUnderline);
        add("ulhwave", Kw::UlStyle, QTextCharFormat::WaveUnderline);
        add("ululdbwave", Kw::UlStyle, QTextCharFormat::WaveUnderline);
        add("ulnone", Kw::UlNone);
        add("strike", Kw::Strike);
        add("striked", Kw::Strike);
        add("fs", Kw::Fs);
        add("cf", Kw::Cf);
        add("cb", Kw::Cb);
        add("highlight", Kw::Highlight);
        add("chcbpat", Kw::Cb);
        add("super", Kw::Super);
        add("sub", Kw::Sub);
        add("nosupersub", Kw::NoSuperSub);
        add("up", Kw::Up);
        add("dn", Kw::Dn);
        add("v", Kw::V);
        add("loch", Kw::RunLatin);
        add("hich", Kw::RunLatin);
        add("ltrch", Kw::RunLatin);
        add("dbch", Kw::RunDbch);
        add("rtlch", Kw::RunRtl);
        add("af", Kw::AssocFont);
        add("afs", Kw::AssocSize);
        add("par", Kw::Par);
        add("pard", Kw::Pard);
        add("line", Kw::Line);
        add("tab", Kw::Tab);
        add("ql", Kw::Ql);
        add("qc", Kw::Qc);
        add("qr", Kw::Qr);
        add("qj", Kw::Qj);
        add("qd", Kw::Qj);
        add("li", Kw::Li);
        add("ri", Kw::Ri);
        add("fi", Kw::Fi);
        add("sb", Kw::Sb);
        add("sa", Kw::Sa);
        add("rtlpar", Kw::RtlPar);
        add("ltrpar", Kw::LtrPar);
        add("sect", Kw::Sect);
        add("page", Kw::Page);
        add("intbl", Kw::Intbl);
        add("trowd", Kw::Trowd);
        add("cellx", Kw::Cellx);
        add("cell", Kw::Cell);
        add("row", Kw::Row);
        add("nestcell", Kw::NestCell);
        add("nestrow", Kw::NestRow);
        add("emdash", Kw::Char, 0x2014);
        add("endash", Kw::Char, 0x2013);
        add("bullet", Kw::Char, 0x2022);
        add("lquote", Kw::Char, 0x2018);
        add("rquote", Kw::Char, 0x2019);
        add("ldblquote", Kw::Char, 0x201C);
        add("rdblquote", Kw::Char, 0x201D);
        add("emspace", Kw::Char, 0x2003);
        add("enspace", Kw::Char, 0x2002);
        add("qmspace", Kw::Char, 0x2005);
        add("zwj", Kw::Char, 0x200D);
        add("zwnj", Kw::Char, 0x200C);
        add("ltrmark", Kw::Char, 0x200E);
        add("rtlmark", Kw::Char, 0x200F);
        add("pngblip", Kw::PngBlip);
        add("jpegblip", Kw::JpegBlip);
        for (const char *name : {"emfblip", "wmetafile", "macpict", "dibitmap", "wbitmap", "pmmetafile"})
            add(name, Kw::OtherBlip);
        add("picw", Kw::PicW);
        add("pich", Kw::PicH);
        add("picwgoal", Kw::PicWGoal);
        add("pichgoal", Kw::PicHGoal);
        add("picscalex", Kw::PicScaleX);
        add("picscaley", Kw::PicScaleY);
        return t;
    }();
    return table;
}

KwInfo lookup(QByteArrayView word)
{
    const auto &t = keywords();
    const auto it = t.find(std::string_view(word.data(), size_t(word.size())));
    return it == t.end() ? KwInfo{Kw::Unknown, 0} : it->second;
}

// Control words that are read even when marked ignorable with \*.
bool understoodIgnorable(Kw kw)
{
    return kw == Kw::ShpPict || kw == Kw::Ud;
}

enum class Dest : unsigned char {
    Body,       // text goes into the document
    FontTable,  // text is font names
    ColorTable, // ";" ends a colour
    Drop,       // text is dropped; \fldrslt, \result and \ud return to Body
};

struct CharState {
    int font = -1;      // font table number, -1 for none
    int halfPoints = 0; // \fs, 0 for not set
    int fg = 0;         // colour table numbers, 0 for automatic
    int bg = 0;
    signed char bold = -1; // -1 not set, 0 off, 1 on
    signed char italic = -1;
    signed char strike = -1;
    signed char underline = -1; // -1 not set, else a QTextCharFormat::UnderlineStyle
    signed char valign = 0;     // 0 normal, 1 superscript, 2 subscript
    bool hidden = false;
    // The run type of \loch, \hich, \ltrch (0), \dbch (1) or \rtlch (2).
    // The associated font and size (\af, \afs) given after \dbch are those
    // of double-byte text, as office suites write East Asian runs.
    signed char runType = 0;
    int dbchFont = -1;
    int dbchHalfPoints = 0;

    int effectiveFont() const { return runType == 1 && dbchFont >= 0 ? dbchFont : font; }
    int effectiveHalfPoints() const { return runType == 1 && dbchHalfPoints > 0 ? dbchHalfPoints : halfPoints; }

    auto tied() const
    {
        return std::tie(font, halfPoints, fg, bg, bold, italic, strike, underline, valign, hidden, runType, dbchFont,
                        dbchHalfPoints);
    }
    bool operator==(const CharState &o) const { return tied() == o.tied(); }
    bool operator!=(const CharState &o) const { return !(*this == o); }
};

struct ParaState {
    int li = 0, ri = 0, fi = 0, sb = 0, sa = 0; // twips
    signed char align = -1;                     // -1 not set, 0 left, 1 centre, 2 right, 3 justified
    signed char rtl = -1;                       // -1 not set, 0 left to right, 1 right to left
    bool inTable = false;
};

struct GroupState {
    CharState ch;
    ParaState para;
    int uc = 1;
    int cpg = 0; // code page set in the body with \cpg
    Dest dest = Dest::Body;
    bool ownsDest = false; // this group started its destination
    qsizetype start = 0;   // where the group's { is in the input
};

struct FontEntry {
    QString name;
    int charset = -1;
    int cpg = 0;
    int pitch = 0;
};

struct Picture {
    enum Type { Unknown, Png, Jpeg, Other } type = Unknown;
    QByteArray data;
    int pendingNibble = -1;
    int picW = 0, picH = 0, goalW = 0, goalH = 0, scaleX = 100, scaleY = 100;
};

// What a table records until it ends; only then is its size known, and a
// QTextTable is cheap to fill but costly to grow row by row.
struct TableEvent {
    enum Kind { ParaStart, ParaEnd, Text, Image, CellEnd, RowEnd } kind;
    QString text;
    QTextFormat format;
};

int clampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Characters that must not reach the document as text: control characters
// (tab excepted), the paragraph separator, Qt's frame and object markers,
// and halves of surrogate pairs that lost their partner.
void sanitize(QString &s)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(s.constData());
    const qsizetype n = s.size();
    qsizetype i = 0;
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if ((c < 0x20 && c != '\t') || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1 || c == 0xFFFC
            || (c >= 0xD800 && c <= 0xDFFF))
            break;
    }
    if (i == n)
        return;
    QString out;
    out.reserve(n);
    out.append(QStringView(p, i));
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x20 && c != '\t')
            continue;
        if (c == 0x2029) {
            out.append(QChar(QChar::LineSeparator));
        } else if (c == 0xFDD0 || c == 0xFDD1 || c == 0xFFFC) {
            out.append(QChar(QChar::ReplacementCharacter));
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                out.append(QChar(c));
                out.append(QChar(p[++i]));
            } else {
                out.append(QChar(QChar::ReplacementCharacter));
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            out.append(QChar(QChar::ReplacementCharacter));
        } else {
            out.append(QChar(c));
        }
    }
    s = out;
}

// A font name as the document keeps it: without control characters, line
// or paragraph separators or ";" (none of which a font table can hold),
// then without blanks at either end. Removing comes first, so that a blank
// behind a removed character is trimmed too.
QString cleanFontName(const QString &raw)
{
    QString name;
    name.reserve(raw.size());
    for (const QChar c : raw) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x2028 || u == 0x2029 || u == ';')
            continue;
        name.append(c);
    }
    sanitize(name);
    return name.trimmed();
}

class Reader {
public:
    Reader(QByteArrayView input, QTextDocument &doc) : m_input(input), m_tok(input), m_doc(doc), m_cursor(&doc) {}

    void run();
    int droppedPictures() const { return m_droppedPictures; }

private:
    GroupState &top() { return m_stack.last(); }

    void pushGroup();
    void popGroup();
    void skipGroup();
    void controlWord(const Token &t);
    void controlSymbol(char c);
    void text(QByteArrayView bytes);
    void hexByte(unsigned char b);
    void binary(QByteArrayView data);
    void unicode(int value);
    void character(char16_t c);

    // Body text and paragraphs.
    void appendBodyBytes(QByteArrayView bytes);
    void startRun();
    void flushBytes();
    void flushRun();
    void openParagraph();
    void closeParagraph();
    QTextCharFormat charFormat(const CharState &s);
    QTextBlockFormat blockFormat(const ParaState &p) const;
    int codePage();

    // Tables.
    void beginTable();
    void endTable();
    void cell();
    void row();

    // Output, into the table being recorded or the document.
    void emitText(const QString &text, const QTextCharFormat &format);
    void emitImage(const QTextImageFormat &format);
    void emitParaStart();
    void emitParaEnd(const QTextBlockFormat &format);

    // Font and colour tables, pictures.
    void fontText(QByteArrayView bytes);
    void finishFont();
    void colorText(QByteArrayView bytes);
    void picture();
    qsizetype scanRestOfGroup(qsizetype &open);
    void parsePicture(QByteArrayView group);
    void pictText(QByteArrayView bytes);
    bool showPicture();
    void keepPicture(QByteArrayView group);
    void placePicture(QTextImageFormat &f);

    QByteArrayView m_input;
    Tokenizer m_tok;
    QTextDocument &m_doc;
    QTextCursor m_cursor;
    QVector<GroupState> m_stack;
    int m_overflow = 0;         // groups beyond MaxDepth still open
    qsizetype m_tokenStart = 0; // where the token being read starts
    bool m_ignorable = false;   // the last token was \*
    int m_skip = 0;             // characters still to skip after \uN
    bool m_done = false;

    int m_ansiCodePage = 1252;
    int m_deff = -1;
    CodePageDecoder m_decoder;
    int m_cpCacheFont = -2;
    int m_cpCacheValue = 0;

    QHash<int, FontEntry> m_fonts;
    int m_fontId = -1; // font table entry being read
    QByteArray m_fontBytes;
    QString m_fontName;

    QVector<QColor> m_colors; // invalid for automatic
    int m_red = -1, m_green = -1, m_blue = -1;

    Picture m_pict;
    qint64 m_imageBytes = 0;
    qint64 m_rawPictureBytes = 0;
    int m_droppedPictures = 0;

    // The run of text being collected, all in one character format.
    QString m_run;
    CharState m_runState;
    QByteArray m_bytes; // bytes of a multi-byte code page not yet decoded
    int m_bytesCodePage = 0;
    CharState m_fmtState;
    QTextCharFormat m_fmt;
    bool m_fmtValid = false;

    bool m_paraOpen = false;
    bool m_blockFresh = true; // the cursor's block is empty and unused

    bool m_tableMode = false;
    QVector<TableEvent> m_table;
    QVector<int> m_cellx; // cell right edges of the row being defined, twips
    QVector<int> m_tableCellx;
};

void Reader::run()
{
    m_doc.clear();
    GroupState root;
    m_stack.reserve(64);
    m_stack.append(root); // the state outside the outermost group

    // The outermost group opens here; the caller checked that it is there.
    bool started = false;
    while (!m_done) {
        m_tokenStart = m_tok.position();
        const Token t = m_tok.next();
        if (t.kind == Token::End)
            break;
        if (!started) {
            if (t.kind != Token::GroupStart)
                continue;
            started = true;
        }

        if (m_ignorable && t.kind != Token::ControlWord) {
            // \* not followed by a control word: drop the whole group.
            m_ignorable = false;
            if (t.kind == Token::GroupStart)
                m_tok.skipGroup();
            if (t.kind != Token::GroupEnd)
                m_tok.skipGroup();
            popGroup();
            continue;
        }

        if (m_skip > 0) {
            // The fallback of the last \uN: each byte, \'hh, control word or
            // \bin counts as one character; a brace ends the fallback.
            switch (t.kind) {
            case Token::GroupStart:
            case Token::GroupEnd:
                m_skip = 0;
                break;
            case Token::Text:
                if (t.data.size() <= m_skip) {
                    m_skip -= int(t.data.size());
                    continue;
                }
                text(t.data.sliced(m_skip));
                m_skip = 0;
                continue;
            default:
                --m_skip;
                continue;
            }
        }

        switch (t.kind) {
        case Token::GroupStart:
            pushGroup();
            break;
        case Token::GroupEnd:
            popGroup();
            break;
        case Token::ControlWord:
            controlWord(t);
            break;
        case Token::ControlSymbol:
            controlSymbol(t.symbol);
            break;
        case Token::HexByte:
            hexByte(t.byte);
            break;
        case Token::Text:
            text(t.data);
            break;
        case Token::Binary:
            binary(t.data);
            break;
        case Token::End:
            break;
        }
    }

    // A truncated file: close what is open as if its braces were there.
    while (!m_done && m_stack.size() > 1)
        popGroup();
    if (m_paraOpen)
        closeParagraph();
    if (m_tableMode)
        endTable();
}

void Reader::pushGroup()
{
    if (m_stack.size() > MaxDepth) {
        ++m_overflow;
        return;
    }
    GroupState s = top();
    s.ownsDest = false;
    s.start = m_tok.position() - 1;
    m_stack.append(s);
}

void Reader::popGroup()
{
    if (m_overflow > 0) {
        --m_overflow;
        return;
    }
    if (m_stack.size() <= 1)
        return;
    if (m_stack.size() == 2) {
        // The outermost group closes: the last paragraph takes the format
        // in force inside it.
        if (m_paraOpen)
            closeParagraph();
        if (m_tableMode)
            endTable();
    }
    const GroupState ended = m_stack.takeLast();
    if (ended.ownsDest) {
        switch (ended.dest) {
        case Dest::FontTable:
            finishFont();
            m_cpCacheFont = -2;
            break;
        default:
            break;
        }
    }
    if (m_stack.size() == 1)
        m_done = true; // the outermost group closed: the document ends here
}

void Reader::skipGroup()
{
    m_tok.skipGroup();
    popGroup();
}

void Reader::controlWord(const Token &t)
{
    const KwInfo info = lookup(t.word);
    const bool ignorable = m_ignorable;
    m_ignorable = false;
    if (ignorable && !understoodIgnorable(info.kw)) {
        skipGroup();
        return;
    }

    GroupState &s = top();
    const int p = t.param;
    const bool on = !t.hasParam || p != 0;
    auto setDest = [&s](Dest d) {
        s.dest = d;
        s.ownsDest = true;
    };

    switch (info.kw) {
    case Kw::Unknown:
        break;
    case Kw::Ansi:
        m_ansiCodePage = 1252;
        break;
    case Kw::Mac:
        m_ansiCodePage = 10000;
        break;
    case Kw::Pc:
        m_ansiCodePage = 437;
        break;
    case Kw::Pca:
        m_ansiCodePage = 850;
        break;
    case Kw::AnsiCpg:
        if (t.hasParam && p > 0 && p < 100000)
            m_ansiCodePage = p;
        break;
    case Kw::Deff:
        if (t.hasParam && p >= 0) {
            m_deff = p;
            for (GroupState &g : m_stack)
                if (g.ch.font < 0)
                    g.ch.font = p;
        }
        break;
    case Kw::Uc:
        if (t.hasParam)
            s.uc = clampInt(p, 0, MaxUnicodeSkip);
        break;
    case Kw::U:
        if (t.hasParam)
            unicode(p);
        break;
    case Kw::Cpg:
        if (s.dest == Dest::FontTable) {
            if (m_fontId >= 0 && m_fonts.contains(m_fontId) && p > 0 && p < 100000)
                m_fonts[m_fontId].cpg = p;
        } else if (t.hasParam && p >= 0 && p < 100000) {
            s.cpg = p;
        }
        break;

    case Kw::FontTable:
        setDest(Dest::FontTable);
        m_fontId = -1;
        break;
    case Kw::ColorTable:
        setDest(Dest::ColorTable);
        m_red = m_green = m_blue = -1;
        break;
    case Kw::Pict:
        picture();
        return;
    case Kw::Field:
    case Kw::Object:
    case Kw::Upr:
        if (s.dest == Dest::Body)
            setDest(Dest::Drop);
        break;
    case Kw::FldRslt:
    case Kw::Result:
    case Kw::Ud:
        if (s.dest == Dest::Drop || s.dest == Dest::Body)
            setDest(Dest::Body);
        break;
    case Kw::ShpPict:
        break;
    case Kw::SkipDest:
        skipGroup();
        break;

    case Kw::F:
        if (s.dest == Dest::FontTable) {
            finishFont();
            if (t.hasParam && (m_fonts.size() < MaxFonts || m_fonts.contains(p))) {
                m_fontId = p;
                m_fonts[p] = FontEntry();
            } else {
                m_fontId = -1;
            }
        } else if (t.hasParam) {
            s.ch.font = p;
        }
        break;
    case Kw::FCharset:
        if (s.dest == Dest::FontTable && m_fontId >= 0)
            m_fonts[m_fontId].charset = p;
        break;
    case Kw::Fprq:
        if (s.dest == Dest::FontTable && m_fontId >= 0)
            m_fonts[m_fontId].pitch = p;
        break;
    case Kw::Red:
        m_red = clampInt(p, 0, 255);
        break;
    case Kw::Green:
        m_green = clampInt(p, 0, 255);
        break;
    case Kw::Blue:
        m_blue = clampInt(p, 0, 255);
        break;

    case Kw::Plain:
        s.ch = CharState();
        s.ch.font = m_deff;
        break;
    case Kw::B:
        s.ch.bold = on ? 1 : 0;
        break;
    case Kw::I:
        s.ch.italic = on ? 1 : 0;
        break;
    case Kw::Ul:
    case Kw::UlStyle:
        s.ch.underline = static_cast<signed char>(on ? info.value : int(QTextCharFormat::NoUnderline));
        break;
    case Kw::UlNone:
        s.ch.underline = QTextCharFormat::NoUnderline;
        break;
    case Kw::Strike:
        s.ch.strike = on ? 1 : 0;
        break;
    case Kw::Fs:
        s.ch.halfPoints = t.hasParam && p > 0 ? clampInt(p, 2, MaxHalfPoints) : 0;
        break;
    case Kw::Cf:
        s.ch.fg = clampInt(p, 0, MaxColors);
        break;
    case Kw::Cb:
    case Kw::Highlight:
        s.ch.bg = clampInt(p, 0, MaxColors);
        break;
    case Kw::Super:
        s.ch.valign = 1;
        break;
    case Kw::Sub:
        s.ch.valign = 2;
        break;
    case Kw::NoSuperSub:
        s.ch.valign = 0;
        break;
    case Kw::Up:
        s.ch.valign = t.hasParam && p == 0 ? 0 : 1;
        break;
    case Kw::Dn:
        s.ch.valign = t.hasParam && p == 0 ? 0 : 2;
        break;
    case Kw::V:
        s.ch.hidden = on;
        break;
    case Kw::RunLatin:
        s.ch.runType = 0;
        break;
    case Kw::RunDbch:
        s.ch.runType = 1;
        break;
    case Kw::RunRtl:
        s.ch.runType = 2;
        break;
    case Kw::AssocFont:
        if (s.ch.runType == 1 && t.hasParam)
            s.ch.dbchFont = p;
        break;
    case Kw::AssocSize:
        if (s.ch.runType == 1)
            s.ch.dbchHalfPoints = t.hasParam && p > 0 ? clampInt(p, 2, MaxHalfPoints) : 0;
        break;

    case Kw::Par:
        if (s.dest == Dest::Body)
            closeParagraph();
        break;
    case Kw::Sect:
    case Kw::Page:
        if (s.dest == Dest::Body && m_paraOpen)
            closeParagraph();
        break;
    case Kw::Pard:
        s.para = ParaState();
        break;
    case Kw::Line:
        character(QChar::LineSeparator);
        break;
    case Kw::Tab:
        character(u'\t');
        break;
    case Kw::Ql:
        s.para.align = 0;
        break;
    case Kw::Qc:
        s.para.align = 1;
        break;
    case Kw::Qr:
        s.para.align = 2;
        break;
    case Kw::Qj:
        s.para.align = 3;
        break;
    case Kw::Li:
        s.para.li = clampInt(p, -MaxTwips, MaxTwips);
        break;
    case Kw::Ri:
        s.para.ri = clampInt(p, -MaxTwips, MaxTwips);
        break;
    case Kw::Fi:
        s.para.fi = clampInt(p, -MaxTwips, MaxTwips);
        break;
    case Kw::Sb:
        s.para.sb = clampInt(p, 0, MaxTwips);
        break;
    case Kw::Sa:
        s.para.sa = clampInt(p, 0, MaxTwips);
        break;
    case Kw::RtlPar:
        s.para.rtl = 1;
        break;
    case Kw::LtrPar:
        s.para.rtl = 0;
        break;

    case Kw::Intbl:
        s.para.inTable = on;
        break;
    case Kw::Trowd:
        m_cellx.clear();
        break;
    case Kw::Cellx:
        if (m_cellx.size() < MaxTableColumns)
            m_cellx.append(clampInt(p, 0, 32 * MaxTwips));
        break;
    case Kw::Cell:
        if (s.dest == Dest::Body)
            cell();
        break;
    case Kw::Row:
        if (s.dest == Dest::Body)
            row();
        break;
    case Kw::NestCell:
        character(u'\t');
        break;
    case Kw::NestRow:
        character(QChar::LineSeparator);
        break;

    case Kw::Char:
        character(char16_t(info.value));
        break;

    case Kw::PngBlip:
    case Kw::JpegBlip:
    case Kw::OtherBlip:
    case Kw::PicW:
    case Kw::PicH:
    case Kw::PicWGoal:
    case Kw::PicHGoal:
    case Kw::PicScaleX:
    case Kw::PicScaleY:
        break; // they mean something inside a picture only (parsePicture)
    }
}

void Reader::controlSymbol(char c)
{
    switch (c) {
    case '*':
        m_ignorable = true;
        break;
    case '~':
        character(0x00A0);
        break;
    case '-':
        character(0x00AD);
        break;
    case '_':
        character(0x2011);
        break;
    case '\\':
    case '{':
    case '}':
        text(QByteArrayView(&c, 1));
        break;
    default:
        break;
    }
}

void Reader::text(QByteArrayView bytes)
{
    switch (top().dest) {
    case Dest::Body:
        appendBodyBytes(bytes);
        break;
    case Dest::FontTable:
        fontText(bytes);
        break;
    case Dest::ColorTable:
        colorText(bytes);
        break;
    case Dest::Drop:
        break;
    }
}

void Reader::hexByte(unsigned char b)
{
    const char c = static_cast<char>(b);
    switch (top().dest) {
    case Dest::Body:
        appendBodyBytes(QByteArrayView(&c, 1));
        break;
    case Dest::FontTable:
        fontText(QByteArrayView(&c, 1));
        break;
    default:
        break;
    }
}

void Reader::binary(QByteArrayView)
{
    // Binary data outside a picture means nothing here.
}

void Reader::unicode(int value)
{
    char16_t c;
    if (value < 0)
        value += 65536;
    if (value >= 0 && value <= 0xFFFF) {
        c = char16_t(value);
        character(c);
    } else if (value > 0xFFFF && value <= 0x10FFFF) {
        // Not standard RTF, but some writers put whole code points here.
        const char32_t cp = char32_t(value);
        character(QChar::highSurrogate(cp));
        character(QChar::lowSurrogate(cp));
    } else {
        character(QChar::ReplacementCharacter);
    }
    m_skip = top().uc;
}

void Reader::character(char16_t c)
{
    switch (top().dest) {
    case Dest::Body:
        if (top().ch.hidden)
            return;
        openParagraph();
        startRun();
        flushBytes();
        m_run.append(QChar(c));
        break;
    case Dest::FontTable:
        if (m_fontId >= 0 && c >= 0x20 && c != QChar::LineSeparator) {
            fontText(QByteArrayView()); // decode the bytes before it
            if (m_fontName.size() < 256)
                m_fontName.append(QChar(c));
        }
        break;
    default:
        break;
    }
}

int Reader::codePage()
{
    const GroupState &s = top();
    if (s.cpg > 0)
        return s.cpg;
    const int font = s.ch.effectiveFont();
    if (font >= 0) {
        if (font != m_cpCacheFont) {
            m_cpCacheFont = font;
            m_cpCacheValue = 0;
            const auto it = m_fonts.constFind(font);
            if (it != m_fonts.constEnd())
                m_cpCacheValue = it->cpg > 0 ? it->cpg : codePageForCharset(it->charset);
        }
        if (m_cpCacheValue > 0)
            return m_cpCacheValue;
    }
    return m_ansiCodePage;
}

void Reader::appendBodyBytes(QByteArrayView bytes)
{
    if (top().ch.hidden || bytes.isEmpty())
        return;
    openParagraph();
    startRun();
    const int cp = codePage();
    if (isMultiByteCodePage(cp)) {
        if (cp != m_bytesCodePage)
            flushBytes();
        m_bytesCodePage = cp;
        m_bytes.append(bytes.data(), bytes.size());
        return;
    }
    flushBytes();
    const std::array<char16_t, 256> &table = m_decoder.table(cp);
    const qsizetype old = m_run.size();
    m_run.resize(old + bytes.size());
    char16_t *const begin = reinterpret_cast<char16_t *>(m_run.data()) + old;
    char16_t *out = begin;
    for (const char b : bytes) {
        const char16_t c = table[static_cast<unsigned char>(b)];
        if (c)
            *out++ = c;
    }
    m_run.resize(old + (out - begin));
}

void Reader::startRun()
{
    const CharState &ch = top().ch;
    if (ch != m_runState) {
        flushRun();
        m_runState = ch;
    }
}

void Reader::flushBytes()
{
    if (m_bytes.isEmpty())
        return;
    m_decoder.decodeMultiByte(m_bytesCodePage, m_bytes, m_run);
    m_bytes.clear();
}

void Reader::flushRun()
{
    flushBytes();
    if (m_run.isEmpty())
        return;
    sanitize(m_run);
    if (!m_run.isEmpty())
        emitText(m_run, charFormat(m_runState));
    m_run.clear();
}

QTextCharFormat Reader::charFormat(const CharState &s)
{
    if (m_fmtValid && s == m_fmtState)
        return m_fmt;
    QTextCharFormat f;
    if (const int font = s.effectiveFont(); font >= 0) {
        const auto it = m_fonts.constFind(font);
        if (it != m_fonts.constEnd() && !it->name.isEmpty()) {
            f.setFontFamilies(QStringList{it->name});
            if (it->pitch == 1)
                f.setFontFixedPitch(true);
        }
    }
    if (const int halfPoints = s.effectiveHalfPoints(); halfPoints > 0)
        f.setFontPointSize(halfPoints / 2.0);
    if (s.bold >= 0)
        f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    if (s.italic >= 0)
        f.setFontItalic(s.italic);
    if (s.underline >= 0)
        f.setUnderlineStyle(static_cast<QTextCharFormat::UnderlineStyle>(s.underline));
    if (s.strike >= 0)
        f.setFontStrikeOut(s.strike);
    if (s.fg > 0 && s.fg < m_colors.size() && m_colors.at(s.fg).isValid())
        f.setForeground(m_colors.at(s.fg));
    if (s.bg > 0 && s.bg < m_colors.size() && m_colors.at(s.bg).isValid())
        f.setBackground(m_colors.at(s.bg));
    if (s.valign == 1)
        f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (s.valign == 2)
        f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    m_fmtState = s;
    m_fmt = f;
    m_fmtValid = true;
    return f;
}

QTextBlockFormat Reader::blockFormat(const ParaState &p) const
{
    QTextBlockFormat f;
    switch (p.align) {
    case 0:
        f.setAlignment(Qt::AlignLeft);
        break;
    case 1:
        f.setAlignment(Qt::AlignHCenter);
        break;
    case 2:
        f.setAlignment(Qt::AlignRight);
        break;
    case 3:
        f.setAlignment(Qt::AlignJustify);
        break;
    default:
        break;
    }
    if (p.li)
        f.setLeftMargin(p.li / TwipsPerPixel);
    if (p.ri)
        f.setRightMargin(p.ri / TwipsPerPixel);
    if (p.fi)
        f.setTextIndent(p.fi / TwipsPerPixel);
    if (p.sb)
        f.setTopMargin(p.sb / TwipsPerPixel);
    if (p.sa)
        f.setBottomMargin(p.sa / TwipsPerPixel);
    if (p.rtl >= 0)
        f.setLayoutDirection(p.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    return f;
}

void Reader::openParagraph()
{
    if (m_paraOpen)
        return;
    const bool inTable = top().para.inTable;
    if (inTable && !m_tableMode)
        beginTable();
    else if (!inTable && m_tableMode)
        endTable();
    emitParaStart();
    m_paraOpen = true;
}

void Reader::closeParagraph()
{
    openParagraph();
    flushRun();
    emitParaEnd(blockFormat(top().para));
    m_paraOpen = false;
}

void Reader::emitText(const QString &text, const QTextCharFormat &format)
{
    if (m_tableMode)
        m_table.append(TableEvent{TableEvent::Text, text, format});
    else
        m_cursor.insertText(text, format);
}

void Reader::emitImage(const QTextImageFormat &format)
{
    if (m_tableMode)
        m_table.append(TableEvent{TableEvent::Image, QString(), format});
    else
        m_cursor.insertImage(format);
}

void Reader::emitParaStart()
{
    if (m_tableMode) {
        m_table.append(TableEvent{TableEvent::ParaStart, QString(), QTextFormat()});
        return;
    }
    if (!m_blockFresh)
        m_cursor.insertBlock();
    m_blockFresh = false;
}

void Reader::emitParaEnd(const QTextBlockFormat &format)
{
    if (m_tableMode)
        m_table.append(TableEvent{TableEvent::ParaEnd, QString(), format});
    else
        m_cursor.setBlockFormat(format);
}

void Reader::beginTable()
{
    m_tableMode = true;
    m_table.clear();
    m_tableCellx = m_cellx;
}

void Reader::cell()
{
    if (!m_tableMode && !top().para.inTable) {
        character(u'\t'); // a cell outside a table: keep its text apart
        return;
    }
    if (!m_tableMode) {
        if (m_paraOpen)
            closeParagraph();
        beginTable();
    }
    closeParagraph(); // \cell ends the cell's last paragraph, even an empty one
    m_table.append(TableEvent{TableEvent::CellEnd, QString(), QTextFormat()});
}

void Reader::row()
{
    if (!m_tableMode)
        return;
    if (m_paraOpen) {
        // Text after the last \cell of the row: it is one more cell.
        closeParagraph();
        m_table.append(TableEvent{TableEvent::CellEnd, QString(), QTextFormat()});
    }
    m_table.append(TableEvent{TableEvent::RowEnd, QString(), QTextFormat()});
}

void Reader::endTable()
{
    m_tableMode = false;
    QVector<TableEvent> events;
    events.swap(m_table);

    // The table's size: a row ends at \row; cells or text after the last
    // \row make one more row, text after the last \cell one more cell.
    int rows = 0, columns = 0, cellsInRow = 0;
    bool anyCell = false, content = false;
    for (const TableEvent &e : events) {
        switch (e.kind) {
        case TableEvent::CellEnd:
            ++cellsInRow;
            anyCell = true;
            content = false;
            break;
        case TableEvent::RowEnd:
            columns = qMax(columns, cellsInRow + (content ? 1 : 0));
            ++rows;
            cellsInRow = 0;
            content = false;
            break;
        default:
            content = true;
            break;
        }
    }
    if (cellsInRow > 0 || content) {
        columns = qMax(columns, cellsInRow + (content ? 1 : 0));
        ++rows;
    }
    columns = qMin(columns, MaxTableColumns);

    if (!anyCell || rows == 0 || columns == 0 || qint64(rows) * columns > MaxTableCells) {
        // Paragraphs marked as in a table without any cell, or a grid too
        // large to build (one long row would widen every other): paragraphs,
        // each cell's text ended by a tab.
        for (const TableEvent &e : events) {
            switch (e.kind) {
            case TableEvent::ParaStart:
                emitParaStart();
                break;
            case TableEvent::ParaEnd:
                emitParaEnd(e.format.toBlockFormat());
                break;
            case TableEvent::Text:
                emitText(e.text, e.format.toCharFormat());
                break;
            case TableEvent::Image:
                emitImage(e.format.toImageFormat());
                break;
            case TableEvent::CellEnd:
                m_cursor.insertText(QStringLiteral("\t"));
                break;
            case TableEvent::RowEnd:
                break;
            }
        }
        return;
    }

    QTextTableFormat tf;
    tf.setBorder(1);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setBorderCollapse(true);
    tf.setCellPadding(2);
    tf.setCellSpacing(0);
    if (m_tableCellx.size() == columns) {
        QVector<QTextLength> widths;
        int left = 0;
        for (int x : std::as_const(m_tableCellx)) {
            widths.append(QTextLength(QTextLength::FixedLength, qMax(1, x - left) / TwipsPerPixel));
            left = qMax(left, x);
        }
        tf.setColumnWidthConstraints(widths);
    }

    QTextTable *table = m_cursor.insertTable(rows, columns, tf);
    // Filling a table of known size costs no more than plain paragraphs; the
    // cursor goes to a cell only when something is put into it.
    int r = 0, c = 0;
    bool placed = true, fresh = true;
    QTextCursor cur = table->cellAt(0, 0).firstCursorPosition();
    auto place = [&] {
        if (placed)
            return;
        placed = true;
        fresh = true;
        if (c < columns) {
            cur = table->cellAt(r, c).lastCursorPosition();
        } else {
            // More cells than columns: their text goes into the last one.
            cur = table->cellAt(r, columns - 1).lastCursorPosition();
            cur.insertText(QStringLiteral("\t"));
        }
    };
    for (const TableEvent &e : events) {
        switch (e.kind) {
        case TableEvent::ParaStart:
            place();
            if (!fresh)
                cur.insertBlock();
            fresh = false;
            break;
        case TableEvent::ParaEnd:
            cur.setBlockFormat(e.format.toBlockFormat());
            break;
        case TableEvent::Text:
            place();
            cur.insertText(e.text, e.format.toCharFormat());
            break;
        case TableEvent::Image:
            place();
            cur.insertImage(e.format.toImageFormat());
            break;
        case TableEvent::CellEnd:
            ++c;
            placed = false;
            break;
        case TableEvent::RowEnd:
            if (r + 1 < rows)
                ++r;
            c = 0;
            placed = false;
            break;
        }
    }

    m_cursor = table->lastCursorPosition();
    m_cursor.movePosition(QTextCursor::NextBlock);
    m_blockFresh = true;
}

void Reader::fontText(QByteArrayView bytes)
{
    if (m_fontId < 0)
        return;
    // Decode the bytes so far when a \uN comes (empty call) or a name ends.
    auto decodeBytes = [this] {
        if (m_fontBytes.isEmpty())
            return;
        const FontEntry &f = m_fonts[m_fontId];
        int cp = f.cpg > 0 ? f.cpg : codePageForCharset(f.charset);
        if (cp <= 0)
            cp = m_ansiCodePage;
        if (isMultiByteCodePage(cp)) {
            m_decoder.decodeMultiByte(cp, m_fontBytes, m_fontName);
        } else {
            const auto &table = m_decoder.table(cp);
            for (const char b : std::as_const(m_fontBytes))
                if (const char16_t c = table[static_cast<unsigned char>(b)])
                    m_fontName.append(QChar(c));
        }
        m_fontBytes.clear();
    };
    if (bytes.isEmpty()) {
        decodeBytes();
        return;
    }
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == ';') {
            finishFont();
            return; // the rest of the entry (if any) belongs to no font
        }
        if (m_fontBytes.size() + m_fontName.size() < 256)
            m_fontBytes.append(bytes[i]);
    }
}

void Reader::finishFont()
{
    if (m_fontId >= 0) {
        fontText(QByteArrayView()); // decode what is left
        const QString name = cleanFontName(m_fontName);
        if (m_fonts[m_fontId].name.isEmpty())
            m_fonts[m_fontId].name = name;
    }
    m_fontId = -1;
    m_fontBytes.clear();
    m_fontName.clear();
    m_cpCacheFont = -2;
    m_fmtValid = false;
}

void Reader::colorText(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (c != ';')
            continue;
        if (m_colors.size() < MaxColors) {
            if (m_red < 0 && m_green < 0 && m_blue < 0)
                m_colors.append(QColor()); // automatic
            else
                m_colors.append(QColor(qMax(m_red, 0), qMax(m_green, 0), qMax(m_blue, 0)));
        }
        m_red = m_green = m_blue = -1;
        m_fmtValid = false;
    }
}

void Reader::pictText(QByteArrayView bytes)
{
    for (const char c : bytes) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (m_pict.pendingNibble < 0) {
            m_pict.pendingNibble = v;
        } else {
            m_pict.data.append(static_cast<char>(m_pict.pendingNibble * 16 + v));
            m_pict.pendingNibble = -1;
        }
    }
}

// A picture is one group, read whole and on its own: nothing inside it (a
// font table, a colour table, a field) touches the document, and reading
// goes on after its closing brace. \pict normally opens its group; when it
// comes later in a group, what the group held before it was read as usual
// and the picture is the rest of the group, with a { of its own. A picture
// that the input cuts off is closed at the last whole token, so that the
// kept group is balanced and is read back the same wherever it is written.
void Reader::picture()
{
    const GroupState s = top();
    const bool stacked = m_overflow == 0; // the group's { is on the stack
    bool opensGroup = stacked;
    for (qsizetype i = s.start + 1; opensGroup && i < m_tokenStart; ++i)
        opensGroup = m_input[i] == '\r' || m_input[i] == '\n';
    qsizetype from = opensGroup ? s.start : m_tokenStart;
    while (from < m_input.size() && (m_input[from] == '\r' || m_input[from] == '\n'))
        ++from;

    qsizetype open = 0;
    const qsizetype end = scanRestOfGroup(open);
    if (stacked && s.dest == Dest::Body && !s.ch.hidden) {
        QByteArrayView group = m_input.sliced(from, end - from);
        QByteArray built;
        if (!opensGroup || open > 0) {
            if (group.size() + open + 1 > MaxRawPictureBytes) {
                ++m_droppedPictures; // too large to keep, let alone to show
                group = QByteArrayView();
            } else {
                built.reserve(group.size() + open + 1);
                if (!opensGroup)
                    built += '{';
                built += group;
                built += QByteArray(open, '}');
                group = built;
            }
        }
        if (!group.isEmpty()) {
            parsePicture(group);
            if (!showPicture())
                keepPicture(group);
            m_pict = Picture();
        }
    }
    if (open == 0)
        popGroup(); // else the input has ended, and the run closes what is open
}

// Reads up to and including the } that closes the group the tokenizer is in,
// acting on nothing. Returns where the group's bytes end. When the input ends
// first, `open` is the number of groups left open and the bytes end before
// the last token if that one was cut (a lone backslash, \binN without its N
// bytes), so that closing braces after them are read as braces.
qsizetype Reader::scanRestOfGroup(qsizetype &open)
{
    qsizetype depth = 1;
    for (;;) {
        const qsizetype before = m_tok.position();
        const Token t = m_tok.next();
        switch (t.kind) {
        case Token::End:
            open = depth;
            return before;
        case Token::GroupStart:
            ++depth;
            break;
        case Token::GroupEnd:
            if (--depth == 0) {
                open = 0;
                return m_tok.position();
            }
            break;
        case Token::Binary:
            if (t.data.size() < t.param) {
                open = depth;
                return before;
            }
            break;
        default:
            break;
        }
    }
}

// What a picture's group says of the picture: its type, sizes and data, from
// the words of the group itself (nested groups hold properties and ids that
// nothing here uses).
void Reader::parsePicture(QByteArrayView group)
{
    m_pict = Picture();
    Tokenizer tok(group);
    qsizetype depth = 0;
    for (Token t = tok.next(); t.kind != Token::End; t = tok.next()) {
        if (t.kind == Token::GroupStart) {
            ++depth;
            continue;
        }
        if (t.kind == Token::GroupEnd) {
            --depth;
            continue;
        }
        if (depth != 1)
            continue;
        switch (t.kind) {
        case Token::ControlWord: {
            const int p = t.param;
            switch (lookup(t.word).kw) {
            case Kw::PngBlip:
                m_pict.type = Picture::Png;
                break;
            case Kw::JpegBlip:
                m_pict.type = Picture::Jpeg;
                break;
            case Kw::OtherBlip:
                m_pict.type = Picture::Other;
                break;
            case Kw::PicW:
                m_pict.picW = clampInt(p, 0, 32767);
                break;
            case Kw::PicH:
                m_pict.picH = clampInt(p, 0, 32767);
                break;
            case Kw::PicWGoal:
                m_pict.goalW = clampInt(p, 0, 32 * MaxTwips);
                break;
            case Kw::PicHGoal:
                m_pict.goalH = clampInt(p, 0, 32 * MaxTwips);
                break;
            case Kw::PicScaleX:
                m_pict.scaleX = clampInt(p, 1, 1000);
                break;
            case Kw::PicScaleY:
                m_pict.scaleY = clampInt(p, 1, 1000);
                break;
            default:
                break;
            }
            break;
        }
        case Token::Text:
            pictText(t.data);
            break;
        case Token::HexByte:
            // A picture's data as \'hh is unusual but harmless.
            m_pict.data.append(static_cast<char>(t.byte));
            break;
        case Token::Binary:
            m_pict.data.append(t.data.data(), t.data.size());
            m_pict.pendingNibble = -1;
            break;
        default:
            break;
        }
    }
}

// The picture's size as the file states it: the goal size scaled, in pixels.
void Reader::placePicture(QTextImageFormat &f)
{
    if (m_pict.goalW > 0 && m_pict.goalH > 0) {
        f.setWidth(m_pict.goalW * m_pict.scaleX / 100.0 / TwipsPerPixel);
        f.setHeight(m_pict.goalH * m_pict.scaleY / 100.0 / TwipsPerPixel);
    }
}

// A PNG or JPEG picture within the caps is shown as itself.
bool Reader::showPicture()
{
    if (m_pict.type != Picture::Png && m_pict.type != Picture::Jpeg)
        return false;
    QBuffer buffer(&m_pict.data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, m_pict.type == Picture::Png ? "png" : "jpeg");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return false;
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    if (bytes > MaxImageBytes || m_imageBytes + bytes > MaxAllImageBytes)
        return false;
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return false;
    m_imageBytes += bytes;

    const QUrl name(QStringLiteral("rtf-image:%1").arg(g_imageSerial.fetchAndAddRelaxed(1) + 1));
    m_doc.addResource(QTextDocument::ImageResource, name, image);
    QTextImageFormat f;
    f.setName(name.toString());
    placePicture(f);
    if (!(m_pict.goalW > 0 && m_pict.goalH > 0) && (m_pict.scaleX != 100 || m_pict.scaleY != 100)) {
        f.setWidth(image.width() * m_pict.scaleX / 100.0);
        f.setHeight(image.height() * m_pict.scaleY / 100.0);
    }
    openParagraph();
    flushRun();
    emitImage(f);
    return true;
}

// Any other picture (a metafile, a format Qt cannot read, data beyond the
// caps) stays as the RTF text it was read from, to be written back unchanged,
// and shows as an empty frame of its stated size. Beyond the raw caps it is
// dropped, and counted so that the load can say so.
void Reader::keepPicture(QByteArrayView group)
{
    if (group.size() > MaxRawPictureBytes || m_rawPictureBytes + group.size() > MaxAllRawPictureBytes) {
        ++m_droppedPictures;
        return;
    }
    const QByteArray raw = group.toByteArray();
    m_rawPictureBytes += raw.size();

    QTextImageFormat f;
    placePicture(f);
    if (f.width() <= 0 || f.height() <= 0) {
        f.setWidth(m_pict.picW > 0 ? m_pict.picW : 32);
        f.setHeight(m_pict.picH > 0 ? m_pict.picH : 32);
    }
    f.setWidth(qBound(1.0, f.width(), double(MaxPlaceholderPixels)));
    f.setHeight(qBound(1.0, f.height(), double(MaxPlaceholderPixels)));
    QImage frame(32, 32, QImage::Format_ARGB32_Premultiplied);
    frame.fill(QColor(0xF0, 0xF0, 0xF0));
    for (int i = 0; i < 32; ++i) {
        const QColor edge(0xA0, 0xA0, 0xA0);
        frame.setPixelColor(i, 0, edge);
        frame.setPixelColor(i, 31, edge);
        frame.setPixelColor(0, i, edge);
        frame.setPixelColor(31, i, edge);
    }
    const QUrl name(QStringLiteral("rtf-image:%1").arg(g_imageSerial.fetchAndAddRelaxed(1) + 1));
    m_doc.addResource(QTextDocument::ImageResource, name, frame);
    f.setName(name.toString());
    f.setProperty(RawPictureProperty, raw);
    openParagraph();
    flushRun();
    emitImage(f);
}

} // namespace

bool looksLikeRtf(QByteArrayView bytes)
{
    qsizetype i = 0;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    return bytes.sliced(i).startsWith("{\\rtf");
}

bool read(QByteArrayView bytes, QTextDocument &doc, ReadReport *report)
{
    if (!looksLikeRtf(bytes)) {
        doc.clear();
        return false;
    }
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    Reader reader(bytes, doc);
    reader.run();
    doc.setUndoRedoEnabled(undo);
    if (report)
        report->droppedPictures = reader.droppedPictures();
    return true;
}

} // namespace Rtf
