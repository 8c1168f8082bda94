// Fuzz target for the RTF reader (fuzz/CMakeLists.txt builds it for libFuzzer
// and as a corpus replay).
// Each input is read; what was read is written and read back, and the text
// must survive that round trip unchanged.

#include "document/rtf/Rtf.h"

#include <QByteArrayView>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <cstdio>
#include <cstdlib>

namespace {

QString documentText(const QTextDocument &doc)
{
    QString text;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b != doc.begin())
            text += QLatin1Char('\n');
        text += b.text();
    }
    return text;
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
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QTextDocument doc;
    if (!Rtf::read(bytes, doc))
        return 0;
    const QString first = documentText(doc);

    const QByteArray written = Rtf::write(doc);
    QTextDocument again;
    if (!Rtf::read(written, again)) {
        std::fprintf(stderr, "the writer's output was refused\n");
        std::abort();
    }
    if (documentText(again) != first) {
        std::fprintf(stderr, "text changed in a round trip:\n%s\n---\n%s\n", qPrintable(first),
                     qPrintable(documentText(again)));
        std::abort();
    }
    return 0;
}
