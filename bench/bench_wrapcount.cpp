// Screen lines counted per second of processor time with word wrap, the way
// the view counts them in idle time (TextMeasure::countRows), beside the
// way it counted them before the arithmetic line breaker (advances, words
// at blanks, else a layout) and beside a QTextLayout for every line. Each
// count is checked against the layout's on the lines it reads.
// Run by hand:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_wrapcount [file] [lines] [width...]
//
// The file defaults to /tmp/quendal-bench/log-10GiB.log (its first lines
// are read, 200,000 by default); widths default to 733 and 980 pixels (the
// text area of the window's first size and of a wide window), DejaVu Sans
// 10.

#include "editing/TextMeasure.h"

#include <QApplication>
#include <QFile>
#include <QTextLayout>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int layoutRows(TextMeasure &measure, const QString &text)
{
    if (text.isEmpty())
        return 1;
    QTextLayout lay(text, measure.font());
    lay.setTextOption(measure.option(true));
    measure.layOut(lay);
    return std::max(1, lay.lineCount());
}

// How the count went before the arithmetic breaker.
int formerRows(TextMeasure &measure, const QString &text)
{
    if (text.isEmpty() || measure.fitsOneLine(text))
        return 1;
    if (auto rows = measure.greedyRows(text))
        return int(rows->size());
    return layoutRows(measure, text);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString path = args.size() > 1 ? args[1] : QStringLiteral("/tmp/quendal-bench/log-10GiB.log");
    const qint64 wanted = args.size() > 2 ? args[2].toLongLong() : 200000;
    QList<qreal> widths;
    for (int i = 3; i < args.size(); ++i)
        widths << args[i].toDouble();
    if (widths.isEmpty())
        widths = {733, 980};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    std::vector<QString> lines;
    qint64 chars = 0;
    while (qint64(lines.size()) < wanted && !file.atEnd()) {
        QByteArray l = file.readLine();
        while (l.endsWith('\n') || l.endsWith('\r'))
            l.chop(1);
        lines.push_back(QString::fromUtf8(l));
        chars += lines.back().size();
    }
    std::printf("%s: %zu lines, %.1f characters a line, DejaVu Sans 10\n", qPrintable(path), lines.size(),
                double(chars) / double(std::max<size_t>(1, lines.size())));

    for (const qreal width : widths) {
        TextMeasure measure;
        measure.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        measure.setWidthSource([width] { return width; });
        struct Way {
            const char *name;
            int (*count)(TextMeasure &, const QString &);
        } ways[] = {
            {"now (countRows)", [](TextMeasure &m, const QString &t) { return m.countRows(t); }},
            {"before", formerRows},
            {"a layout each", layoutRows},
        };
        std::printf("\nwidth %.0f px\n", width);
        std::vector<int> reference;
        for (const Way &way : ways) {
            // The layout's own count is too slow for every line: a share.
            const size_t step = way.count == layoutRows ? 10 : 1;
            const double t0 = cpuSeconds();
            qint64 rows = 0, counted = 0;
            std::vector<int> got;
            for (size_t i = 0; i < lines.size(); i += step) {
                const int r = way.count(measure, lines[i]);
                rows += r;
                ++counted;
                got.push_back(r);
            }
            const double t = cpuSeconds() - t0;
            std::printf("  %-18s %10.0f lines/s %10.0f screen lines/s of cpu (%lld lines, %.2f s, %.3f rows a line)\n",
                        way.name, double(counted) / t, double(rows) / t, counted, t, double(rows) / double(counted));
            if (way.count == ways[0].count)
                reference = got;
            if (way.count == layoutRows) {
                qint64 wrong = 0;
                for (size_t k = 0; k < got.size(); ++k)
                    wrong += got[k] != reference[k * step];
                std::printf("  %lld of %zu counts differ from the layout's\n", wrong, got.size());
            }
        }
    }
    return 0;
}
