#pragma once
// The text of a plain document, held the way the file was read.
//
// A plain document keeps the bytes of its file, in the file's own encoding,
// in memory the program owns (never a map of the file: a file truncated
// behind our back must not take the program down). Edits never change those
// bytes: the text is a sequence of pieces, each a run of either the file's
// bytes or of text added since, kept in a balanced tree whose nodes carry
// the counts of their subtree (characters, line breaks, bytes), so that a
// position, a line and a line's text are found in logarithmic time however
// large the file and however many edits it has seen.
//
// Positions are in characters of the text as the editor shows it: UTF-16
// code units, every line break (CR LF, LF, CR, U+2028 and U+2029 in UTF-8
// and UTF-16 files) one '\n'. The lines are what those breaks separate; a
// text always has at least one line.
//
// Saving writes each piece of the file's bytes back as it was read, break
// for break, and encodes only what was added: unchanged parts of a big file
// are copied, not decoded and encoded again, and an unchanged file comes back
// byte for byte. A break typed in takes the file's convention (its first
// break); splitting a line leaves the old break at the end of the second
// half, where its bytes stay.
//
// Undo and redo are unlimited; an undo step holds the pieces it removed and
// added, never a copy of the text.

#include "document/text/PlainText.h"
#include "document/text/TextPosition.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;

class TextBuffer : public QObject {
    Q_OBJECT
public:
    explicit TextBuffer(QObject *parent = nullptr);
    ~TextBuffer() override;

    // --- filling --------------------------------------------------------------
    // Replaces everything by a new text of the program's (no undo step, no
    // contentsChange; reset() follows). The format is the one it will be
    // written in.
    void setText(const QString &text, const PlainText::Format &format);
    // Replaces everything by the bytes of a file read in `format` (see
    // PlainText::detect), the mark included; the bytes are kept, not copied
    // again.
    void setBytes(QByteArray bytes, const PlainText::Format &format);
    // For a file read in parts: the first part makes the text, later parts are
    // appended. No part may end inside a character or a CR LF pair: the
    // reader keeps such a tail for the next part. complete() tells that the
    // last part is in.
    void beginBytes(const PlainText::Format &format);
    void appendBytes(QByteArray part);
    void complete();
    bool isComplete() const;

    // appendBytes() in two halves, so that a loader can do the expensive one
    // on a worker thread: prepare() cuts a part into chunks of about 64 KiB
    // (never inside a character or a CR LF pair) and counts the characters
    // and breaks of each; it touches no buffer and may run on any thread.
    // appendPrepared() then takes the chunks in, in the order of the file, at
    // a cost of a few microseconds a chunk. Parts may be cut anywhere: the
    // buffer keeps a part's unfinished end (half a character, a CR that may
    // be followed by LF) until the next part or complete().
    struct Chunk {
        qint64 offset = 0; // in the part's bytes
        qint32 length = 0; // bytes
        qint32 chars = 0;
        qint32 breaks = 0;
        quint8 flags = 0;
    };
    struct Prepared {
        QByteArray bytes;
        PlainText::Encoding encoding = PlainText::Encoding::Utf8;
        std::vector<Chunk> chunks;
        qsizetype end = 0; // the bytes from here on wait for what follows
    };
    static Prepared prepare(QByteArray part, const PlainText::Format &format);
    void appendPrepared(Prepared prepared);
    // Whether every byte read so far is valid in the encoding it was read in
    // (UTF-8 that is valid UTF-8, UTF-16 of even length with its surrogates
    // paired). A file that is not is read as Windows-1251 (PlainText::detect):
    // the loader then calls reinterpret(). Until then bytes that are not valid
    // UTF-8 read as Windows-1251, chunk by chunk.
    bool bytesValid() const;
    // Reads the bytes taken in so far (and any still to come) in another
    // format, the counts computed again, the undo history kept empty: for a
    // loader that learns late that a file is not what its start suggested.
    // Only while no edit has been made (false otherwise); reset() follows.
    bool reinterpret(const PlainText::Format &format);

    // The format the text is written in (what the bytes were read in, unless
    // changed since: setFormat() leaves the bytes as they were read).
    const PlainText::Format &format() const;
    void setFormat(const PlainText::Format &format);

    // --- reading ----------------------------------------------------------------
    qint64 length() const;    // characters
    qint64 lineCount() const; // line breaks + 1
    bool isEmpty() const { return length() == 0; }

    // `length` characters from `position` (clamped to the text), breaks as '\n'.
    QString text(qint64 position, qint64 length) const;
    QString text() const { return text(0, length()); }
    QChar charAt(qint64 position) const;

    // The line holding `position` (a position at a break is on the line the
    // break ends; length() is on the last line).
    qint64 lineOf(qint64 position) const;
    qint64 lineStart(qint64 line) const;
    qint64 lineLength(qint64 line) const; // without its break
    QString lineText(qint64 line) const;  // without its break

    // Reads the text from `position` on in pieces of about `chunk` characters
    // (never ending inside a surrogate pair), until the reader returns false
    // or the text ends. Searching and saving go through this, not through one
    // big string.
    void read(qint64 position, qint64 chunk,
              const std::function<bool(qint64 piecePosition, QStringView piece)> &reader) const;
    // The same backwards from `position` (each piece ends where the previous
    // one began).
    void readBackwards(qint64 position, qint64 chunk,
                       const std::function<bool(qint64 piecePosition, QStringView piece)> &reader) const;

    // The first occurrence of `needle` (its line breaks as '\n') that starts
    // at or after `position`, ends by `endLimit` (the text's end when < 0)
    // and that `accept` takes: its position, or -1. Characters compare as
    // QStringView::indexOf compares them with `cs`. Where the needle allows
    // it the file's bytes are searched as they are, not decoded. `accept` is
    // given the characters beside each occurrence too, taken from the bytes
    // or the window the search is reading (the text is read again only at
    // the edge of a run of pieces); `beside` may pass over places in the
    // bytes before they are decoded and counted.
    qint64 find(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                const std::function<bool(const TextOccurrence &)> &accept, qint64 endLimit = -1,
                const BesideTest &beside = {}) const;
    qint64 find(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                const std::function<bool(qint64 position)> &accept, qint64 endLimit = -1) const;
    // The last occurrence that ends at or before `position` and that
    // `accept` takes, as QStringView::lastIndexOf finds it: its position, or
    // -1.
    qint64 findBackward(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                        const std::function<bool(const TextOccurrence &)> &accept,
                        const BesideTest &beside = {}) const;
    qint64 findBackward(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                        const std::function<bool(qint64 position)> &accept) const;

    // --- editing ------------------------------------------------------------------
    // How an edit may join the undo step before it. A run of typing (each
    // insert where the one before ended, the first possibly replacing a
    // selection), of Backspace (each removal ending where the one before
    // began) or of Delete (each removal where the one before was) is one
    // step, as in Qt's text document and Scintilla. The run ends at any
    // other edit, an edit of another kind or not adjacent, an undo or redo,
    // markClean(), clearUndo(), an undo group, and closeUndoStep() (the view
    // calls it when the caret moves).
    enum class Merge : quint8 { None, Typing, Backspace, Delete };

    // Each call is one undo step unless inside an undo group or joining a
    // run (see Merge). '\n', U+2028 and U+2029 in `text` are line breaks;
    // "\r\n" and '\r' are taken as '\n'.
    void insert(qint64 position, const QString &text, Merge merge = Merge::None);
    void remove(qint64 position, qint64 length, Merge merge = Merge::None);
    void replace(qint64 position, qint64 length, const QString &text, Merge merge = Merge::None);
    // Ends the open run: the next edit starts a step of its own.
    void closeUndoStep();
    // Replaces each range (start, length), given in ascending order without
    // overlap and in positions of the text as it stands, by `text`: each
    // replacement its own undo step (inside an undo group, all in it), as
    // if replace() were called for each from the first on, but in one pass
    // over the affected pieces and with one contentsChange() for the whole
    // span.
    void replaceEach(const std::vector<std::pair<qint64, qint64>> &ranges, const QString &text);

    // Edits between begin and end are one undo step (groups nest).
    void beginUndoGroup();
    void endUndoGroup();

    // Where the text changed, as an undo or redo reports it, so that the
    // caret can be put after the restored text.
    struct Change {
        qint64 position = 0;
        qint64 removed = 0;
        qint64 added = 0;
    };
    bool canUndo() const;
    bool canRedo() const;
    std::optional<Change> undo();
    std::optional<Change> redo();
    void clearUndo();
    // Whether the text is as it was at the last markClean() (a save or a
    // load), counting undo and redo.
    bool isClean() const;
    void markClean();

    // --- writing --------------------------------------------------------------------
    // The characters the format cannot represent: the position of the first
    // one, or -1 when there is none. Only added text is looked at (the file's
    // own bytes are representable by construction) unless the format is not
    // the one the bytes were read in.
    qint64 firstUnencodable(const PlainText::Format &format) const;
    // Writes the whole text in `format` (the mark when the format has one).
    // Pieces of the file's bytes whose format is `format` are copied as they
    // are; everything else is encoded, breaks as the format's convention.
    // False when the device refused to write, or a character could not be
    // represented (check firstUnencodable first).
    bool write(QIODevice &device, const PlainText::Format &format) const;
    QByteArray bytes(const PlainText::Format &format) const;

    // Memory held: the file's bytes, the added text and the tree.
    qint64 memoryUse() const;

    // --- checking -------------------------------------------------------------------
    // What is wrong inside the buffer, or an empty string when nothing is:
    // every node's counts against its subtree and the tree's heap order;
    // every piece inside its store, cut at whole characters (never between
    // CR and LF, never between the halves of a surrogate pair, neither at
    // its ends nor between it and the next piece) and its counts equal to
    // what its bytes hold. Reads every byte: for tests and fuzzing.
    QString checkInvariants() const;

Q_SIGNALS:
    // After every edit, undo and redo: the text changed at `position`,
    // `removed` characters gone and `added` characters new in their place.
    void contentsChange(qint64 position, qint64 removed, qint64 added);
    // After setText, setBytes and beginBytes: everything is new.
    void reset();
    // After appendBytes: text was appended from `position` on.
    void appended(qint64 position, qint64 added);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
