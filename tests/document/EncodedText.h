#pragma once
// Test texts written out as a file of an encoding would hold them, without
// a mark, each character as it is (no break converted): the input the
// loading tests hand to the loader. Characters that Windows-1251 lacks must
// not be given for it. And bytes taken into a buffer part by part, as the
// loader takes them.

#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"

#include <QByteArray>
#include <QList>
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

// Takes bytes in as the loader does (prepare, then appendPrepared) in parts
// of the sizes given, the last size repeated; an empty list: all at once.
// With `fallBack`, bytes not valid in the format are then read as
// Windows-1251, as the loader reads them.
inline void takeInParts(TextBuffer &buffer, const QByteArray &bytes, const PlainText::Format &format,
                        const QList<qsizetype> &sizes, bool fallBack = false)
{
    if (sizes.isEmpty()) {
        buffer.setBytes(bytes, format);
    } else {
        buffer.beginBytes(format);
        qsizetype at = 0;
        for (int i = 0; at < bytes.size(); ++i) {
            const qsizetype n = qMin(bytes.size() - at, sizes.at(qMin<int>(i, sizes.size() - 1)));
            buffer.appendPrepared(TextBuffer::prepare(bytes.mid(at, n), format));
            at += n;
        }
        buffer.complete();
    }
    if (fallBack && !buffer.bytesValid()) {
        PlainText::Format windows1251 = format;
        windows1251.encoding = PlainText::Encoding::Windows1251;
        windows1251.bom = false;
        buffer.reinterpret(windows1251);
    }
}
