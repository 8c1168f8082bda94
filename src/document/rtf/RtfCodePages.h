#pragma once
// Windows code pages as RTF uses them: which code page a font charset stands
// for, decoding bytes in a code page, and the Windows-1251 fallback bytes the
// writer puts after each \uN.

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <array>

namespace Rtf {

// The Windows code page of an RTF font charset (\fcharsetN), or 0 when the
// charset names none (1, "default", and unknown values).
int codePageForCharset(int charset);

// True for the code pages whose characters take more than one byte.
bool isMultiByteCodePage(int codePage);

// Decodes bytes, caching one table per single-byte code page. Code pages the
// system does not know are decoded as Windows-1252.
class CodePageDecoder {
public:
    // The 256 characters of a single-byte code page; 0 for a byte that is
    // undefined or a control character other than tab.
    const std::array<char16_t, 256> &table(int codePage);

    // Decodes a run of a multi-byte code page and appends it to `out`.
    void decodeMultiByte(int codePage, QByteArrayView bytes, QString &out);

private:
    QHash<int, std::array<char16_t, 256>> m_tables;
    int m_lastCodePage = -1;
    const std::array<char16_t, 256> *m_last = nullptr;
};

// The Windows-1251 byte of a character, or -1 when it has none. Only for
// characters outside ASCII.
int windows1251Byte(char16_t c);

} // namespace Rtf
