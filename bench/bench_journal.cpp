// The journal of unsaved edits on a large plain document: what it adds to a
// typed key, made at the first key and appended to at every other, and what
// its writing costs the thread that edits. Run by hand:
//
//   build/bench/bench_journal [megabytes...]     (default: 100 1024)
//
// For each size, a generated file is read into a document; then keys are
// typed through the document (no window: the view's share of a key is
// measured by bench_editor) without and with the journal. Prints the
// median, the 95th percentile and the worst key, the first key with the
// journal (which makes the file), what handing a second's keys to the
// background writer costs, and how long their write and sync take there.

#include "BenchSupport.h"
#include "document/model/Document.h"
#include "document/model/DocumentFile.h"
#include "document/model/DocumentJournal.h"
#include "document/journal/EditJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <time.h>

namespace {

void writeText(const QString &name, qint64 bytes)
{
    static const char *words[] = {"lorem",      "ipsum", "dolor",
                                  "sit",        "amet",  "\xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82",
                                  "2026-12-15", "ERROR", "id=42"};
    QFile f(name);
    f.open(QIODevice::WriteOnly);
    QByteArray block;
    unsigned seed = 12345;
    qint64 written = 0;
    while (written < bytes) {
        block.clear();
        while (block.size() < (1 << 20)) {
            seed = seed * 1103515245u + 12345u;
            const int n = 3 + int((seed >> 16) % 25);
            for (int i = 0; i < n; ++i) {
                seed = seed * 1103515245u + 12345u;
                block += words[(seed >> 16) % 9];
                block += ' ';
            }
            block += "\r\n";
        }
        f.write(block);
        written += block.size();
    }
}

struct Figures {
    double median = 0, p95 = 0, worst = 0;
};

Figures figures(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 95 / 100], v.back()};
}

// The processor time this thread used so far, in milliseconds.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One key at the end: its time and the thread's processor time.
void timeOneKey(Document &doc, const char *what)
{
    const double cpu = threadCpuMs();
    QElapsedTimer t;
    t.start();
    doc.replace(doc.length(), 0, QStringLiteral("x"));
    const double wall = t.nsecsElapsed() / 1e6;
    std::printf("  %-38s %8.4f ms  (thread cpu %8.4f ms)\n", what, wall, threadCpuMs() - cpu);
    std::fflush(stdout);
}

void print(const char *what, const Figures &f)
{
    std::printf("  %-38s median %8.4f ms  p95 %8.4f ms  max %8.4f ms   peak %5ld MB\n", what, f.median, f.p95, f.worst,
                bench::peakMegabytes());
    std::fflush(stdout);
}

// Types `keys` characters at the end, one replace each; the event loop runs
// between keys as it would between key presses, so the journal's timer
// fires. Returns each key's time.
std::vector<double> typeAtEnd(Document &doc, int keys, int pauseEveryMs)
{
    std::vector<double> times;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < keys; ++i) {
        QElapsedTimer k;
        k.start();
        doc.replace(doc.length(), 0, QStringLiteral("x"));
        times.push_back(k.nsecsElapsed() / 1e6);
        // About 30 keys a second: the events in between run, the journal's
        // writes among them.
        if (clock.elapsed() >= pauseEveryMs || i % 8 == 0) {
            QCoreApplication::processEvents();
            clock.restart();
        }
        if (i % 16 == 15) {
            QElapsedTimer idle;
            idle.start();
            while (idle.elapsed() < 30)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<qint64> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(QByteArray(argv[i]).toLongLong());
    if (sizes.empty())
        sizes = {100, 1024};

    for (const qint64 megabytes : sizes) {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("big.txt"));
        writeText(name, megabytes * 1024 * 1024);
        std::printf("file: %lld MB\n", megabytes);

        Document doc;
        QElapsedTimer t;
        t.start();
        DocumentFile::load(doc, name);
        doc.setFileName(name);
        std::printf("  load %.0f ms, %lld characters\n", t.nsecsElapsed() / 1e6, doc.length());

        // The loaded text's first edit splits a piece of the file's bytes.
        timeOneKey(doc, "first key without the journal");
        timeOneKey(doc, "second key without the journal");
        print("key without the journal", figures(typeAtEnd(doc, 400, 30)));

        const QString folder = dir.filePath(QStringLiteral("state/Quendal"));
        DocumentJournal journal(doc, folder);
        doc.markSettled();
        timeOneKey(doc, "first key (the journal made)");
        timeOneKey(doc, "second key (appended to it)");
        // The same again after each of 30 settles (the journal removed, the
        // next key making a new one): the thread's processor time.
        {
            std::vector<double> firsts, seconds;
            for (int round = 0; round < 30; ++round) {
                journal.flushNow();
                doc.markSettled();
                for (std::vector<double> *times : {&firsts, &seconds}) {
                    const double cpu = threadCpuMs();
                    doc.replace(doc.length(), 0, QStringLiteral("x"));
                    times->push_back(threadCpuMs() - cpu);
                }
            }
            print("first key after a settle (thread cpu)", figures(firsts));
            print("second key after a settle (thread cpu)", figures(seconds));
        }
        print("key with the journal", figures(typeAtEnd(doc, 2000, 30)));

        // What the thread that edits pays once a second: a second's keys
        // handed to the writer.
        {
            QString reason;
            std::unique_ptr<EditJournal::File> file = EditJournal::File::create(
                dir.filePath(QStringLiteral("state/Quendal")), EditJournal::encodeStart(EditJournal::Start()), &reason);
            std::vector<double> handOffs;
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 30; ++i)
                    file->append(EditJournal::encodeEdit(doc.length() + i, 0, QStringLiteral("x")));
                QElapsedTimer h;
                h.start();
                file->flush();
                handOffs.push_back(h.nsecsElapsed() / 1e6);
                file->flush(true);
            }
            print("a second's keys handed to the writer", figures(handOffs));
            file->remove();
        }

        // A second's typing written and synced, as the writer does it.
        for (int i = 0; i < 30; ++i)
            doc.replace(doc.length(), 0, QStringLiteral("y"));
        t.restart();
        journal.flushNow();
        std::printf("  %-38s %8.4f ms (background)\n", "write and sync of 30 keys", t.nsecsElapsed() / 1e6);
        std::printf("  journal: %lld bytes\n", QFileInfo(journal.path()).size());
    }
    return 0;
}
