#pragma once
// Test texts written out as a file of an encoding would hold them, without
// a mark, each character as it is (no break converted): the input the
// loading tests hand to the loader. Characters that Windows-1251 lacks must
// not be given for it.

#include "document/PlainText.h"

#include <QByteArray>
#include <QString>

inline QByteArray encodedText(const QString &text, PlainText::Encoding encoding)
{
    QByteArray bytes;
    switch (encoding) {
    case PlainText::Encoding::Utf8:
        return text.toUtf8();
    case PlainText::Encoding::Utf16LE:
    case PlainText::Encoding::Utf16BE:
        for (QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            bytes.append(encoding == PlainText::Encoding::Utf16BE ? hi : lo);
            bytes.append(encoding == PlainText::Encoding::Utf16BE ? lo : hi);
        }
        return bytes;
    case PlainText::Encoding::Windows1251:
        for (QChar c : text) {
            const int b = PlainText::windows1251Byte(c.unicode());
            Q_ASSERT(b >= 0);
            bytes.append(char(b));
        }
        return bytes;
    }
    return bytes;
}
