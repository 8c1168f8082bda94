#include "document/LinePieces.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

constexpr int ContinuationProperty = QTextFormat::UserProperty + 0x51;

// How far back from PieceLength a cut looks for a blank, so that a word is
// not cut in two where the pieces meet.
constexpr int CutSearch = 256;

// Text is searched in windows of this many characters.
constexpr int SearchWindow = 1 << 20;

// What QTextCursor::insertText() turns into a new block (a CR LF pair is one).
bool isParagraphBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
        || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

// The length of the break at text[i] (2 for CR LF).
qsizetype breakLength(QStringView text, qsizetype i)
{
    return text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') ? 2 : 1;
}

// Where to cut a run of `length` characters of `run` so that the first part
// holds at most `limit`.
qsizetype cutPoint(QStringView run, qsizetype limit)
{
    qsizetype cut = limit;
    for (qsizetype i = limit; i > limit - CutSearch && i > 1; --i) {
        if (run[i - 1].isSpace()) {
            cut = i;
            break;
        }
    }
    if (run[cut - 1].isHighSurrogate() && cut > 1)
        --cut;
    return cut;
}

} // namespace

LinePieces::LinePieces(QTextDocument &doc) : QObject(&doc), m_doc(doc)
{
    setObjectName(QStringLiteral("LinePieces"));
    m_lineFormatIndex = doc.begin().blockFormatIndex();
    std::vector<int> found;
    rescan(0, doc.characterCount(), found);
    m_soft = std::move(found);
    connect(&doc, &QTextDocument::contentsChange, this, &LinePieces::onContentsChange);
}

LinePieces &LinePieces::of(QTextDocument &doc)
{
    if (auto *pieces = const_cast<LinePieces *>(find(doc)))
        return *pieces;
    return *new LinePieces(doc);
}

const LinePieces *LinePieces::find(const QTextDocument &doc)
{
    return doc.findChild<LinePieces *>(QStringLiteral("LinePieces"), Qt::FindDirectChildrenOnly);
}

bool LinePieces::isContinuation(const QTextBlock &block)
{
    return block.blockFormat().boolProperty(ContinuationProperty);
}

QTextBlockFormat LinePieces::continuationFormat()
{
    QTextBlockFormat format;
    format.setProperty(ContinuationProperty, true);
    return format;
}

QTextBlockFormat LinePieces::lineFormat()
{
    return QTextBlockFormat();
}

void LinePieces::insert(QTextCursor &cursor, QStringView text)
{
    cursor.beginEditBlock();
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    qsizetype from = 0;
    const qsizetype n = text.size();
    bool atLineStart = false; // the cursor's block is a line of its own making
    while (from < n) {
        if (atLineStart) {
            // Whole lines of ordinary length go in at once: the cursor's
            // block has no mark, so the blocks they make have none either.
            qsizetype stop = from;
            qsizetype lineStart = from;
            for (qsizetype i = from; i <= n; ++i) {
                if (i < n && !isParagraphBreak(text[i]))
                    continue;
                if (i - lineStart > SplitAbove)
                    break;
                if (i == n) {
                    stop = n;
                    break;
                }
                i += breakLength(text, i) - 1;
                lineStart = i + 1;
                stop = lineStart;
            }
            if (stop > from) {
                cursor.insertText(text.sliced(from, stop - from).toString());
                from = stop;
                if (from >= n)
                    break;
            }
        }
        // One line: up to the next paragraph break, cut into pieces when the
        // block grows beyond SplitAbove.
        qsizetype end = from;
        while (end < n && !isParagraphBreak(text[end]))
            ++end;
        QStringView run = text.sliced(from, end - from);
        const QTextBlock block = cursor.block();
        if (block.length() - 1 + run.size() <= SplitAbove) {
            if (!run.isEmpty())
                cursor.insertText(run.toString());
        } else {
            // Fill the current piece up to PieceLength, then whole pieces.
            qsizetype room = qMax<qsizetype>(0, PieceLength - (block.length() - 1));
            while (!run.isEmpty()) {
                if (run.size() <= room) {
                    cursor.insertText(run.toString());
                    break;
                }
                if (room > 0) {
                    const qsizetype cut = cutPoint(run, room);
                    cursor.insertText(run.first(cut).toString());
                    run = run.sliced(cut);
                }
                cursor.insertBlock(continuationFormat());
                room = PieceLength;
            }
        }
        if (end < n) {
            cursor.insertBlock(lineFormat());
            from = end + breakLength(text, end);
            atLineStart = true;
        } else {
            from = end;
        }
    }
    cursor.endEditBlock();
}

void LinePieces::rescan(int from, int to, std::vector<int> &found) const
{
    // Blocks that start in [from, to] and carry the mark.
    QTextBlock block = m_doc.findBlock(from);
    if (block.isValid() && block.position() < from)
        block = block.next();
    for (; block.isValid() && block.position() <= to; block = block.next()) {
        if (block.blockFormatIndex() != m_lineFormatIndex && block.position() > 0 && isContinuation(block))
            found.push_back(block.position() - 1);
    }
}

void LinePieces::onContentsChange(int position, int removed, int added)
{
    // Separators at position - 1 and in the changed range are taken anew
    // from the blocks; those after it move by the change in length.
    auto first = std::lower_bound(m_soft.begin(), m_soft.end(), position - 1);
    auto last = std::lower_bound(first, m_soft.end(), position + removed);
    const int delta = added - removed;
    for (auto it = last; it != m_soft.end(); ++it)
        *it += delta;
    std::vector<int> found;
    rescan(position, position + added, found);
    first = m_soft.erase(first, last);
    m_soft.insert(first, found.begin(), found.end());
}

bool LinePieces::isSoft(int docPosition) const
{
    return std::binary_search(m_soft.begin(), m_soft.end(), docPosition);
}

int LinePieces::toText(int docPosition) const
{
    const auto before = std::lower_bound(m_soft.begin(), m_soft.end(), docPosition) - m_soft.begin();
    return docPosition - int(before);
}

int LinePieces::toDocument(int textPosition) const
{
    // The i-th soft separator stands at text position m_soft[i] - i; those
    // standing before textPosition push it on by one each.
    qsizetype lo = 0, hi = qsizetype(m_soft.size());
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (m_soft[size_t(mid)] - mid < textPosition)
            lo = mid + 1;
        else
            hi = mid;
    }
    return textPosition + int(lo);
}

QString LinePieces::clean(QString raw, int docFrom) const
{
    auto it = std::lower_bound(m_soft.begin(), m_soft.end(), docFrom);
    QChar *d = raw.data();
    qsizetype w = 0;
    for (qsizetype r = 0; r < raw.size(); ++r) {
        const int pos = docFrom + int(r);
        if (it != m_soft.end() && *it == pos) {
            ++it;
            continue;
        }
        const QChar c = d[r];
        d[w++] = c == QChar::ParagraphSeparator ? QChar(QLatin1Char('\n')) : c;
    }
    raw.truncate(w);
    return raw;
}

QString LinePieces::text(int from, int to) const
{
    QTextCursor range(&m_doc);
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    return clean(range.selectedText(), from);
}

QString LinePieces::text() const
{
    return clean(m_doc.toRawText(), 0);
}

int LinePieces::indexOf(const QString &what, int from, Qt::CaseSensitivity cs, bool backwards) const
{
    if (what.isEmpty())
        return -1;
    const int docEnd = m_doc.characterCount() - 1;
    const int textEnd = toText(docEnd);
    const int overlap = int(what.size()) - 1;
    if (!backwards) {
        for (int start = qMax(0, from); start < textEnd; start += SearchWindow) {
            const int stop = qMin(textEnd, start + SearchWindow + overlap);
            const QString window = text(toDocument(start), toDocument(stop));
            const qsizetype hit = window.indexOf(what, 0, cs);
            if (hit >= 0 && hit < SearchWindow)
                return start + int(hit);
        }
        return -1;
    }
    // The last match that ends at or before `from`.
    for (int stop = qMin(from, textEnd); stop > 0; stop -= SearchWindow) {
        const int start = qMax(0, stop - SearchWindow - overlap);
        const QString window = text(toDocument(start), toDocument(stop));
        const qsizetype hit = window.lastIndexOf(what, -1, cs);
        if (hit >= 0)
            return start + int(hit);
    }
    return -1;
}
