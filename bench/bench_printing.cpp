// Printing a long plain document into a PDF printer object with the page
// loop: how soon the first pages are out, how long the window waits at most
// between two chances to repaint (the pause every few pages), the whole job,
// and the peak memory.
//
//     QT_QPA_PLATFORM=offscreen bench_printing [megabytes]      (5 by default)

#include "document/model/Document.h"
#include "printing/PageLoop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPrinter>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const qsizetype megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 5;
    QString text;
    text.reserve(megabytes * 1024 * 1024 + 256);
    for (qsizetype n = 0; text.size() < megabytes * 1024 * 1024; ++n)
        text +=
            QStringLiteral("%1 Широкая электрификация южных губерний даст мощный толчок подъёму хозяйства.\n").arg(n);

    // The editor's plain document.
    Document doc;
    doc.setDefaultFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
    doc.setPlainText(text);
    const qsizetype lines = text.count(QLatin1Char('\n')) + 1;
    text.clear();
    std::printf("document: %lld MB, %lld lines, peak %ld MB\n", static_cast<long long>(megabytes),
                static_cast<long long>(lines), peakRssMb());

    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("bench.pdf")));

    QElapsedTimer clock;
    clock.start();
    qint64 firstPause = -1, lastPause = 0, longestGap = 0;
    PageLoop::Options options;
    options.pause = [&] {
        const qint64 now = clock.elapsed();
        if (firstPause < 0)
            firstPause = now;
        longestGap = std::max(longestGap, now - lastPause);
        lastPause = now;
    };
    PageLoop::Result result;
    PageLoop::print(doc, printer, QStringLiteral("bench"), options, &result);
    const qint64 total = clock.elapsed();
    std::printf("pages: %d\n", result.pages);
    std::printf("first %d pages out (first pause): %lld ms\n", PageLoop::PagesPerStep,
                static_cast<long long>(firstPause));
    std::printf("longest wait between two pauses: %lld ms\n", static_cast<long long>(longestGap));
    std::printf("whole job: %lld ms (%.2f ms a page)\n", static_cast<long long>(total), double(total) / result.pages);
    std::printf("peak memory: %ld MB\n", peakRssMb());
    return 0;
}
