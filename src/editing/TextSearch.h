#pragma once
// The search step's text matching, apart from any window: where the nearest
// occurrence of a search text lies, and whether a selection counts as the
// match that Replace replaces.
//
// Positions are those of the editor's document: one per character, a line
// break counting as one. A line break in the search text matches a line
// break of the document.

#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

class QTextDocument;

namespace TextSearch {

struct Options {
    bool down = true;
    bool matchCase = false;
    bool wholeWord = false;
};

struct Match {
    int start = 0;
    int length = 0;
    bool operator==(const Match &o) const { return start == o.start && length == o.length; }
};

// Reads the characters from position `from` up to (not including) `to`,
// line breaks as U+2029.
using Reader = std::function<QString(int from, int to)>;

// The nearest occurrence of `needle`. Down: the first that starts at or after
// `from`; up: the last that ends at or before `from`. No wrap-around: nothing
// beyond the end (down) or the beginning (up) of the text is looked at.
// The text is read in pieces that grow from small to large, so a match near
// `from` costs little and a whole long text is read once.
std::optional<Match> find(const Reader &read, int length, const QString &needle, int from, const Options &options);
std::optional<Match> find(QStringView text, const QString &needle, int from, const Options &options);

// Reads a document's characters, as find() wants them.
Reader documentReader(const QTextDocument &doc);
// The number of positions a search covers in the document (its last
// paragraph's end is not one of them).
int documentLength(const QTextDocument &doc);

// Whether a character belongs to a word, for Match whole word.
bool isWordCharacter(QChar c);

// Whether the selection counts as the current match, which Replace replaces:
// it equals the search text, ignoring case unless Match case is on. Whole
// word plays no part: a selection equal to the text is a match either way.
bool isCurrentMatch(const QString &selection, const QString &searchText, const Options &options);

} // namespace TextSearch
