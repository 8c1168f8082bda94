// Reading rich text against Qt inserting the same text with the same formats.
//
// Generates a document of formatted paragraphs (Latin and Cyrillic text, runs
// in bold, italic, colour, other sizes and fonts), inserts it into a
// QTextDocument run by run (what any reader must at least do), writes it as
// RTF of about 10 MB, and reads that RTF back. The target: reading takes no
// longer than 3 x the insertion.
//
//   bench_rtf [megabytes]      (default 10)

#include "document/rtf/Rtf.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A stretch of text in one character format. generate() makes the runs and insertWithQt() turns
// each into a single insertText() call.
struct Run {
    QString text;
    // Index into charFormats(), 0 to 6, where 0 is the plain base format.
    int format;
};

struct Paragraph {
    std::vector<Run> runs;
    // Index into blockFormats(), 0 to 2.
    int block;
};

std::vector<QTextCharFormat> charFormats()
{
    std::vector<QTextCharFormat> f(7);
    // Every entry gets the same base font and size first, so the lines below only set what makes
    // an index differ from entry 0.
    for (QTextCharFormat &c : f) {
        c.setFontFamilies({QStringLiteral("DejaVu Sans")});
        c.setFontPointSize(11);
    }
    f[1].setFontWeight(QFont::Bold);
    f[2].setFontItalic(true);
    f[3].setForeground(QColor(200, 0, 0));
    f[4].setFontPointSize(14);
    f[5].setFontFamilies({QStringLiteral("DejaVu Serif")});
    f[5].setFontUnderline(true);
    f[6].setBackground(QColor(255, 255, 0));
    return f;
}

std::vector<QTextBlockFormat> blockFormats()
{
    std::vector<QTextBlockFormat> f(3);
    f[1].setAlignment(Qt::AlignHCenter);
    f[2].setLeftMargin(48);
    // Negative against the margin of 48, this gives a hanging indent: the first line starts at 24,
    // the others at 48.
    f[2].setTextIndent(-24);
    return f;
}

std::vector<Paragraph> generate(int paragraphs, bool cyrillic)
{
    static const char *latin[] = {"the",    "quick",    "brown",  "fox",  "jumps", "over",   "lazy",   "dog",
                                  "editor", "document", "format", "rich", "text",  "reader", "writer", "table"};
    static const char16_t *russian[] = {u"съешь", u"же", u"ещё",   u"этих", u"мягких", u"французских",
                                        u"булок", u"да", u"выпей", u"чаю",  u"текст",  u"редактор"};
    // The fixed seed makes equal arguments give equal paragraphs, and a short document is the
    // beginning of a longer one. measure() relies on this when it sizes the document from a
    // sample.
    QRandomGenerator rng(42);
    std::vector<Paragraph> out(paragraphs);
    for (Paragraph &p : out) {
        // Draws 0 to 7 give the plain block format, so about 80% of paragraphs use it and about
        // 10% each use formats 1 and 2.
        p.block = rng.bounded(10) < 8 ? 0 : 1 + int(rng.bounded(2));
        const int runs = 3 + int(rng.bounded(8));
        for (int r = 0; r < runs; ++r) {
            QString s;
            const int words = 3 + int(rng.bounded(10));
            for (int w = 0; w < words; ++w) {
                // The bounds 12 and 16 below are the array lengths and must change with them.
                if (cyrillic && rng.bounded(2))
                    s += QString::fromUtf16(russian[rng.bounded(12)]);
                else
                    s += QLatin1String(latin[rng.bounded(16)]);
                s += QLatin1Char(' ');
            }
            // Even runs are plain and odd ones take formats 1 to 6, so neighbours always differ;
            // Qt would join adjacent text of equal format into one fragment.
            p.runs.push_back(Run{s, r % 2 ? 1 + int(rng.bounded(6)) : 0});
        }
    }
    return out;
}

// Returns the milliseconds taken. The document must be empty, and the format tables are built
// before the clock starts.
qint64 insertWithQt(const std::vector<Paragraph> &paras, QTextDocument &doc)
{
    const auto cf = charFormats();
    const auto bf = blockFormats();
    QElapsedTimer t;
    t.start();
    doc.setUndoRedoEnabled(false);
    QTextCursor c(&doc);
    bool first = true;
    for (const Paragraph &p : paras) {
        // A new QTextDocument already holds one empty block. Inserting a block for the first
        // paragraph too would leave a blank one on top.
        if (first)
            c.setBlockFormat(bf[p.block]);
        else
            c.insertBlock(bf[p.block]);
        first = false;
        for (const Run &r : p.runs)
            c.insertText(r.text, cf[r.format]);
    }
    return t.elapsed();
}

struct Result {
    double megabytes;
    qint64 insert;
    qint64 write;
    qint64 read;
};

Result measure(int targetBytes, bool cyrillic)
{
    // Size the document from a sample so that its RTF is about the target.
    int paragraphs = 2000;
    {
        QTextDocument sample;
        insertWithQt(generate(paragraphs, cyrillic), sample);
        const qint64 bytes = Rtf::write(sample).size();
        // Scales by target over sample size: a 2 MB sample for a 10 MB target gives 10,000
        // paragraphs. The product is taken in double because 2000 x 10,000,000 does not fit an
        // int.
        paragraphs = int(double(paragraphs) * targetBytes / bytes);
    }
    const std::vector<Paragraph> paras = generate(paragraphs, cyrillic);

    // -1 marks a time not yet measured, since 0 ms is a possible result.
    Result best{0, -1, -1, -1};
    // Each time keeps its own minimum, so the three reported may come from different rounds.
    for (int round = 0; round < 3; ++round) {
        QTextDocument doc;
        const qint64 insert = insertWithQt(paras, doc);

        QElapsedTimer t;
        t.start();
        const QByteArray rtf = Rtf::write(doc);
        const qint64 write = t.elapsed();

        QTextDocument back;
        t.start();
        if (!Rtf::read(rtf, back)) {
            std::fprintf(stderr, "the RTF was refused\n");
            std::exit(1);
        }
        const qint64 read = t.elapsed();
        // The count includes paragraph separators, so a lost or extra paragraph break shows up as
        // well as missing text.
        if (back.characterCount() != doc.characterCount()) {
            std::fprintf(stderr, "read %d characters, inserted %d\n", back.characterCount(), doc.characterCount());
            std::exit(1);
        }
        best.megabytes = rtf.size() / 1e6;
        best.insert = best.insert < 0 ? insert : std::min(best.insert, insert);
        best.write = best.write < 0 ? write : std::min(best.write, write);
        best.read = best.read < 0 ? read : std::min(best.read, read);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QGuiApplication, which picks its platform plugin when constructed. A
    // platform set by the caller is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    // atoi() gives 0 for text that is no number, which qMax raises to 1.
    const int megabytes = argc > 1 ? qMax(1, atoi(argv[1])) : 10;

    std::printf("%-22s %8s %12s %10s %10s %7s\n", "data", "RTF MB", "Qt insert ms", "read ms", "write ms", "ratio");
    for (const bool cyrillic : {false, true}) {
        const Result r = measure(megabytes * 1000 * 1000, cyrillic);
        // Times are whole milliseconds, so a very short insertion can be 0 and must not be divided
        // by.
        const double ratio = r.insert > 0 ? double(r.read) / r.insert : 0;
        std::printf("%-22s %8.1f %12lld %10lld %10lld %7.2f %s\n", cyrillic ? "Latin and Cyrillic" : "Latin",
                    r.megabytes, r.insert, r.read, r.write, ratio, ratio <= 3.0 ? "(within 3x)" : "(OVER 3x)");
    }
    return 0;
}
