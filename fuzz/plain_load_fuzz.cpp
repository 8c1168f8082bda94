// Fuzz target: a plain file taken in the way the editor's loader takes it
// (the format told from the start of the file, the bytes prepared and handed
// over in parts whose sizes come from the input, a fall back to
// Windows-1251 when later bytes are not valid) holds the decoder's text, its
// length and its line count, is whole inside, and saves its bytes back; so
// it does after a slip that was undone (a letter typed, a neighbour deleted,
// both undone) and after the deletion alone was undone.
//
// Input: two bytes of settings, then the file. The first byte picks a mark
// (none, UTF-8, UTF-16 LE, UTF-16 BE) put before the file, the second the
// sizes of the parts and the place of the slip.

#include "document/model/DocumentFile.h"
#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"

#include <QByteArrayView>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "%s %s\n", what, qPrintable(detail));
    std::abort();
}

void check(const TextBuffer &buffer, const QString &text, const QByteArray &bytes, const PlainText::Format &format,
           const char *when)
{
    if (buffer.length() != text.size() || buffer.text() != text)
        fail(when, QStringLiteral("the text differs from the decoder's"));
    if (buffer.lineCount() != text.count(u'\n') + 1)
        fail(when, QStringLiteral("the line count differs from the decoder's"));
    const QString inside = buffer.checkInvariants();
    if (!inside.isEmpty())
        fail(when, inside);
    if (buffer.bytes(format) != bytes)
        fail(when, QStringLiteral("the save differs from the file"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t mark = data[0] % 4;
    const uint8_t shape = data[1];
    QByteArray bytes;
    if (mark == 1)
        bytes = PlainText::byteOrderMark(PlainText::Encoding::Utf8);
    else if (mark == 2)
        bytes = PlainText::byteOrderMark(PlainText::Encoding::Utf16LE);
    else if (mark == 3)
        bytes = PlainText::byteOrderMark(PlainText::Encoding::Utf16BE);
    bytes.append(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    // The parts: a first one (holding the mark whole, as the loader's
    // first part of 64 KiB does), then others of one size, each from one
    // byte up.
    const qsizetype first = 4 + qsizetype(shape % 16) * qMax<qsizetype>(1, bytes.size() / 16);
    const qsizetype later = 1 + qsizetype(shape / 16) * qMax<qsizetype>(1, bytes.size() / 31) + (shape % 3);

    // The format from the first part as the loader tells it, a character
    // cut at its end left out; the whole file's must come out.
    const QByteArray firstPart = bytes.first(qMin(first, bytes.size()));
    const QByteArrayView probe = firstPart.size() < bytes.size() ? DocumentFile::probeOf(firstPart) : firstPart;
    const PlainText::Format whole = PlainText::detect(bytes);
    PlainText::Format format = PlainText::detect(probe);
    TextBuffer buffer;
    buffer.beginBytes(format);
    for (qsizetype at = 0, n = first; at < bytes.size(); at += n, n = later) {
        n = qMin(n, bytes.size() - at);
        buffer.appendPrepared(TextBuffer::prepare(bytes.mid(at, n), format));
    }
    buffer.complete();
    if (!buffer.bytesValid()) {
        PlainText::Format fallback = format;
        fallback.encoding = PlainText::Encoding::Windows1251;
        fallback.bom = false;
        if (!buffer.reinterpret(fallback))
            fail("the fall back was refused");
        format = fallback;
    }
    if (format.encoding != whole.encoding || format.bom != whole.bom)
        fail("read in another encoding than the whole file's");
    const QString text = PlainText::decode(bytes, format);
    check(buffer, text, bytes, format, "loaded:");

    if (text.isEmpty())
        return 0;
    // The slip: a letter, its neighbour deleted; the deletion undone, then
    // the letter.
    const qint64 at = qint64(shape) * 7919 % (text.size() + 1);
    buffer.insert(at, QStringLiteral("X"));
    const QString withX = buffer.text();
    qint64 x = 0;
    while (x < text.size() && withX[x] == text[x])
        ++x;
    if (withX[x] != u'X')
        fail("the letter is not where it was typed");
    const qint64 neighbour = shape & 1 ? x - 1 : x + 1;
    if (neighbour >= 0 && neighbour < buffer.length()) {
        buffer.remove(neighbour, 1);
        if (!buffer.checkInvariants().isEmpty())
            fail("after the deletion:", buffer.checkInvariants());
        buffer.undo();
        if (buffer.text() != withX)
            fail("undoing the deletion does not give the letter's text back");
        if (!buffer.checkInvariants().isEmpty())
            fail("after undoing the deletion:", buffer.checkInvariants());
        const QByteArray saved = buffer.bytes(format);
        if (PlainText::decode(saved, format) != withX)
            fail("the text with the letter saved does not read back");
    }
    buffer.undo();
    check(buffer, text, bytes, format, "all undone:");
    return 0;
}
