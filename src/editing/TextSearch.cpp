#include "editing/TextSearch.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

namespace TextSearch {

namespace {

// The first piece read is short, so that Replace All, which finds its next
// match a few characters further on, reads little each time; pieces then
// double up to a size that keeps the copying cheap and the memory small.
constexpr int FirstPiece = 256;
constexpr int LargestPiece = 4 << 20;

// The search text as the document holds it: every line break (CR LF, LF,
// CR, U+2028) as the paragraph separator.
QString documentForm(const QString &needle)
{
    QString n = needle;
    n.replace(QStringLiteral("\r\n"), QString(QChar::ParagraphSeparator));
    for (QChar &c : n)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator)
            c = QChar::ParagraphSeparator;
    return n;
}

// Whether the occurrence at `at` (an index into `s`, which starts at text
// position `sBase`) stands as a whole word: no word character touches it on
// either side.
bool standsAlone(const QString &s, int sBase, int length, int at, int n)
{
    if (at > 0 && isWordCharacter(s.at(at - 1)))
        return false;
    if (at + n < s.size())
        return !isWordCharacter(s.at(at + n));
    return sBase + at + n >= length;
}

} // namespace

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_') || c.isSurrogate();
}

std::optional<Match> find(const Reader &read, int length, const QString &searchText, int from,
                          const Options &options)
{
    const QString needle = documentForm(searchText);
    const int n = int(needle.size());
    if (n == 0 || n > length)
        return std::nullopt;
    from = qBound(0, from, length);
    const Qt::CaseSensitivity cs = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    int piece = FirstPiece;

    if (options.down) {
        // Each round looks for starts in [pos, end); it reads one character
        // more on each side for the whole-word test.
        for (int pos = from; pos + n <= length; piece = qMin(piece * 2, LargestPiece)) {
            const int end = qMin(length - n + 1, pos + piece);
            const int readFrom = qMax(0, pos - 1);
            const int readTo = qMin(length, end + n);
            const QString s = read(readFrom, readTo);
            for (qsizetype at = s.indexOf(needle, pos - readFrom, cs); at >= 0 && readFrom + at < end;
                 at = s.indexOf(needle, at + 1, cs)) {
                if (!options.wholeWord || standsAlone(s, readFrom, length, int(at), n))
                    return Match{readFrom + int(at), n};
            }
            pos = end;
        }
        return std::nullopt;
    }

    // Up: each round looks for starts in [start, last].
    for (int last = from - n; last >= 0; piece = qMin(piece * 2, LargestPiece)) {
        const int start = qMax(0, last - piece + 1);
        const int readFrom = qMax(0, start - 1);
        const int readTo = qMin(length, last + n + 1);
        const QString s = read(readFrom, readTo);
        for (qsizetype at = s.lastIndexOf(needle, last - readFrom, cs); at >= 0 && readFrom + at >= start;
             at = at > 0 ? s.lastIndexOf(needle, at - 1, cs) : -1) {
            if (!options.wholeWord || standsAlone(s, readFrom, length, int(at), n))
                return Match{readFrom + int(at), n};
        }
        last = start - 1;
    }
    return std::nullopt;
}

std::optional<Match> find(QStringView text, const QString &needle, int from, const Options &options)
{
    // Every line break character counts as one position, as in a document.
    QString whole = text.toString();
    for (QChar &c : whole)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator)
            c = QChar::ParagraphSeparator;
    return find([&whole](int a, int b) { return whole.mid(a, b - a); }, int(whole.size()), needle, from, options);
}

int documentLength(const QTextDocument &doc)
{
    return qMax(0, doc.characterCount() - 1);
}

Reader documentReader(const QTextDocument &doc)
{
    if (doc.rootFrame()->childFrames().isEmpty()) {
        // Nothing but paragraphs: a cursor reads any range as it stands.
        return [&doc](int from, int to) {
            QTextCursor c(const_cast<QTextDocument *>(&doc));
            c.setPosition(from);
            c.setPosition(to, QTextCursor::KeepAnchor);
            return c.selectedText();
        };
    }
    // Tables: a cursor would widen a range to whole cells, so read paragraph
    // by paragraph, each followed by its separator.
    return [&doc](int from, int to) {
        QString s;
        s.reserve(to - from);
        for (QTextBlock b = doc.findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
            const QString text = b.text() + QChar(QChar::ParagraphSeparator);
            const int a = qMax(from, b.position()) - b.position();
            const int z = qMin(to, b.position() + int(text.size())) - b.position();
            if (z > a)
                s += QStringView(text).mid(a, z - a);
        }
        return s;
    };
}

bool isCurrentMatch(const QString &selection, const QString &searchText, const Options &options)
{
    if (selection.isEmpty() || searchText.isEmpty())
        return false;
    return documentForm(selection).compare(documentForm(searchText),
                                           options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

} // namespace TextSearch
