#pragma once
// Looking for a text in a file's own bytes, without decoding them.
//
// A search text is turned into what its occurrences can look like in an
// encoding: for each of its characters, every character that matches it
// (with Qt::CaseInsensitive, every character that folds to the same one, so
// 'k' also finds KELVIN SIGN, as QString::indexOf does), each in its bytes.
// A few byte positions of those forms are then checked sixteen places at a
// time; a place that passes is decoded and compared as QString compares, so
// a match here is exactly a match of indexOf over the decoded text.
//
// Only search texts without a line break or a surrogate can be looked for
// this way (a break has several forms in the bytes); usable() tells.

#include "document/text/PlainText.h"

#include <QString>
#include <QStringView>

#include <array>

class BytePattern {
public:
    BytePattern(QStringView needle, Qt::CaseSensitivity cs, PlainText::Encoding encoding);

    bool usable() const { return m_usable; }

    // The first place in [from, to) of `data` where an occurrence may begin
    // whose probed bytes all lie before `to`; -1 when there is none. A place
    // found is not yet a match: matchesAt() tells. In UTF-16, places at odd
    // offsets from `data` are skipped.
    qsizetype next(const char *data, qsizetype from, qsizetype to) const;
    // Whether the needle begins at `at`, the bytes decoded up to at most `to`.
    // `at` must be the start of a character.
    bool matchesAt(const char *data, qsizetype at, qsizetype to) const;

    // How many bytes an occurrence takes at least.
    qsizetype minBytes() const { return m_minBytes; }

private:
    static constexpr int Probes = 3;
    static constexpr int SetSize = 4;

    bool probe(const char *p) const;

    QString m_needle;
    Qt::CaseSensitivity m_cs;
    PlainText::Encoding m_encoding;
    bool m_usable = false;
    bool m_never = false; // a character the encoding cannot hold
    qsizetype m_minBytes = 0;
    qsizetype m_maxBytes = 0;
    qsizetype m_lastProbe = 0; // the farthest probed offset
    std::array<int, Probes> m_offsets{};
    std::array<std::array<unsigned char, SetSize>, Probes> m_sets{};
    mutable QString m_scratch;
};
