// Times find and replace on large plain-text documents, each figure next to
// its floor measured in the same run (QString::indexOf over the same text):
//
//   - Replace All of 100,000 matches in a 10 MB document;
//   - typing a key after that Replace All;
//   - Find Next from the start of a 100 MB document to its only match at
//     the end;
//   - Find with Match whole word against plain Find, down and up, on a
//     2 MB Russian text and on the large document: a short search text
//     found inside words all through the text and as a word of its own
//     only at the far end, beside plain Find of a text as long found only
//     there (the scan alone) and beside the buffer going through the same
//     occurrences without the whole-word test.
//
// Run by hand:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_search [megabytes for Find Next]

#include "BenchSupport.h"
#include "app/MainForm.h"
#include "app/MainFormTestAccess.h"
#include "app/StatusBar.h"
#include "core/Prompts.h"
#include "editing/FindReplace.h"
#include "editing/RichEdit.h"
#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

using bench::typeKeys;

using Seam = TForm1::TestAccess;

class SilentPrompts : public Prompts {
public:
    int warnings = 0;
    void showError(const QString &text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    void showWarning(const QString &) override { ++warnings; }
    Answer confirm(const QString &) override { return Answer::No; }
    bool askYesNo(const QString &) override { return true; }
    std::optional<QString> openFileName() override { return std::nullopt; }
    std::optional<QString> saveFileName() override { return std::nullopt; }
    bool runPrintDialog(QPrinter &) override { return false; }
};

using bench::peakMegabytes;

void report(const char *step, double ms, double floorMs = -1)
{
    if (floorMs >= 0)
        std::printf("%-40s %9.1f ms   floor %8.1f ms   peak %5ld MB\n", step, ms, floorMs, peakMegabytes());
    else
        std::printf("%-40s %9.1f ms                        peak %5ld MB\n", step, ms, peakMegabytes());
    std::fflush(stdout);
}

// Lines of Latin and Cyrillic words of varied length, LF. Every line holds
// `marker` once when it is given; the words never contain it.
QByteArray makeText(qint64 bytes, const QByteArray &marker, int lines = -1)
{
    QByteArray out;
    out.reserve(bytes + 256);
    unsigned seed = 12345;
    int line = 0;
    while (lines >= 0 ? line < lines : out.size() < bytes) {
        const qsizetype lineStart = out.size();
        seed = seed * 1103515245u + 12345u;
        const int n = 3 + int((seed >> 16) % 10);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            out += bench::Words[(seed >> 16) % std::size(bench::Words)];
            out += ' ';
            if (!marker.isEmpty() && i == n / 2)
                out += marker + ' ';
        }
        // Lines of about bytes / lines bytes.
        if (lines > 0)
            while (out.size() - lineStart < bytes / lines - 1)
                out += '.';
        out += '\n';
        ++line;
    }
    return out;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// The floor of a search: QString::indexOf over the document's whole text.
double indexOfMs(const QString &text, const QString &needle, Qt::CaseSensitivity cs, int *count)
{
    QElapsedTimer t;
    t.start();
    int n = 0;
    for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0; at = text.indexOf(needle, at + needle.size(), cs))
        ++n;
    *count = n;
    return t.nsecsElapsed() / 1e6;
}

// Russian lines, LF, about `bytes` long: words of which about one in four
// holds "при" inside it, never as a word of its own.
QByteArray makeRussianText(qint64 bytes)
{
    static const char *const words[] = {"прибор", "приказ",  "природа", "опричник", "вприпрыжку", "дом",
                                        "река",   "город",   "солнце",  "ветер",    "книга",      "окно",
                                        "время",  "дорога",  "ночь",    "сегодня",  "примерно",   "работа",
                                        "человек", "вопрос", "жизнь",   "мир",      "слово",      "дело"};
    QByteArray out;
    out.reserve(bytes + 256);
    unsigned seed = 777;
    while (out.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        const int n = 6 + int((seed >> 16) % 9);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            out += words[(seed >> 16) % std::size(words)];
            out += i + 1 < n ? " " : ",\n";
        }
    }
    return out;
}

// Whole word against plain Find in the open document. The text holds
// `inWords` inside words throughout and alone only in its first and last
// lines, beside `plainOnly`, a text as long found nowhere else. Down from
// the end of the first line and up from the start of the last one, each
// search has the whole text between to look through. Each search is timed
// three times and the best kept: the machine is shared.
void wholeWordRows(TForm1 &form, FindReplace &search, const QString &inWords, const QString &plainOnly,
                   qint64 firstLineEnd, qint64 lastLineStart)
{
    RichEdit &edit = *Seam::Memo1(form);
    SearchDialog &d = *search.findDialog();
    for (const bool down : {true, false}) {
        auto step = [&](const QString &needle, bool wholeWord) {
            TextSearch::Options o;
            o.down = down;
            o.wholeWord = wholeWord;
            d.setOptions(o);
            d.setFindText(needle);
            const qint64 from = down ? firstLineEnd : lastLineStart;
            // The best of three: the machine is shared.
            double ms = 1e9;
            for (int round = 0; round < 3; ++round) {
                edit.setCaret(from, from);
                QElapsedTimer t;
                t.start();
                search.searchStep(d, false, false);
                ms = qMin(ms, t.nsecsElapsed() / 1e6);
            }
            std::printf("    \"%s\"%s %s: found at %lld\n", qPrintable(needle), wholeWord ? " whole word" : "",
                        down ? "down" : "up", qint64(edit.selStart()));
            return ms;
        };
        const double plain = step(plainOnly, false);
        const double wholeAlone = step(plainOnly, true);
        const double whole = step(inWords, true);
        // The same occurrences gone through by the buffer without the test.
        int count = 0;
        QElapsedTimer t;
        t.start();
        const TextBuffer &buffer = *edit.model().buffer();
        auto none = [&](qint64) {
            ++count;
            return false;
        };
        if (down)
            buffer.find(firstLineEnd, inWords, Qt::CaseInsensitive, none);
        else
            buffer.findBackward(lastLineStart, inWords, Qt::CaseInsensitive, none);
        const double every = t.nsecsElapsed() / 1e6;
        // The same, each occurrence's surroundings read from the text, as
        // the whole-word test did before the search handed them over.
        auto reading = [&](qint64 at) {
            const QString around = buffer.text(qMax<qint64>(0, at - 1), inWords.size() + 2);
            return around.isEmpty() && at < 0;
        };
        t.restart();
        if (down)
            buffer.find(firstLineEnd, inWords, Qt::CaseInsensitive, reading);
        else
            buffer.findBackward(lastLineStart, inWords, Qt::CaseInsensitive, reading);
        const double readingMs = t.nsecsElapsed() / 1e6;
        // The buffer's own search with the whole-word test, without the
        // search step around it.
        auto alone = [](QChar before, QChar after) {
            return !TextSearch::isWordCharacter(before) && !TextSearch::isWordCharacter(after);
        };
        auto wordAlone = [&](const TextOccurrence &o) { return alone(o.before, o.after); };
        t.restart();
        if (down)
            buffer.find(firstLineEnd, inWords, Qt::CaseInsensitive, wordAlone, -1, alone);
        else
            buffer.findBackward(lastLineStart, inWords, Qt::CaseInsensitive, wordAlone, alone);
        const double bufferWhole = t.nsecsElapsed() / 1e6;
        std::printf("  %s: %d occurrences inside words\n", down ? "down" : "up", count);
        report(down ? "  before: every occurrence's surroundings read, down"
                    : "  before: every occurrence's surroundings read, up",
               readingMs);
        report(down ? "  plain Find down, the scan alone" : "  plain Find up, the scan alone", plain);
        report(down ? "  whole word down, the scan alone" : "  whole word up, the scan alone", wholeAlone);
        report(down ? "  buffer down through every occurrence" : "  buffer up through every occurrence", every);
        report(down ? "  buffer down, whole word" : "  buffer up, whole word", bufferWhole);
        report(down ? "whole word down through them all" : "whole word up through them all", whole, plain);
        std::printf("    whole word / plain Find: %.2f; / every occurrence untested: %.2f\n", whole / plain,
                    whole / every);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const qint64 bigMegabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    QTemporaryDir dir;

    SilentPrompts prompts;
    Environment env;
    env.settingsFolder = dir.path();
    env.arguments = {QStringLiteral("quendal")};
    env.prompts = &prompts;
    TForm1 form(env);
    form.show();
    QApplication::processEvents();
    FindReplace &search = Seam::Memo1(form)->findReplace();

    // --- Replace All of 100,000 matches in 10 MB -----------------------------
    {
        const QString file = writeFile(dir, QStringLiteral("ten.txt"), makeText(10 * 1024 * 1024, "needle", 100000));
        form.PerformFileOpen(file);
        QApplication::processEvents();
        const QString text = Seam::Memo1(form)->text();
        std::printf("document: %.1f MB, %lld characters, word wrap on\n", QFileInfo(file).size() / 1048576.0,
                    qint64(text.size()));

        int count = 0;
        const double floorFind = indexOfMs(text, QStringLiteral("needle"), Qt::CaseInsensitive, &count);
        QElapsedTimer t;
        t.start();
        QString copy = text;
        copy.replace(QStringLiteral("needle"), QStringLiteral("pin"), Qt::CaseInsensitive);
        const double floorReplace = t.nsecsElapsed() / 1e6;

        // What Qt's document alone needs for the same replacements, each its
        // own undo step, with no layout and no view.
        double floorDocument = 0;
        double floorOneStep = 0;
        {
            QTextDocument bare;
            bare.setUndoRedoEnabled(false);
            QTextCursor(&bare).insertText(text);
            bare.setUndoRedoEnabled(true);
            const std::vector<TextSearch::Match> matches = TextSearch::replaceAllMatches(
                bare.toRawText(), QStringLiteral("needle"), QStringLiteral("pin"), 0, TextSearch::Options());
            t.restart();
            QTextCursor c(&bare);
            int delta = 0;
            for (const TextSearch::Match &m : matches) {
                c.setPosition(m.start + delta);
                c.setPosition(m.start + delta + m.length, QTextCursor::KeepAnchor);
                c.beginEditBlock();
                c.insertText(QStringLiteral("pin"));
                c.endEditBlock();
                delta += 3 - m.length;
            }
            floorDocument = t.nsecsElapsed() / 1e6;
            bare.undo();
            bare.clearUndoRedoStacks();
            bare.setUndoRedoEnabled(false);
            bare.setPlainText(text);
            bare.setUndoRedoEnabled(true);
            t.restart();
            c = QTextCursor(&bare);
            c.beginEditBlock();
            delta = 0;
            for (const TextSearch::Match &m : matches) {
                c.setPosition(m.start + delta);
                c.setPosition(m.start + delta + m.length, QTextCursor::KeepAnchor);
                c.insertText(QStringLiteral("pin"));
                delta += 3 - m.length;
            }
            c.endEditBlock();
            floorOneStep = t.nsecsElapsed() / 1e6;
        }

        search.openReplace(QStringLiteral("needle"), QStringLiteral("pin"));
        search.replaceDialog()->hide();
        Seam::Memo1(form)->setCaret(0, 0);
        t.restart();
        search.replaceAll(*search.replaceDialog());
        Seam::Memo1(form)->view()->repaint();
        const double ms = t.nsecsElapsed() / 1e6;
        const int left = int(Seam::Memo1(form)->text().count(QStringLiteral("needle")));
        std::printf("  %d matches; %d left after Replace All; undo available %d\n", count, left,
                    int(Seam::Memo1(form)->model().canUndo()));
        report("Replace All, 100,000 matches", ms, floorFind + floorReplace);
        report("  floor: indexOf over the text", floorFind);
        report("  floor: QString::replace on the text", floorReplace);
        report("  QTextDocument alone, one undo step each", floorDocument);
        report("  QTextDocument alone, all in one undo step", floorOneStep);

        // As in the running program, the line counts that the caret panel
        // needs are completed in idle time before the next key.
        t.restart();
        while (Seam::StatusBar1(form)->panelText(StatusBar::CaretPanel).isEmpty())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        report("caret panel complete after Replace All", t.nsecsElapsed() / 1e6);
        double worst = 0, first = 0;
        const double median = typeKeys(form, &worst, &first);
        report("typed key after Replace All (first)", first);
        report("typed key after Replace All (median)", median);
        report("typed key after Replace All (max)", worst);
        Seam::Memo1(form)->setCaret(0, 0);
        const double medianStart = typeKeys(form, &worst);
        report("typed key at the start (median)", medianStart);
        report("typed key at the start (max)", worst);
        Seam::Memo1(form)->setModified(false);
    }

    // --- Find Next across the whole of a large document ------------------------
    {
        QByteArray bytes = makeText(bigMegabytes * 1024 * 1024, QByteArray());
        bytes += "the only zebra42 here, and the only \xD0\xB7\xD0\xB5\xD0\xB1\xD1\x80\xD0\xB0"
                 "42\n";
        const QString file = writeFile(dir, QStringLiteral("big.txt"), bytes);
        bytes.clear();
        bytes.squeeze();
        QElapsedTimer t;
        t.start();
        form.PerformFileOpen(file);
        QApplication::processEvents();
        report("load of the large document", t.nsecsElapsed() / 1e6);
        const QString needle = QStringLiteral("ZEBRA42");
        const QString cyrillic = QStringLiteral("ЗЕБРА42");
        double floorCi = 0, floorCs = 0, floorCyrillic = 0;
        {
            QElapsedTimer raw;
            raw.start();
            const QString text = Seam::Memo1(form)->model().text(0, Seam::Memo1(form)->model().length());
            report("  the document's text (toRawText)", raw.nsecsElapsed() / 1e6);
            std::printf("document: %lld MB, %lld characters\n", qint64(bigMegabytes), qint64(text.size()));
            int n = 0;
            floorCi = indexOfMs(text, needle, Qt::CaseInsensitive, &n);
            floorCs = indexOfMs(text, QStringLiteral("zebra42"), Qt::CaseSensitive, &n);
            floorCyrillic = indexOfMs(text, cyrillic, Qt::CaseInsensitive, &n);
        }

        {
            // What moving the selection to the end costs without any search:
            // the view scrolls there and the caret panel counts the lines.
            const qint64 end = Seam::Memo1(form)->model().length();
            Seam::Memo1(form)->setCaret(0, 0);
            Seam::Memo1(form)->view()->repaint();
            t.restart();
            Seam::Memo1(form)->setCaret(end, end - 7);
            Seam::Memo1(form)->view()->repaint();
            report("  selecting the end without a search", t.nsecsElapsed() / 1e6);
        }
        search.openFind(needle);
        search.findDialog()->hide();
        for (int round = 0; round < 3; ++round) {
            const bool matchCase = round == 1;
            SearchDialog &d = *search.findDialog();
            TextSearch::Options o;
            o.matchCase = matchCase;
            d.setOptions(o);
            d.setFindText(round == 2 ? cyrillic : matchCase ? QStringLiteral("zebra42") : needle);
            Seam::Memo1(form)->setCaret(0, 0);
            t.restart();
            const bool found = search.searchStep(d, false, true);
            const double stepMs = t.nsecsElapsed() / 1e6;
            Seam::Memo1(form)->view()->repaint();
            const double ms = t.nsecsElapsed() / 1e6;
            report("  search step alone", stepMs);
            std::printf("  found: %s at %lld\n", found ? "yes" : "no", qint64(Seam::Memo1(form)->selStart()));
            const char *what[] = {"Find Next to the end, any case", "Find Next to the end, match case",
                                  "Find Next to the end, Cyrillic, any case"};
            report(what[round], ms, round == 2 ? floorCyrillic : matchCase ? floorCs : floorCi);
        }
        // Nothing below the match: the search reads to the end and reports.
        t.restart();
        search.findNext();
        report("Find Next that finds nothing after it", t.nsecsElapsed() / 1e6);
        // Upward from the end over the whole text, to nothing: read, not held.
        {
            SearchDialog &d = *search.findDialog();
            TextSearch::Options o;
            o.down = false;
            d.setOptions(o);
            d.setFindText(QStringLiteral("absent needle"));
            {
                const qint64 end = Seam::Memo1(form)->model().length();
                Seam::Memo1(form)->setCaret(end, end);
            }
            t.restart();
            search.searchStep(d, false, false);
            report("Find upward through the whole text, no match", t.nsecsElapsed() / 1e6);
        }
        Seam::Memo1(form)->setModified(false);
    }

    // --- Whole word against plain Find ------------------------------------------
    {
        // The same Russian text in each encoding the editor reads.
        const QString text = QStringLiteral("юэя при\n") + QString::fromUtf8(makeRussianText(2 * 1000 * 1000))
            + QStringLiteral("при юэя\n");
        struct Form {
            const char *name;
            PlainText::Encoding encoding;
            bool bom;
            PlainText::LineBreak lineBreak;
        };
        const Form forms[] = {{"UTF-8, LF", PlainText::Encoding::Utf8, false, PlainText::LineBreak::Lf},
                              {"UTF-8, CR LF", PlainText::Encoding::Utf8, false, PlainText::LineBreak::CrLf},
                              {"UTF-16 LE, CR LF", PlainText::Encoding::Utf16LE, true, PlainText::LineBreak::CrLf},
                              {"Windows-1251, CR LF", PlainText::Encoding::Windows1251, false,
                               PlainText::LineBreak::CrLf}};
        for (const Form &f : forms) {
            PlainText::Format format;
            format.encoding = f.encoding;
            format.bom = f.bom;
            format.lineBreak = f.lineBreak;
            const QString file = writeFile(dir, QStringLiteral("russian.txt"), *PlainText::encode(text, format));
            form.PerformFileOpen(file);
            QApplication::processEvents();
            const qint64 length = Seam::Memo1(form)->model().length();
            std::printf("Russian text, %s: %.1f MB, %lld characters\n", f.name, QFileInfo(file).size() / 1e6,
                        length);
            wholeWordRows(form, search, QStringLiteral("ПРИ"), QStringLiteral("ЮЭЯ"), 8, length - 8);
            Seam::Memo1(form)->setModified(false);
        }
    }
    {
        const QByteArray first = "qz \xD0\xB6\xD1\x89 or \xD0\xBA\xD1\x81\n"; // "qz жщ or кс"
        QByteArray bytes = first + makeText(bigMegabytes * 1024 * 1024, QByteArray()) + first;
        const QString file = writeFile(dir, QStringLiteral("big-words.txt"), bytes);
        bytes.clear();
        bytes.squeeze();
        form.PerformFileOpen(file);
        QApplication::processEvents();
        const qint64 length = Seam::Memo1(form)->model().length();
        std::printf("large document: %lld characters; \"or\" inside lorem, dolor, ERROR\n", length);
        wholeWordRows(form, search, QStringLiteral("or"), QStringLiteral("qz"), 12, length - 12);
        std::printf("large document: \"кс\" inside текст\n");
        wholeWordRows(form, search, QStringLiteral("кс"), QStringLiteral("жщ"), 12, length - 12);
        Seam::Memo1(form)->setModified(false);
    }
    return 0;
}
