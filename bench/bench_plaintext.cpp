// Plain-text codec on a 100 MB file: detection, piecewise decoding and encoding.
//
// Generates the file in memory (lines of mixed Latin and Cyrillic text, CR LF), once in UTF-8
// and once in Windows-1251, and prints the time of each step in milliseconds (best of three runs)
// and the process's peak resident memory after it.
//
//     bench_plaintext [megabytes]      (100 by default)

#include "document/text/PlainText.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <functional>

using namespace PlainText;

namespace {

constexpr qsizetype PieceChars = 4 * 1024 * 1024;

const char16_t *const Lines[] = {
    u"The quick brown fox jumps over the lazy dog; Съешь же ещё этих мягких французских булок.",
    u"2024-05-17 12:00:01 INFO  Соединение установлено, сервер отвечает: 200 OK",
    u"Lorem ipsum dolor sit amet, consectetur adipiscing elit — «цитата» №42, цена 15 €.",
    u"Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства.",
    u"    if (value > limit) { return error; } // проверка границы",
    u"",
};

QByteArray generate(Encoding encoding, qsizetype size)
{
    Format format;
    format.encoding = encoding;
    format.lineBreak = LineBreak::CrLf;
    QList<QByteArray> encoded;
    for (const char16_t *line : Lines)
        encoded.append(*PlainText::encode(QStringView(line), format));

    QByteArray bytes;
    bytes.reserve(size + 256);
    for (qsizetype n = 0; bytes.size() < size; ++n) {
        bytes += QByteArray::number(n);
        bytes += ' ';
        bytes += encoded[n % encoded.size()];
        bytes += "\r\n";
    }
    return bytes;
}

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024; // kilobytes on Linux
}

// Best of three runs, in milliseconds.
double time(const std::function<void()> &step)
{
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        best = qMin(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void report(const char *what, double ms)
{
    std::printf("  %-44s %9.1f ms   peak RSS %5ld MB\n", what, ms, peakRssMb());
    std::fflush(stdout);
}

void benchmark(const char *name, const QByteArray &bytes)
{
    std::printf("%s: %.1f MB\n", name, bytes.size() / 1048576.0);

    Format format;
    report("detect", time([&] { format = detect(bytes); }));

    qsizetype chars = 0;
    report("decode in pieces of 4 Mi characters", time([&] {
               chars = 0;
               ChunkDecoder decoder(bytes, format);
               while (!decoder.atEnd())
                   chars += decoder.next(PieceChars).size();
           }));

    // What a save starts from: the whole text, as the document gives it back.
    QString text;
    // Most of this is the first touch of the fresh memory the whole text needs (see the reference
    // at the end); decoding in pieces reuses the same few megabytes.
    report("decode whole", time([&] {
               text = QString();
               text = decode(bytes, format);
           }));
    if (text.size() != chars)
        std::printf("  !! the pieces hold %lld characters, the whole text %lld\n", qlonglong(chars),
                    qlonglong(text.size()));

    bool same = true;
    report("encode in pieces of 4 Mi characters", time([&] {
               ChunkEncoder encoder(format);
               qsizetype at = 0;
               for (qsizetype from = 0; from < text.size(); from += PieceChars) {
                   const std::optional<QByteArray> piece = encoder.next(QStringView(text).mid(from, PieceChars));
                   same = same && piece && QByteArrayView(bytes).sliced(at).startsWith(*piece);
                   at += piece ? piece->size() : 0;
               }
               same = same && encoder.finish() && at == bytes.size();
           }));
    report("canEncode (whole text)", time([&] { same = same && canEncode(text, format.encoding); }));
    std::printf("  format: %s, %s; saved bytes %s the file\n",
                format.encoding == Encoding::Utf8 ? "UTF-8" : "Windows-1251",
                format.lineBreak == LineBreak::CrLf ? "CR LF" : "other breaks", same ? "equal" : "DIFFER FROM");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qsizetype megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const qsizetype size = megabytes * 1024 * 1024;
    std::printf("peak RSS at start: %ld MB\n", peakRssMb());

    {
        const QByteArray utf8 = generate(Encoding::Utf8, size);
        benchmark("UTF-8", utf8);

        // The worst case for detection: valid UTF-8 up to one stray byte at the very end.
        QByteArray spoilt = utf8;
        spoilt.back() = '\xFF';
        Format format;
        std::printf("UTF-8 with a stray byte at the end\n");
        report("detect (falls back to Windows-1251)", time([&] { format = detect(spoilt); }));
        if (format.encoding != Encoding::Windows1251)
            std::printf("  !! not detected as Windows-1251\n");
    }
    benchmark("Windows-1251", generate(Encoding::Windows1251, size));

    std::printf("reference\n");
    report("first write to 200 MB of fresh memory", time([] {
               QByteArray fresh(200 * 1024 * 1024, Qt::Uninitialized);
               std::memset(fresh.data(), 1, fresh.size());
               volatile char sink = fresh.at(fresh.size() / 2);
               (void)sink;
           }));
    return 0;
}
