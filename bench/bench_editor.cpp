// Times the editor on a large plain-text file: start-up, load, the caret
// panel at the end, typing at the end, and save. Run by hand:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_editor [megabytes] [mixed] [journal]
//
// With `journal` the window keeps the journal of unsaved edits (in the
// temporary folder): the first key makes it, later keys append to it, and
// a second round of keys is typed after it was written in the background.
//
// Prints one line per step with milliseconds and the peak resident memory.

#include "BenchSupport.h"
#include "app/MainFormTestAccess.h"
#include "core/Prompts.h"
#include "app/StatusBar.h"
#include "editing/RichEdit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextDocument>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <cstdlib>
#include <vector>

namespace {

class SilentPrompts : public Prompts {
public:
    QString saveAs;
    void showError(const QString &text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    void showWarning(const QString &text) override { std::fprintf(stderr, "warning: %s\n", qPrintable(text)); }
    Answer confirm(const QString &) override { return Answer::No; }
    bool askYesNo(const QString &) override { return true; }
    std::optional<QString> openFileName() override { return std::nullopt; }
    std::optional<QString> saveFileName() override { return saveAs; }
    bool runPrintDialog(QPrinter &) override { return false; }
    bool runPrinterSetupDialog(QPrinter &) override { return false; }
    bool runPageSetupDialog(QPrinter &) override { return false; }
    void showMessage(const QString &text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
};

using bench::peakMegabytes;

// The processor time this thread used so far, in milliseconds: what a key
// costs the window's thread, apart from the other programs on the machine.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void report(const char *step, double ms)
{
    std::printf("%-34s %10.1f ms   peak %5ld MB\n", step, ms, peakMegabytes());
    std::fflush(stdout);
}

// Lines of mixed Latin and Cyrillic text of varied length, CR LF; with
// mixedBreaks, every seventh line ends in a lone LF instead.
QByteArray makeText(qint64 bytes, bool mixedBreaks)
{
    QByteArray out;
    out.reserve(bytes + 256);
    unsigned seed = 12345;
    qint64 lines = 0;
    while (out.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        const int n = 3 + int((seed >> 16) % 25);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            out += bench::Words[(seed >> 16) % std::size(bench::Words)];
            out += ' ';
        }
        ++lines;
        out += mixedBreaks && lines % 7 == 0 ? "\n" : "\r\n";
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    bool mixedBreaks = false;
    bool journal = false;
    for (int i = 2; i < argc; ++i) {
        mixedBreaks = mixedBreaks || QByteArray(argv[i]) == "mixed";
        journal = journal || QByteArray(argv[i]) == "journal";
    }
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("big.txt"));
    {
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(makeText(megabytes * 1024 * 1024, mixedBreaks));
    }
    // On the disk before anything is timed, so that its writing does not
    // slow the save down.
    ::sync();
    std::printf("file: %lld MB, word wrap on%s%s\n", megabytes, mixedBreaks ? ", mixed line breaks" : "",
                journal ? ", journal of edits on" : "");

    SilentPrompts prompts;
    Environment env;
    env.settingsFolder = dir.path();
    env.arguments = {QStringLiteral("quendal")};
    env.prompts = &prompts;
    if (journal)
        env.journalFolder = dir.filePath(QStringLiteral("state"));

    QElapsedTimer t;
    t.start();
    TForm1 form(env);
    using Seam = TForm1::TestAccess;
    form.show();
    QApplication::processEvents();
    report("start-up (window shown)", t.nsecsElapsed() / 1e6);

    // The first paint of the text area after the load starts.
    struct FirstPaint : QObject {
        QElapsedTimer *clock = nullptr;
        double ms = -1;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && ms < 0)
                ms = clock->nsecsElapsed() / 1e6;
            return false;
        }
    } firstPaint;
    firstPaint.clock = &t;
    qobject_cast<QAbstractScrollArea *>(Seam::Memo1(form)->view())->viewport()->installEventFilter(&firstPaint);

    t.restart();
    form.PerformFileOpen(name);
    QApplication::processEvents();
    report("load (until editable)", t.nsecsElapsed() / 1e6);
    report("  first screen painted", firstPaint.ms);

    const qint64 end = Seam::Memo1(form)->model().length();
    t.restart();
    Seam::Memo1(form)->setCaret(end, end);
    report("caret to the end (move returns)", t.nsecsElapsed() / 1e6);
    while (Seam::StatusBar1(form)->panelText(StatusBar::CaretPanel).isEmpty())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    report("caret panel complete", t.nsecsElapsed() / 1e6);
    std::printf("  caret panel: %s\n", qPrintable(Seam::StatusBar1(form)->panelText(StatusBar::CaretPanel)));

    // The first key alone (it makes the journal when there is one, and is
    // the first edit of the loaded text), then the second, each pressed,
    // released and painted: their time and the window thread's processor
    // time.
    for (const char *which : {"first", "second"}) {
        const double cpu = threadCpuMs();
        t.restart();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(Seam::Memo1(form)->view(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(Seam::Memo1(form)->view(), &release);
        Seam::Memo1(form)->view()->repaint();
        const double wall = t.nsecsElapsed() / 1e6;
        std::printf("%-34s %10.2f ms   thread cpu %7.2f ms\n",
                    qPrintable(QStringLiteral("%1 key at the end").arg(QLatin1String(which))), wall,
                    threadCpuMs() - cpu);
    }

    double worstKey = 0;
    double firstKey = 0;
    const double medianKey = bench::typeKeys(form, &worstKey, &firstKey);
    report("typed key at the end (median)", medianKey);
    report("typed key at the end (max)", worstKey);
    report("typed key at the end (first)", firstKey);
    if (journal) {
        // The journal is written about a second after the keys: type again
        // once it was, and then again while it is written.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 1500)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        const double again = bench::typeKeys(form, &worstKey);
        report("typed key, journal written (median)", again);
        report("typed key, journal written (max)", worstKey);
        std::vector<double> rounds;
        for (int round = 0; round < 3; ++round) {
            wait.restart();
            while (wait.elapsed() < 1100)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            double worst = 0;
            bench::typeKeys(form, &worst);
            rounds.push_back(worst);
        }
        report("typed key across flushes (max)", *std::max_element(rounds.begin(), rounds.end()));
        const QStringList journals = QDir(env.journalFolder).entryList({QStringLiteral("*.qjournal")}, QDir::Files);
        std::printf("  journal: %lld bytes\n",
                    journals.isEmpty() ? -1LL : QFileInfo(QDir(env.journalFolder).filePath(journals.first())).size());
    }

    prompts.saveAs = dir.filePath(QStringLiteral("saved.txt"));
    t.restart();
    form.saveas1Click();
    const double saveMs = t.nsecsElapsed() / 1e6;
    // The floor: the same bytes copied by cp, then synced.
    ::sync();
    t.restart();
    const QString copy = QStringLiteral("cp '%1' '%2' && sync").arg(name, dir.filePath(QStringLiteral("floor.txt")));
    if (std::system(copy.toLocal8Bit().constData()) != 0)
        std::printf("cp failed\n");
    const double floorMs = t.nsecsElapsed() / 1e6;
    report("save", saveMs);
    report("  floor: cp, then sync", floorMs);
    std::printf("  save / floor: %.2f\n", saveMs / floorMs);
    return 0;
}
