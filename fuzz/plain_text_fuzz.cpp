// Fuzz target: a plain-text file loaded and saved unchanged comes back byte
// for byte (fuzz/CMakeLists.txt builds it for libFuzzer and as a corpus
// replay). The format detected, the text decoded in pieces and the breaks
// of the lines recorded when they are mixed; then the text encoded in pieces,
// each break as it was read. The whole-text functions must agree with the
// pieces, and the editor's buffer, given the file whole or in parts, must
// hold the same text and save the same bytes, and find in it what indexOf
// finds in the text.

#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"

#include <QByteArrayView>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The breaks of a file one at a time, as the document hands them to the
// encoder; the convention once they are used up.
PlainText::ChunkEncoder::BreakSource breakSource(const PlainText::LineBreaks &breaks, PlainText::LineBreak convention)
{
    return [runs = breaks.runs, convention, run = qsizetype(0), used = qsizetype(0)]() mutable {
        while (run < runs.size() && used == runs[run].count) {
            ++run;
            used = 0;
        }
        if (run == runs.size())
            return convention;
        ++used;
        return runs[run].kind;
    };
}

// A search in the buffer finds what QString::indexOf (upward, lastIndexOf)
// finds in its text: a
// needle cut from the text, some of its letters in the other case, in
// either case sensitivity, every match taken or only those at even places.
void checkFind(const TextBuffer &buffer, const QString &text, const uint8_t *data, size_t size)
{
    if (text.isEmpty() || size == 0)
        return;
    const qsizetype at = qsizetype(data[0]) * 131 % text.size();
    QString needle = text.mid(at, 1 + qsizetype(size % 6));
    for (qsizetype i = 0; i < needle.size(); ++i)
        if (data[i % size] & 1)
            needle[i] = needle[i].isUpper() ? needle[i].toLower() : needle[i].toUpper();
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        for (qint64 from : {qint64(0), qint64(at), qint64(text.size() / 2)}) {
            for (int every : {1, 2}) {
                auto accept = [every](qint64 p) { return p % every == 0; };
                qsizetype expected = text.indexOf(needle, from, cs);
                while (expected >= 0 && !accept(expected))
                    expected = text.indexOf(needle, expected + 1, cs);
                if (buffer.find(from, needle, cs, accept) != expected)
                    fail("a search found another place than indexOf");
                qsizetype before = from >= needle.size() ? text.lastIndexOf(needle, from - needle.size(), cs) : -1;
                while (before >= 0 && !accept(before))
                    before = before > 0 ? text.lastIndexOf(needle, before - 1, cs) : -1;
                if (buffer.findBackward(from, needle, cs, accept) != before)
                    fail("a search upward found another place than lastIndexOf");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Small pieces of a size that varies with the input, so that pieces end
    // in every place: inside CR LF, a UTF-8 sequence, a surrogate pair.
    const qsizetype piece = 1 + qsizetype(size % 7);

    const PlainText::Format format = PlainText::detect(bytes);
    const QString text = PlainText::decode(bytes, format);
    PlainText::ChunkDecoder decoder(bytes, format);
    QString pieces;
    while (!decoder.atEnd()) {
        const QString next = decoder.next(piece);
        if (next.isEmpty())
            fail("the decoder gave an empty piece before its end");
        pieces += next;
    }
    if (pieces != text)
        fail("the pieces decoded differ from the whole text");

    const PlainText::LineBreaks breaks = PlainText::lineBreaks(bytes, format);
    if (breaks.size() != text.count(QLatin1Char('\n')))
        fail("not one recorded break for each line break");

    // Breaks are recorded only for a file whose breaks are mixed.
    const PlainText::LineBreaks *kept = format.mixedLineBreaks ? &breaks : nullptr;
    const std::optional<QByteArray> whole = PlainText::encode(text, format, true, kept);
    if (!whole || *whole != bytes)
        fail("the whole text saved differs from the file");

    PlainText::ChunkEncoder encoder(
        format, kept ? breakSource(breaks, format.lineBreak) : PlainText::ChunkEncoder::BreakSource());
    QByteArray saved;
    for (qsizetype at = 0; at < text.size(); at += piece) {
        const std::optional<QByteArray> out = encoder.next(QStringView(text).mid(at, piece));
        if (!out)
            fail("a piece of the text was refused");
        saved += *out;
    }
    const std::optional<QByteArray> tail = encoder.finish();
    if (!tail)
        fail("the end of the text was refused");
    saved += *tail;
    if (saved != bytes)
        fail("the text saved in pieces differs from the file");

    // The editor's buffer: the file taken in whole and in parts of every
    // size holds the same text and saves the same bytes.
    TextBuffer read;
    read.setBytes(bytes.toByteArray(), format);
    if (read.text() != text)
        fail("the buffer's text differs from the decoded text");
    if (read.bytes(format) != bytes)
        fail("the buffer saved unchanged differs from the file");
    checkFind(read, text, data, size);
    TextBuffer parts;
    parts.beginBytes(format);
    const qsizetype partSize = 1 + qsizetype(size % 13);
    for (qsizetype at = 0; at < bytes.size(); at += partSize)
        parts.appendBytes(bytes.sliced(at, qMin(partSize, bytes.size() - at)).toByteArray());
    parts.complete();
    if (parts.text() != text || parts.lineCount() != text.count(QLatin1Char('\n')) + 1)
        fail("the buffer taken in parts differs from the decoded text");
    if (parts.bytes(format) != bytes)
        fail("the buffer taken in parts saved unchanged differs from the file");

    // Places replaced in one pass (as Replace All does), each its own step:
    // the text is what replacing them one by one gives, and undoing every
    // step gives the file back byte for byte.
    const qint64 length = parts.length();
    if (length > 0) {
        std::vector<std::pair<qint64, qint64>> ranges;
        QString model = text;
        const QString replacement = size % 3 == 0 ? QString() : QStringLiteral("x\n");
        qint64 delta = 0;
        // (Never between the halves of a pair, which the buffer would widen.)
        auto partsPair = [&](qint64 p) { return p > 0 && p < length && text[p - 1].isHighSurrogate() && text[p].isLowSurrogate(); };
        for (qint64 at = qint64(size % 5); at < length; at += 1 + qint64(data[at % size] % 9)) {
            if (partsPair(at))
                ++at;
            qint64 count = qMin<qint64>(length - at, qint64(data[(at + 1) % size] % 4));
            if (count > 0 && partsPair(at + count))
                ++count;
            ranges.emplace_back(at, count);
            model.replace(at + delta, count, replacement);
            delta += replacement.size() - count;
            at += count;
        }
        parts.replaceEach(ranges, replacement);
        if (parts.text() != model)
            fail("the places replaced in one pass differ from replacing them one by one");
        checkFind(parts, model, data, size);
        while (parts.undo()) {}
        if (parts.text() != text || parts.bytes(format) != bytes)
            fail("undoing every replacement does not give the file back");
    }
    return 0;
}
