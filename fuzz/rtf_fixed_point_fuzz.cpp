// Fuzz target: the RTF writer's output is a fixed point (fuzz/CMakeLists.txt
// builds it for libFuzzer and as a corpus replay).
// Each input is read and written; that output must be well formed (one
// balanced group, every \binN with its N bytes), must be read, and written
// again must give the same bytes. A difference means a save and a reopen
// change the document. Every picture the reader kept must itself be one
// whole group (the writer leaves out any other, which would hide the fault).

#include "document/rtf/Rtf.h"
#include "document/rtf/RtfTokenizer.h"

#include <QByteArrayView>
#include <QFont>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QByteArray &first, const QByteArray &second = QByteArray())
{
    std::fprintf(stderr, "%s\n--- first write:\n%s\n", what, first.constData());
    if (!second.isNull()) {
        qsizetype at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at])
            ++at;
        std::fprintf(stderr, "--- second write (differs at byte %lld):\n%s\n", static_cast<long long>(at),
                     second.constData());
    }
    std::abort();
}

// One group from the first byte to the last brace, nothing but line breaks
// after it, and no \binN cut short.
bool wellFormed(QByteArrayView rtf)
{
    Rtf::Tokenizer tok(rtf);
    if (tok.next().kind != Rtf::Token::GroupStart)
        return false;
    qsizetype depth = 1;
    while (depth > 0) {
        const Rtf::Token t = tok.next();
        switch (t.kind) {
        case Rtf::Token::End:
            return false;
        case Rtf::Token::GroupStart:
            ++depth;
            break;
        case Rtf::Token::GroupEnd:
            --depth;
            break;
        case Rtf::Token::Binary:
            if (t.data.size() < t.param)
                return false;
            break;
        default:
            break;
        }
    }
    return tok.next().kind == Rtf::Token::End;
}

// Every block of the document, tables' cells included.
template<class F>
void forEachBlock(QTextFrame *frame, F &&f)
{
    for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *child = it.currentFrame())
            forEachBlock(child, f);
        else
            f(it.currentBlock());
    }
}

QByteArray readAndWrite(QByteArrayView bytes, bool *read)
{
    QTextDocument doc;
    doc.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    *read = Rtf::read(bytes, doc);
    if (!*read)
        return QByteArray();
    forEachBlock(doc.rootFrame(), [](const QTextBlock &block) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QVariant raw = it.fragment().charFormat().property(Rtf::RawPictureProperty);
            if (raw.isValid() && !wellFormed(raw.toByteArray()))
                fail("a kept picture is not one whole group", raw.toByteArray());
        }
    });
    return Rtf::write(doc);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    bool read = false;
    const QByteArray first = readAndWrite(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), &read);
    if (!read)
        return 0;
    if (!wellFormed(first))
        fail("the writer's output is not well formed", first);
    const QByteArray second = readAndWrite(first, &read);
    if (!read)
        fail("the writer's output was refused", first);
    if (second != first)
        fail("writing what was written changed it", first, second);
    return 0;
}
