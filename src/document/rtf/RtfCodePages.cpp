/*
 * Maps font charsets to code page numbers and turns bytes in those pages into UTF-16. A caller
 * asks isMultiByteCodePage() first: single-byte pages go through table(), which builds a 256-entry
 * map once and keeps it, while multi-byte runs go whole to decodeMultiByte(). Both get their
 * converter from decoderFor(), so a page without a converter falls back to Windows-1252 on either
 * path.
 */
#include "document/rtf/RtfCodePages.h"

#include "document/text/PlainText.h"

#include <QStringDecoder>

namespace Rtf {

namespace {

// The names under which the system's converters know a Windows code page.
QStringDecoder decoderFor(int codePage)
{
    switch (codePage) {
    case 65001:
        return QStringDecoder(QStringDecoder::Utf8);
    case 10000:
        return QStringDecoder("macintosh");
    case 20127:
        return QStringDecoder("US-ASCII");
    case 28591:
        return QStringDecoder(QStringDecoder::Latin1);
    default:
        break;
    }
    // A name the converters do not know gives an invalid decoder, so the next spelling is tried:
    // 1251 asks for "windows-1251", then "cp1251", then "IBM1251".
    for (const char *prefix : {"windows-", "cp", "IBM"}) {
        QStringDecoder d(QByteArray(prefix + QByteArray::number(codePage)).constData());
        if (d.isValid())
            return d;
    }
    return QStringDecoder("windows-1252");
}

} // namespace

int codePageForCharset(int charset)
{
    switch (charset) {
    case 0:
        return 1252; // ANSI
    case 2:
        return 1252; // Symbol: the bytes are glyph numbers; show them as Latin
    case 77:
        return 10000; // Mac Roman
    case 128:
        return 932; // Shift-JIS
    case 129:
        return 949; // Hangul
    case 130:
        return 1361; // Johab
    case 134:
        return 936; // GB2312
    case 136:
        return 950; // Big5
    case 161:
        return 1253; // Greek
    case 162:
        return 1254; // Turkish
    case 163:
        return 1258; // Vietnamese
    case 177:
        return 1255; // Hebrew
    case 178:
        return 1256; // Arabic
    case 186:
        return 1257; // Baltic
    case 204:
        return 1251; // Cyrillic
    case 222:
        return 874; // Thai
    case 238:
        return 1250; // Central European
    case 254:
        return 437; // PC 437
    case 255:
        return 850; // OEM
    default:
        // 0 is no code page; the reader then uses the document's own one.
        return 0;
    }
}

bool isMultiByteCodePage(int codePage)
{
    switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
    case 20932:
    case 51932:
    case 51936:
    case 51949:
    case 54936:
    case 65001:
        return true;
    default:
        return false;
    }
}

const std::array<char16_t, 256> &CodePageDecoder::table(int codePage)
{
    if (codePage == m_lastCodePage && m_last)
        return *m_last;
    auto it = m_tables.find(codePage);
    if (it == m_tables.end()) {
        std::array<char16_t, 256> t{};
        QStringDecoder d = decoderFor(codePage);
        for (int b = 0; b < 256; ++b) {
            if (b < 0x20) {
                t[b] = b == '\t' ? u'\t' : 0;
                continue;
            }
            const char byte = static_cast<char>(b);
            const QString s = d.decode(QByteArrayView(&byte, 1));
            // Each byte must stand alone; without the reset an incomplete sequence could spill
            // into the next entry.
            d.resetState();
            const char16_t c = s.size() == 1 ? s.at(0).unicode() : 0;
            t[b] = (c < 0x20 || (c >= 0x80 && c < 0xA0)) ? 0 : c;
        }
        it = m_tables.insert(codePage, t);
    }
    m_lastCodePage = codePage;
    // An insert can move the hash's values, so the pointer is taken again after each lookup; a
    // reference returned earlier may not outlive a call for a new page.
    m_last = &it.value();
    return *m_last;
}

void CodePageDecoder::decodeMultiByte(int codePage, QByteArrayView bytes, QString &out)
{
    // The decoder is new for each call, so a character split between two calls is not joined; the
    // run must come whole.
    QStringDecoder d = decoderFor(codePage);
    out += d.decode(bytes);
}

int windows1251Byte(char16_t c)
{
    // The C1 controls have no byte of their own in the code page.
    return c < 0xA0 ? -1 : PlainText::windows1251Byte(c);
}

} // namespace Rtf
