#pragma once
// Very long lines held in pieces.
//
// Qt lays out a paragraph of its document as a whole, and its line breaking
// costs time that grows with the square of a paragraph that offers no break
// opportunity: a 1 MB line of hex digits takes most of a minute, and every key
// typed into it lays the whole line out again. So a plain document holds a
// line longer than SplitAbove characters as several blocks of about
// PieceLength characters. Each block after the first of such a line carries
// the continuation mark in its block format; the separator in front of it
// (a "soft" separator) is no character of the text.
//
// Everything that leaves the editor (the text, positions, the selection,
// copies, saves, searches) goes through this class, which removes the soft
// separators and maps positions between the document (which counts them) and
// the text (which does not). The mark lives in the block format, so undo and
// redo bring it back with the blocks they restore; new blocks are made only
// through insert(), which gives a real line break a format without the mark.
//
// One instance is attached to each document that uses it (of()); it follows
// the document's changes through contentsChange.

#include <QObject>
#include <QString>
#include <QStringView>
#include <QTextBlockFormat>

#include <vector>

class QTextBlock;
class QTextCursor;
class QTextDocument;

class LinePieces : public QObject {
    Q_OBJECT
public:
    // A line longer than this is cut into pieces of about PieceLength.
    static constexpr int SplitAbove = 4096;
    static constexpr int PieceLength = 1024;

    // The pieces of a document, attached on first use.
    static LinePieces &of(QTextDocument &doc);
    // The attached instance, or nullptr when none has been attached.
    static const LinePieces *find(const QTextDocument &doc);

    // Whether the break in front of the block is soft.
    static bool isContinuation(const QTextBlock &block);
    static QTextBlockFormat continuationFormat();
    static QTextBlockFormat lineFormat();

    // Inserts text at the cursor: '\n', U+2028 (kept as is) and U+2029
    // follow the usual rules, '\n' and U+2029 start a new line without the
    // mark, and a line that grows beyond SplitAbove is cut into pieces.
    static void insert(QTextCursor &cursor, QStringView text);

    bool hasPieces() const { return !m_soft.empty(); }
    int softCount() const { return int(m_soft.size()); }
    // Whether the character at a document position is a soft separator.
    bool isSoft(int docPosition) const;

    // A document position as a position in the text, and back. A text
    // position at a piece's edge maps to the end of the earlier piece.
    int toText(int docPosition) const;
    int toDocument(int textPosition) const;

    // The text of the document range [from, to): soft separators removed,
    // every other block separator as '\n'.
    QString text(int from, int to) const;
    // The whole text.
    QString text() const;
    // Removes the soft separators from raw, a stretch of the document that
    // starts at docFrom, and turns the other separators into '\n'.
    QString clean(QString raw, int docFrom) const;

    // Where `what` occurs first in the text at or after text position
    // `from` (backwards: the last occurrence ending at or before `from`),
    // as a text position; -1 when it does not.
    int indexOf(const QString &what, int from, Qt::CaseSensitivity cs, bool backwards = false) const;

private:
    explicit LinePieces(QTextDocument &doc);
    void onContentsChange(int position, int removed, int added);
    void rescan(int from, int to, std::vector<int> &found) const;

    QTextDocument &m_doc;
    std::vector<int> m_soft; // document positions of the soft separators, ascending
    int m_lineFormatIndex = -1;
};
