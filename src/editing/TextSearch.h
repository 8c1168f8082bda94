#pragma once
// The search step's text matching, apart from any window: where the nearest
// occurrence of a search text lies, and whether a selection counts as the
// match that Replace replaces.
//
// Positions are text positions of the document: one per character, a line
// break counting as one. A line break in the search text (CR LF, LF, CR,
// U+2028 or U+2029) matches a line break of the document.

#include "document/text/TextPosition.h"

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Document;

namespace TextSearch {

struct Options {
    bool down = true;
    bool matchCase = false;
    bool wholeWord = false;
};

struct Match {
    TextPosition start = 0;
    TextPosition length = 0;
    bool operator==(const Match &o) const { return start == o.start && length == o.length; }
};

// Reads the text a search covers: its characters by position, line breaks
// as '\n'.
class Reader {
public:
    virtual ~Reader() = default;
    virtual TextPosition length() const = 0;
    // The characters from `from` up to (not including) `to`; the view stays
    // valid until the next call.
    virtual QStringView read(TextPosition from, TextPosition to) = 0;
    // Down, the first occurrence of `needle` at or after `from` that
    // `accept` takes (given the characters beside it); up, the last that
    // ends at or before `from`: found by a faster way than reading where the
    // text has one, its position or -1. nullopt when there is none (find()
    // then reads). `beside` may pass over places early (see BesideTest).
    virtual std::optional<TextPosition> findFast(TextPosition from, QStringView needle, Qt::CaseSensitivity cs,
                                                 bool down, const std::function<bool(const TextOccurrence &)> &accept,
                                                 const BesideTest &beside)
    {
        Q_UNUSED(beside);
        Q_UNUSED(from);
        Q_UNUSED(needle);
        Q_UNUSED(cs);
        Q_UNUSED(down);
        Q_UNUSED(accept);
        return std::nullopt;
    }
};

// The nearest occurrence of `needle`. Down: the first that starts at or after
// `from`; up: the last that ends at or before `from`. No wrap-around: nothing
// beyond the end (down) or the beginning (up) of the text is looked at.
// The text is read in pieces that grow from small to the rest of the text,
// so a match near `from` costs little and a long text is read once.
std::optional<Match> find(Reader &reader, const QString &needle, TextPosition from, const Options &options);
std::optional<Match> find(QStringView text, const QString &needle, TextPosition from, const Options &options);

// What Replace All replaces, in the positions of `text` before any change:
// downward from `from`, each search starting after the previous
// replacement, so the replacement is never searched again. A whole word is
// judged against the text as it stands after the replacements before it.
std::vector<Match> replaceAllMatches(QStringView text, const QString &needle, const QString &replacement,
                                     TextPosition from, const Options &options);

// Reads a document's characters for find(). A document changed after the
// reader was made needs a new reader.
std::unique_ptr<Reader> documentReader(const Document &doc);

// Whether a character belongs to a word, for Match whole word.
bool isWordCharacter(QChar c);

// Whether the selection counts as the current match, which Replace replaces:
// it equals the search text, ignoring case unless Match case is on. Whole
// word plays no part: a selection equal to the text is a match either way.
bool isCurrentMatch(const QString &selection, const QString &searchText, const Options &options);

} // namespace TextSearch
