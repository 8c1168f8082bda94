#pragma once
// Plain-text files: how their bytes become the editor's text and back again.
//
// Reading a file:
// - A byte-order mark selects UTF-8, UTF-16 LE or UTF-16 BE, and the mark is kept for the save.
//   Without a mark, text that is valid UTF-8 is UTF-8; everything else is Windows-1251.
// - An encoding is chosen only when it gives back every byte of that file. A mark followed by
//   content that is not valid in its encoding (invalid UTF-8; UTF-16 of odd length or with an
//   unpaired surrogate) does not count as a mark, and the file falls back to Windows-1251, which
//   reads every byte: its one unassigned byte, 0x98, stands for U+0098 both ways.
// - Content made only of ASCII (an empty file included) reads the same in every encoding here; it
//   takes the system's encoding, so it is saved like a new document once non-ASCII text is typed.
// - Each line break is CR LF, a lone LF, a lone CR, or (in UTF-8 and UTF-16) U+2028 or U+2029.
//   In the decoded text every one of them is '\n'; lineBreaks() tells which each one was.
// - The line-break convention is the first CR LF, LF or CR in the file. A file without one takes
//   the platform's (CR LF on Windows, LF elsewhere). New lines take the convention.
//
// Writing a file:
// - The text is written in the encoding and mark it was read with, and each line break as it was
//   read (given the file's breaks, see ChunkEncoder), so an unchanged file is saved byte for byte
//   as it was read. A new document takes systemDefault().
// - '\n' and U+2029 are the breaks between lines; a U+2028 inside a line (the editor's soft line
//   break, Shift+Enter) is written as the convention's break.
// - A character the encoding cannot represent is never written wrongly: encoding refuses it.
//   Unpaired surrogates are representable in no encoding.
//
// Large files are decoded and encoded piece by piece (ChunkDecoder, ChunkEncoder), so the whole
// text need not be held beside the document that receives it.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace PlainText {

enum class Encoding { Utf8, Utf16LE, Utf16BE, Windows1251 };
enum class LineBreak { CrLf, Lf, Cr, LineSeparator, ParagraphSeparator };

// The break of each line of a file, in order, kept as runs of one kind.
struct LineBreaks {
    struct Run {
        LineBreak kind;
        qsizetype count;
    };
    QList<Run> runs;

    void append(LineBreak kind);
    qsizetype size() const;
    bool operator==(const LineBreaks &o) const;
};

struct Format {
    Encoding encoding = Encoding::Utf8;
    bool bom = false;
    LineBreak lineBreak = LineBreak::Lf;
    // Set by detect() when the file holds line breaks other than its convention: only then
    // does a byte-for-byte save need lineBreaks(). Not part of the comparison.
    bool mixedLineBreaks = false;

    // Compares encoding, bom and lineBreak.
    bool operator==(const Format &other) const;
    bool operator!=(const Format &other) const { return !(*this == other); }
};

// Whether the encoding's units are two bytes wide.
inline bool isUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE;
}

// The format of a new document on this platform: UTF-8 without a mark and LF, or Windows-1251
// and CR LF on Windows.
Format systemDefault();

// The format of a file with this content (the whole content is examined).
Format detect(QByteArrayView bytes);

// The byte-order mark of the encoding; empty for Windows-1251.
QByteArray byteOrderMark(Encoding encoding);

// The text of the file, the mark left out and every line break as '\n'.
QString decode(QByteArrayView bytes, const Format &format);

// Appends the text of `body`, bytes of the encoding without a mark that neither begin nor end
// inside a character or a CR LF pair, to `text`, every line break as '\n' (what decode() gives
// for them). For reading many pieces into one reused string.
void decodeBody(QByteArrayView body, Encoding encoding, QString &text);

// The text with every line break of another program's (CR LF, a lone CR, and with `separators`
// U+2028 and U+2029 too) one '\n', as the editor's text holds them; a lone '\n' stays. Everything
// that brings text in from outside (typing, pasting, a search text) goes through this.
void toLineFeeds(QString &text, bool separators = true);
inline QString withLineFeeds(QString text, bool separators = true)
{
    toLineFeeds(text, separators);
    return text;
}

// Which break each '\n' of decode(bytes, format) was in the file.
LineBreaks lineBreaks(QByteArrayView bytes, const Format &format);

// The same text piece by piece. Each piece holds at most maxChars UTF-16 code units, but at least
// one whole character (so a surrogate pair may exceed a maxChars of 1). A piece never ends inside
// a CR LF pair, a multi-byte UTF-8 sequence or a surrogate pair, so the pieces joined are exactly
// decode(bytes, format). The bytes are not copied: they must outlive the decoder.
class ChunkDecoder {
public:
    ChunkDecoder(QByteArrayView bytes, const Format &format);
    bool atEnd() const;
    // How many of the bytes (after the mark) are decoded so far.
    qsizetype position() const { return m_pos; }
    // The next piece; empty once atEnd().
    QString next(qsizetype maxChars);

private:
    QByteArrayView m_body;
    Encoding m_encoding;
    qsizetype m_pos = 0;
};

// The Windows-1251 byte of a character, or -1 when the code page has none
// (0x98 stands for U+0098, so that every byte has a character).
int windows1251Byte(char16_t c);

// The index of the first character of text that the encoding cannot represent (for a surrogate
// pair, the index of its first half), or -1 when it can represent them all.
qsizetype firstUnencodable(QStringView text, Encoding encoding);
bool canEncode(QStringView text, Encoding encoding);

// The bytes of text in the format, each line break written as the format's convention. The mark
// is written only when the format has one and withBom is true, so a caller writing piece by piece
// asks for it with the first piece only. nullopt when a character cannot be represented. The text
// is taken as complete: a surrogate pair split at its end is an unpaired surrogate (ChunkEncoder
// carries one over instead).
// With `breaks`, the n-th break between lines is written as the n-th break of the list (the
// convention once the list is used up).
std::optional<QByteArray> encode(QStringView text, const Format &format, bool withBom = true,
                                 const LineBreaks *breaks = nullptr);

// Encodes a text given piece by piece, for writing a large document straight to its file:
//     ChunkEncoder encoder(format);
//     for (each piece) if (auto bytes = encoder.next(piece)) file.write(*bytes); else refuse;
//     if (auto bytes = encoder.finish()) file.write(*bytes); else refuse;
// The pieces may be cut anywhere, even inside a surrogate pair.
class ChunkEncoder {
public:
    // Gives the break written for each break between lines ('\n' or U+2029), in order; without
    // it every break is the convention's.
    using BreakSource = std::function<LineBreak()>;
    explicit ChunkEncoder(const Format &format, BreakSource breaks = {});
    // The bytes of the next piece, the mark before the first one. nullopt when the piece holds a
    // character the encoding cannot represent; the encoder then refuses everything after it.
    std::optional<QByteArray> next(QStringView text);
    // The last bytes: the mark when no piece was given. nullopt when the text ended inside a
    // surrogate pair or a piece was refused.
    std::optional<QByteArray> finish();

private:
    Format m_format;
    bool m_markWritten = false;
    bool m_failed = false;
    char16_t m_pendingHigh = 0;
    BreakSource m_breaks;
};

} // namespace PlainText
