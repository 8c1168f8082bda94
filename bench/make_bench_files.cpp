// Writes the files the benchmarks open (see bench/README.md):
//
//   make_bench_files FOLDER [--small]
//
// --small writes every file at a tenth of its size (for a quick look).
// The content is made from a fixed seed, so every run writes the same bytes.

#include "document/text/PlainText.h"
#include "document/rtf/Rtf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>
#include <functional>
#include <tuple>

namespace {

// Generates a fixed set of text files and one RTF file in a folder, each to a byte count divided
// by ten with --small. Most go through writeFile, which calls a small filler again and again and
// cuts the result at the wanted size. The fillers share one generator in main, so the order of the
// calls matters: adding, dropping or resizing a file that draws from it changes the words of the
// files after it. The Windows-1251 and UTF-16 copies are converted from the first file, which must
// already be on disk. The RTF is built as a document in memory, with a generator of its own.
constexpr qint64 MB = 1000 * 1000;

// A linear congruential generator that relies on unsigned wrap-around. The result comes from the
// upper 16 bits, so n must be above 0 and at most 65536 for every value to be reachable. From the
// starting seed the state becomes 3554416254, its upper half is 54236, and next(25) gives 11.
struct Random {
    unsigned seed = 12345;
    unsigned next(unsigned n)
    {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    }
};

// Writes `bytes` bytes (cut at the end) made by `fill`, which appends a
// stretch at a time.
bool writeFile(const QString &path, qint64 bytes, const std::function<void(QByteArray &)> &fill)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    QByteArray buffer;
    qint64 written = 0;
    while (written < bytes) {
        buffer.clear();
        // The filler must append at least one byte a call, or this loop never ends. The buffer may
        // pass 1 MiB by part of a stretch.
        while (buffer.size() < (1 << 20))
            fill(buffer);
        // Only the last buffer is cut, possibly inside a word or a two-byte letter. What is cut
        // off has already been drawn from the generator.
        const qint64 n = qMin<qint64>(buffer.size(), bytes - written);
        f.write(buffer.constData(), n);
        written += n;
    }
    std::printf("%-36s %12lld bytes\n", qPrintable(QFileInfo(path).fileName()), written);
    return true;
}

// The counts 14 and 8 are written out at each draw from these two tables, so a change in a table's
// length must be made there too.
const char *const LatinWords[] = {"lorem", "ipsum", "dolor",      "sit",  "amet", "consectetur", "2026-12-15",
                                  "ERROR", "id=42", "adipiscing", "elit", "sed",  "do",          "eiusmod"};
// "текст", "правка", "строка", "файл", "окно", "поиск", "замена", "сохранить"
const char *const CyrillicWords[] = {"текст", "правка", "строка", "файл", "окно", "поиск", "замена", "сохранить"};

// Windows-1251 bytes of a UTF-8 Cyrillic word (only А..я and space here).
QByteArray to1251(const char *utf8)
{
    QByteArray out;
    // For example т, U+0442, becomes 0xC0 + 0x32 = 0xF2. Anything outside the range keeps just its
    // low byte, which is right for ASCII, so new words must stay within these letters.
    for (const QChar c : QString::fromUtf8(utf8))
        out += c.unicode() >= 0x410 && c.unicode() <= 0x44F ? char(0xC0 + (c.unicode() - 0x410)) : char(c.unicode());
    return out;
}

// Ordinary lines: 3 to 27 words, mixed Latin and Cyrillic, CR LF.
void ordinaryLine(Random &r, QByteArray &out)
{
    const int n = 3 + int(r.next(25));
    for (int i = 0; i < n; ++i) {
        out += r.next(4) == 0 ? CyrillicWords[r.next(8)] : LatinWords[r.next(14)];
        out += ' ';
    }
    out += "\r\n";
}

void cyrillicLine(Random &r, QByteArray &out, bool cp1251)
{
    const int n = 3 + int(r.next(15));
    for (int i = 0; i < n; ++i) {
        const char *w = CyrillicWords[r.next(8)];
        out += cp1251 ? to1251(w) : QByteArray(w);
        out += ' ';
    }
    out += "\r\n";
}

void richText(const QString &path, qint64 bytes)
{
    // Paragraphs of formatted runs, written by the program's own RTF writer.
    QTextDocument doc;
    QTextCursor c(&doc);
    Random r;
    QTextCharFormat plain, bold, red;
    bold.setFontWeight(QFont::Bold);
    red.setForeground(QColor(200, 0, 0));
    // Plain stands twice, so about half the words are plain, a quarter bold and a quarter red.
    const QTextCharFormat *formats[] = {&plain, &plain, &bold, &red};
    qint64 estimate = 0;
    while (estimate < bytes) {
        const int n = 5 + int(r.next(30));
        for (int i = 0; i < n; ++i) {
            const bool cyr = r.next(3) == 0;
            const QString word = QString::fromUtf8(cyr ? CyrillicWords[r.next(8)] : LatinWords[r.next(14)]);
            c.insertText(word + QLatin1Char(' '), *formats[r.next(4)]);
            // A running guess at the RTF's size, which is known only after writing: "файл" counts
            // 6 * 4 + 8 = 32, "sit" 3 + 4 = 7. The finished file can therefore miss the wanted
            // size; the size printed is the real one.
            estimate += cyr ? 6 * word.size() + 8 : word.size() + 4;
        }
        c.insertBlock();
        estimate += 8;
    }
    const QByteArray rtf = Rtf::write(doc);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(rtf);
    std::printf("%-36s %12lld bytes\n", qPrintable(QFileInfo(path).fileName()), qint64(rtf.size()));
}

} // namespace

int main(int argc, char *argv[])
{
    // Must precede the application object, which picks its platform plugin when constructed; no
    // display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_bench_files FOLDER [--small]\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(dir.path());
    const qint64 scale = argc > 2 && QByteArray(argv[2]) == "--small" ? 10 : 1;
    auto file = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };

    Random r;
    writeFile(file("lines-100MB.txt"), 100 * MB / scale, [&r](QByteArray &b) { ordinaryLine(r, b); });
    {
        // The same lines in Windows-1251 and in UTF-16 LE with its mark.
        QFile in(file("lines-100MB.txt"));
        if (in.open(QIODevice::ReadOnly)) {
            const QByteArray utf8 = in.readAll();
            const PlainText::Format read = PlainText::detect(utf8);
            const QString text = PlainText::decode(utf8, read);
            for (const auto &[name, encoding, bom] :
                 {std::tuple{"lines-1251-100MB.txt", PlainText::Encoding::Windows1251, false},
                  std::tuple{"lines-utf16le-100MB.txt", PlainText::Encoding::Utf16LE, true}}) {
                // Everything detected in the source but the encoding and the mark carries over.
                // The sizes differ from the source's: a Cyrillic letter shrinks from two bytes to
                // one in Windows-1251, while a Latin one grows to two in UTF-16.
                PlainText::Format format = read;
                format.encoding = encoding;
                format.bom = bom;
                const std::optional<QByteArray> bytes = PlainText::encode(text, format);
                QFile out(file(name));
                // The file is opened only once the encoding has succeeded, so a failed conversion
                // creates nothing and the loop goes on to the next.
                if (!bytes || !out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size()) {
                    std::fprintf(stderr, "cannot write %s\n", name);
                    continue;
                }
                std::printf("%-36s %12lld bytes\n", name, qint64(bytes->size()));
            }
        }
    }
    writeFile(file("lines-10MB.txt"), 10 * MB / scale, [&r](QByteArray &b) { ordinaryLine(r, b); });
    writeFile(file("cyrillic-1251-10MB.txt"), 10 * MB / scale, [&r](QByteArray &b) { cyrillicLine(r, b, true); });
    writeFile(file("cyrillic-utf8-10MB.txt"), 10 * MB / scale, [&r](QByteArray &b) { cyrillicLine(r, b, false); });
    {
        // Kept outside the filler so that the numbering runs on across calls. One cycle of 10,000
        // numbers takes 38,890 digits and 20,000 bytes of line ends; 300 cycles make the
        // 17,667,000 bytes below.
        int i = 0;
        // 3,000,000 lines of 0..9999 (17.7 MB).
        writeFile(file("short-lines-3M.txt"), 17667000 / scale, [&i](QByteArray &b) {
            b += QByteArray::number(i++ % 10000);
            b += "\r\n";
        });
    }
    writeFile(file("empty-lines-3M.txt"), 3000000 / scale, [](QByteArray &b) { b += '\n'; });

    // Single long lines: hex digits (no break opportunity), one repeated
    // letter, words.
    auto hex = [&r](QByteArray &b) {
        for (int i = 0; i < 4096; ++i)
            b += "0123456789abcdef"[r.next(16)];
    };
    auto letter = [](QByteArray &b) { b += QByteArray(4096, 'a'); };
    auto words = [&r](QByteArray &b) {
        b += LatinWords[r.next(14)];
        b += ' ';
    };
    for (const qint64 size : {1 * MB, 10 * MB}) {
        // Taken from the unscaled size, so the names stay the same with --small.
        const QByteArray tag = QByteArray::number(size / MB) + "MB";
        writeFile(file(("line-hex-" + tag + ".txt").constData()), size / scale, hex);
        writeFile(file(("line-a-" + tag + ".txt").constData()), size / scale, letter);
        writeFile(file(("line-words-" + tag + ".txt").constData()), size / scale, words);
    }
    writeFile(file("line-a-5MiB.txt"), 5 * 1024 * 1024 / scale, letter);
    // 100 MB in lines of 100 KB of words.
    {
        // Bytes since the last line end, kept across calls. A line ends after the word that
        // reaches 100,000; the longest word with its blank is 12 bytes, so lines hold 100,000 to
        // 100,011 bytes before CR LF. With --small there are fewer lines, not shorter ones.
        qint64 inLine = 0;
        writeFile(file("lines-100KB-100MB.txt"), 100 * MB / scale, [&](QByteArray &b) {
            const char *w = LatinWords[r.next(14)];
            b += w;
            b += ' ';
            inLine += qint64(qstrlen(w)) + 1;
            if (inLine >= 100000) {
                b += "\r\n";
                inLine = 0;
            }
        });
    }
    richText(file("rich-10MB.rtf"), 10 * MB / scale);
    return 0;
}
