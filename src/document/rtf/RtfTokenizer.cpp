#include "document/rtf/RtfTokenizer.h"

namespace Rtf {

namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Token Tokenizer::next()
{
    const char *data = m_in.data();
    const qsizetype size = m_in.size();
    for (;;) {
        if (m_pos >= size)
            return Token{};
        const char c = data[m_pos];
        switch (c) {
        case '{':
            ++m_pos;
            return Token::of(Token::GroupStart);
        case '}':
            ++m_pos;
            return Token::of(Token::GroupEnd);
        case '\\': {
            Token t = readBackslash();
            if (t.kind == Token::Text && t.data.isEmpty())
                continue;
            return t;
        }
        case '\r':
        case '\n':
            ++m_pos;
            continue;
        default:
            break;
        }
        // A run of plain bytes, up to the next special byte.
        const qsizetype start = m_pos;
        while (m_pos < size) {
            const char b = data[m_pos];
            if (b == '{' || b == '}' || b == '\\' || b == '\r' || b == '\n')
                break;
            ++m_pos;
        }
        Token t = Token::of(Token::Text);
        t.data = m_in.sliced(start, m_pos - start);
        return t;
    }
}

Token Tokenizer::readBackslash()
{
    const char *data = m_in.data();
    const qsizetype size = m_in.size();
    ++m_pos; // the backslash
    if (m_pos >= size)
        return Token{};

    const char c = data[m_pos];
    if (!isLetter(c)) {
        ++m_pos;
        if (c == '\'') {
            // \'hh: two hex digits; a broken pair keeps the digits it has and
            // drops the escape when there are none.
            int value = -1;
            for (int i = 0; i < 2 && m_pos < size; ++i) {
                const int h = hexValue(data[m_pos]);
                if (h < 0)
                    break;
                value = value < 0 ? h : value * 16 + h;
                ++m_pos;
            }
            if (value < 0)
                return Token::of(Token::Text); // empty: the caller reads on
            Token t = Token::of(Token::HexByte);
            t.byte = static_cast<unsigned char>(value);
            return t;
        }
        if (c == '\r' || c == '\n') {
            // A backslash before a line break stands for \par.
            Token t = Token::of(Token::ControlWord);
            t.word = QByteArrayView("par");
            return t;
        }
        Token t = Token::of(Token::ControlSymbol);
        t.symbol = c;
        return t;
    }

    // A control word: letters, then an optional signed number, then an
    // optional space that belongs to the word.
    const qsizetype start = m_pos;
    while (m_pos < size && isLetter(data[m_pos]))
        ++m_pos;
    Token t = Token::of(Token::ControlWord);
    t.word = m_in.sliced(start, qMin<qsizetype>(m_pos - start, MaxWordLength));

    bool negative = false;
    if (m_pos + 1 < size && data[m_pos] == '-' && isDigit(data[m_pos + 1])) {
        negative = true;
        ++m_pos;
    }
    if (m_pos < size && isDigit(data[m_pos])) {
        long long value = 0;
        while (m_pos < size && isDigit(data[m_pos])) {
            if (value <= MaxParam)
                value = value * 10 + (data[m_pos] - '0');
            ++m_pos;
        }
        if (value > MaxParam)
            value = MaxParam;
        t.hasParam = true;
        t.param = static_cast<int>(negative ? -value : value);
    }
    if (m_pos < size && data[m_pos] == ' ')
        ++m_pos;

    if (t.word == QByteArrayView("bin")) {
        // \binN: the next N bytes are data, whatever they hold.
        const qsizetype n = t.hasParam && t.param > 0 ? qMin<qsizetype>(t.param, size - m_pos) : 0;
        Token b = Token::of(Token::Binary);
        b.param = t.hasParam && t.param > 0 ? t.param : 0;
        b.data = m_in.sliced(m_pos, n);
        m_pos += n;
        return b;
    }
    return t;
}

bool Tokenizer::skipGroup()
{
    const char *data = m_in.data();
    const qsizetype size = m_in.size();
    qsizetype depth = 1;
    while (m_pos < size) {
        const char c = data[m_pos];
        if (c == '{') {
            ++depth;
            ++m_pos;
        } else if (c == '}') {
            ++m_pos;
            if (--depth == 0)
                return true;
        } else if (c == '\\') {
            // Let the tokenizer take the escape so that \{, \} and the data
            // of \bin are not taken for braces.
            readBackslash();
        } else {
            ++m_pos;
        }
    }
    return false;
}

} // namespace Rtf
