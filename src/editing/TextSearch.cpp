#include "editing/TextSearch.h"

#include "document/model/Document.h"
#include "document/text/PlainText.h"

namespace TextSearch {

namespace {

// The first piece read is short, so that a match a few characters on costs
// little; pieces then grow four times each round up to LastPiece, so that a
// long text is read once but never held whole.
constexpr TextPosition FirstPiece = 256;
constexpr TextPosition LargePiece = 1 << 16;
constexpr TextPosition LastPiece = 1 << 22;


TextPosition nextPiece(TextPosition piece)
{
    return qMin(piece * 4, LastPiece);
}

class StringReader : public Reader {
public:
    explicit StringReader(QStringView text) : m_text(text) {}
    TextPosition length() const override { return m_text.size(); }
    QStringView read(TextPosition from, TextPosition to) override { return m_text.mid(from, to - from); }

private:
    QStringView m_text;
};

// A plain text is read piece by piece. Of a rich one, a long range takes
// the document's whole text once, which is far quicker per character there.
class DocumentReader : public Reader {
public:
    explicit DocumentReader(const Document &doc) : m_doc(doc), m_length(doc.length()) {}

    TextPosition length() const override { return m_length; }

    std::optional<TextPosition> findFast(TextPosition from, QStringView needle, Qt::CaseSensitivity cs, bool down,
                                         const std::function<bool(const TextOccurrence &)> &accept,
                                         const BesideTest &beside) override
    {
        return down ? m_doc.findPlain(from, needle, cs, accept, beside)
                    : m_doc.findPlainBackward(from, needle, cs, accept, beside);
    }

    QStringView read(TextPosition from, TextPosition to) override
    {
        if (m_haveWhole || (m_doc.isRich() && to - from > LargePiece)) {
            if (!m_haveWhole) {
                m_whole = m_doc.text(0, m_length);
                m_haveWhole = true;
            }
            return QStringView(m_whole).mid(from, to - from);
        }
        m_piece = m_doc.text(from, to - from);
        return m_piece;
    }

private:
    const Document &m_doc;
    TextPosition m_length;
    bool m_haveWhole = false;
    QString m_whole;
    QString m_piece;
};

bool wordAt(QStringView s, qsizetype i)
{
    return i >= 0 && i < s.size() && isWordCharacter(s.at(i));
}

} // namespace

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_') || c.isSurrogate();
}

std::optional<Match> find(Reader &reader, const QString &searchText, TextPosition from, const Options &options)
{
    const QString needle = PlainText::withLineFeeds(searchText);
    const TextPosition n = needle.size();
    const TextPosition length = reader.length();
    if (n == 0 || n > length)
        return std::nullopt;
    from = qBound<TextPosition>(0, from, length);
    const Qt::CaseSensitivity cs = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    TextPosition piece = FirstPiece;

    // Each round reads one character more on each side, for the whole-word
    // test.
    auto standsAlone = [&](QStringView s, qsizetype at) { return !wordAt(s, at - 1) && !wordAt(s, at + n); };

    // A fast search hands over the characters beside each occurrence, and
    // may pass over a place by them before it looks whether an occurrence
    // is there.
    auto alone = [](QChar before, QChar after) { return !isWordCharacter(before) && !isWordCharacter(after); };
    auto accept = [&](const TextOccurrence &o) { return !options.wholeWord || alone(o.before, o.after); };
    const std::optional<TextPosition> fast =
        reader.findFast(from, needle, cs, options.down, accept, options.wholeWord ? BesideTest(alone) : BesideTest());
    if (fast)
        return *fast < 0 ? std::nullopt : std::optional<Match>(Match{*fast, n});

    if (options.down) {
        // Each round looks for starts in [pos, end).
        for (TextPosition pos = from; pos + n <= length; piece = nextPiece(piece)) {
            const TextPosition end = qMin(length - n + 1, pos + piece);
            const TextPosition readFrom = qMax<TextPosition>(0, pos - 1);
            const TextPosition readTo = qMin(length, end + n);
            const QStringView s = reader.read(readFrom, readTo);
            for (qsizetype at = s.indexOf(needle, pos - readFrom, cs); at >= 0 && readFrom + at < end;
                 at = s.indexOf(needle, at + 1, cs)) {
                if (!options.wholeWord || standsAlone(s, at))
                    return Match{readFrom + at, n};
            }
            pos = end;
        }
        return std::nullopt;
    }

    // Up: each round looks for starts in [start, last].
    for (TextPosition last = from - n; last >= 0; piece = nextPiece(piece)) {
        const TextPosition start = qMax<TextPosition>(0, last - piece + 1);
        const TextPosition readFrom = qMax<TextPosition>(0, start - 1);
        const TextPosition readTo = qMin(length, last + n + 1);
        const QStringView s = reader.read(readFrom, readTo);
        for (qsizetype at = s.lastIndexOf(needle, last - readFrom, cs); at >= 0 && readFrom + at >= start;
             at = at > 0 ? s.lastIndexOf(needle, at - 1, cs) : -1) {
            if (!options.wholeWord || standsAlone(s, at))
                return Match{readFrom + at, n};
        }
        last = start - 1;
    }
    return std::nullopt;
}

std::optional<Match> find(QStringView text, const QString &needle, TextPosition from, const Options &options)
{
    StringReader reader(text);
    return find(reader, needle, from, options);
}

std::vector<Match> replaceAllMatches(QStringView text, const QString &searchText, const QString &replacement,
                                     TextPosition from, const Options &options)
{
    std::vector<Match> matches;
    const QString needle = PlainText::withLineFeeds(searchText);
    const qsizetype n = needle.size();
    if (n == 0)
        return matches;
    const Qt::CaseSensitivity cs = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Whether the character before the end of the last replacement, in the
    // text as it stands after it, belongs to a word.
    qsizetype lastEnd = -1;
    bool wordBeforeLastEnd = false;
    auto wordBefore = [&](qsizetype pos) { return pos == lastEnd ? wordBeforeLastEnd : wordAt(text, pos - 1); };
    for (qsizetype at = text.indexOf(needle, qBound<TextPosition>(0, from, text.size()), cs); at >= 0;
         at = text.indexOf(needle, at + 1, cs)) {
        if (options.wholeWord && (wordBefore(at) || wordAt(text, at + n)))
            continue;
        const bool before = replacement.isEmpty() ? wordBefore(at) : isWordCharacter(replacement.back());
        matches.push_back(Match{at, n});
        lastEnd = at + n;
        wordBeforeLastEnd = before;
        at = lastEnd - 1;
    }
    return matches;
}

std::unique_ptr<Reader> documentReader(const Document &doc)
{
    return std::make_unique<DocumentReader>(doc);
}

bool isCurrentMatch(const QString &selection, const QString &searchText, const Options &options)
{
    if (selection.isEmpty() || searchText.isEmpty())
        return false;
    return PlainText::withLineFeeds(selection).compare(PlainText::withLineFeeds(searchText),
                                           options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive)
        == 0;
}

} // namespace TextSearch
