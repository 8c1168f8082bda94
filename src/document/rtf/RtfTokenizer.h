#pragma once
// The RTF tokenizer: splits bytes (never decoded text) into groups, control
// words with their parameters, control symbols, \'hh bytes, runs of plain
// bytes and the raw data of \binN. It keeps no state beyond its position, so
// the reader decides what each token means.

#include <QByteArrayView>

namespace Rtf {

struct Token {
    enum Kind {
        End,           // no more input
        GroupStart,    // {
        GroupEnd,      // }
        ControlWord,   // \word or \wordN
        ControlSymbol, // \ followed by one non-letter (\~ \- \_ \* \\ \{ \} ...)
        HexByte,       // \'hh
        Text,          // a run of plain bytes (CR and LF are dropped)
        Binary,        // the data of \binN, its bytes taken raw
    };

    Kind kind = End;
    QByteArrayView word;    // ControlWord: the name, at most MaxWordLength letters
    int param = 0;          // ControlWord: the parameter, clamped to +-MaxParam;
                            // Binary: the length \binN announced (data holds less
                            // when the input ends first)
    bool hasParam = false;  // ControlWord: whether a parameter was given
    char symbol = 0;        // ControlSymbol: the character after the backslash
    unsigned char byte = 0; // HexByte: the value
    QByteArrayView data;    // Text and Binary: the bytes

    static Token of(Kind k)
    {
        Token t;
        t.kind = k;
        return t;
    }
};

class Tokenizer {
public:
    static constexpr int MaxWordLength = 32;
    static constexpr int MaxParam = 2147483647;

    explicit Tokenizer(QByteArrayView input) : m_in(input) {}

    Token next();

    // Consumes tokens up to and including the } that closes the group whose {
    // was the last one read. Returns false when the input ended first.
    bool skipGroup();

    qsizetype position() const { return m_pos; }
    bool atEnd() const { return m_pos >= m_in.size(); }

private:
    Token readBackslash();

    QByteArrayView m_in;
    qsizetype m_pos = 0;
};

} // namespace Rtf
