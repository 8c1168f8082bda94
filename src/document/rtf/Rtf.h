#pragma once
// Rich text (RTF) reading and writing: bytes in, QTextDocument out, and back.
//
// The reader takes what RichEdit-style editors, word processors and office
// suites write and is safe on hostile input: it never recurses, bounds every
// number and table it keeps, and either reads what makes sense or refuses.
// The writer writes RTF those programs read back: \ansicpg1251, a font and a
// colour table, every character outside ASCII as \uN with a Windows-1251
// fallback, the character formats, paragraph alignment and indents, images as
// PNG, and tables.

#include <QByteArray>
#include <QByteArrayView>
#include <QTextFormat>

#include <memory>

class QTextBlock;
class QTextDocument;
class QTextFrame;

namespace Rtf {

// True when the bytes start like rich text: "{\rtf", after optional leading
// white space (blanks, tabs, line breaks) and an optional UTF-8 byte-order mark.
bool looksLikeRtf(QByteArrayView bytes);

// A picture that cannot be shown (a metafile, a format the reader does not
// decode, data beyond the reader's caps) is kept: its image format holds the
// picture's RTF group, from "{\pict" to its "}", under this property, and
// the writer writes it back unchanged. The group is always balanced: a \pict
// later in a group keeps the rest of that group behind a "{" of its own, and
// a picture cut off by the end of the input is closed after its last whole
// token. Nothing inside a picture's group is read as anything else. The document shows an empty frame of
// the picture's stated size in its place. A group larger than 64 MB of RTF
// (256 MB for all the pictures of a document) is dropped instead, and counted.
inline constexpr int RawPictureProperty = QTextFormat::UserProperty + 0x51;

struct ReadReport {
    int droppedPictures = 0; // pictures too large to keep
};

// Reads rich text into `doc` (cleared first). Returns false when the bytes are
// not rich text or cannot be read; `doc` may then hold a partial result that
// the caller discards. Character formats are set only where the RTF sets them,
// so unformatted text follows the document's default font.
bool read(QByteArrayView bytes, QTextDocument &doc, ReadReport *report = nullptr);

// Writes the whole document as rich text. Every run carries its effective font
// (face and size, resolved against the document's default font).
QByteArray write(const QTextDocument &doc);

// Writes a document a part at a time, so that the parts of paragraphs that
// did not change can be kept and used again: each part (a paragraph of the
// root frame, or a whole frame in it, such as a table) is written with every
// control word it needs, whatever comes before it. A font or colour keeps
// the number it was given for the writer's life, so parts written earlier
// stay right; header() gives the tables as they stand. The document is
// header() + its parts in order + trailer(). Used where the document is, on
// its thread.
class PartWriter {
public:
    explicit PartWriter(const QTextDocument &doc);
    ~PartWriter();
    PartWriter(const PartWriter &) = delete;
    PartWriter &operator=(const PartWriter &) = delete;

    // The paragraph `block`, or the frame `frame` when it is not null.
    QByteArray part(const QTextBlock &block, QTextFrame *frame = nullptr);
    QByteArray header();
    static QByteArray trailer();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Rtf
