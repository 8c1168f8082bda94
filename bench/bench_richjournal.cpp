// Typing into a large rich text with the journal of unsaved edits on: the
// longest stall of the window's thread. Run by hand:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_richjournal [MB] [unwritable|nojournal] [short] [Ns]
//
// A rich text of about MB megabytes of RTF (default 10) is generated: plain,
// bold and coloured words in paragraphs, as bench_rtf's. The whole editor
// reads it; then a key is typed in the middle every 100 ms (a fast typist)
// for N seconds (default 12: four rounds of the journal's rich-text
// snapshot). A timer that asks to run every 5 ms measures the gaps between
// its runs: the longest gap is the longest time the window could not answer.
// `unwritable`: the journal's folder cannot be made, so no journal can be
// written; `nojournal`: no journal is kept (what typing costs without it);
// `short`: paragraphs of one to three words, about eight times as many.
//
// Before typing, the parts of one snapshot are timed alone: writing the
// whole document as RTF, and making the journal's first record of it.

#include "BenchSupport.h"
#include "app/Environment.h"
#include "app/StatusBar.h"
#include "core/Prompts.h"
#include "document/journal/EditJournal.h"
#include "document/rtf/Rtf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

class SilentPrompts : public Prompts {
public:
    void showError(const QString &text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    void showWarning(const QString &text) override { std::fprintf(stderr, "warning: %s\n", qPrintable(text)); }
    Answer confirm(const QString &) override { return Answer::No; }
    bool askYesNo(const QString &) override { return false; }
    std::optional<QString> openFileName() override { return std::nullopt; }
    std::optional<QString> saveFileName() override { return std::nullopt; }
    bool runPrintDialog(QPrinter &) override { return false; }
};

QByteArray richText(qint64 bytes, bool shortParagraphs)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    unsigned seed = 2026;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    QTextCharFormat plain, bold, red;
    bold.setFontWeight(QFont::Bold);
    red.setForeground(QColor(200, 0, 0));
    const QTextCharFormat *formats[] = {&plain, &plain, &bold, &red};
    const int words = int(std::size(bench::Words));
    qint64 estimate = 0;
    while (estimate < bytes) {
        const int n = shortParagraphs ? 1 + int(next(3)) : 5 + int(next(30));
        for (int i = 0; i < n; ++i) {
            const QString word = QString::fromUtf8(bench::Words[next(words)]);
            c.insertText(word + QLatin1Char(' '), *formats[next(4)]);
            estimate += word.size() * 3 + 4;
        }
        c.insertBlock();
        estimate += 8;
    }
    return Rtf::write(doc);
}

double ms(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qint64 megabytes = 10;
    bool unwritable = false;
    bool noJournal = false;
    bool shortParagraphs = false;
    int seconds = 12;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "unwritable")
            unwritable = true;
        else if (a == "nojournal")
            noJournal = true;
        else if (a == "short")
            shortParagraphs = true;
        else if (a.endsWith('s'))
            seconds = a.chopped(1).toInt();
        else
            megabytes = a.toLongLong();
    }
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("rich.rtf"));
    {
        QFile f(name);
        f.open(QIODevice::WriteOnly);
        f.write(richText(megabytes * 1024 * 1024, shortParagraphs));
    }
    std::printf("file: %lld bytes of RTF%s\n", QFileInfo(name).size(),
                noJournal ? ", no journal" : unwritable ? ", the journal cannot be written" : "");

    SilentPrompts prompts;
    Environment env;
    env.settingsFolder = dir.path();
    env.arguments = {QStringLiteral("quendal")};
    env.prompts = &prompts;
    if (noJournal) {
    } else if (unwritable) {
        // A folder that cannot be made: its parent is a file.
        QFile blocker(dir.filePath(QStringLiteral("state")));
        blocker.open(QIODevice::WriteOnly);
        env.journalFolder = dir.filePath(QStringLiteral("state/Quendal"));
    } else {
        env.journalFolder = dir.filePath(QStringLiteral("state"));
    }

    TForm1 form(env);
    using Seam = TForm1::TestAccess;
    form.resize(900, 700);
    form.show();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    form.PerformFileOpen(name);
    QApplication::processEvents();
    RichEdit *edit = Seam::Memo1(form);
    std::printf("  load %.0f ms: %lld characters, %d paragraphs\n", ms(t), edit->model().length(),
                edit->model().isRich() ? edit->model().textDocument().blockCount() : -1);
    if (!edit->model().isRich()) {
        std::printf("not read as rich text\n");
        return 1;
    }

    // What one snapshot costs when it is made whole, at once.
    t.restart();
    const QByteArray rtf = Rtf::write(edit->model().textDocument());
    std::printf("  the whole document as RTF: %.0f ms, %lld bytes\n", ms(t), qint64(rtf.size()));
    EditJournal::Start start;
    start.kind = EditJournal::Kind::RichSnapshot;
    start.base = rtf;
    t.restart();
    const QByteArray record = EditJournal::encodeStart(start);
    std::printf("  its first record: %.0f ms\n", ms(t));

    // Typing in the middle of the text, a key every 100 ms; the gaps of a
    // 5 ms timer are the times the window could not answer.
    edit->setCaret(edit->model().length() / 2, edit->model().length() / 2);
    QElapsedTimer sinceTick;
    std::vector<double> gaps;
    QTimer ticker;
    QElapsedTimer run;
    ticker.setInterval(5);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        gaps.push_back(ms(sinceTick));
        sinceTick.restart();
    });
    std::vector<double> keys;
    QTimer typist;
    typist.setInterval(100);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        QElapsedTimer k;
        k.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(edit->view(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(edit->view(), &release);
        keys.push_back(ms(k));
    });
    QApplication::processEvents();
    sinceTick.start();
    ticker.start();
    typist.start();
    run.start();
    while (run.elapsed() < seconds * 1000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    typist.stop();
    ticker.stop();

    // Then one key and nothing else for 5 s: the journal's own share of the
    // window's time, with no typing around it (a snapshot follows the key
    // after 3 s).
    std::vector<double> idleGaps;
    {
        QObject::disconnect(&ticker, nullptr, nullptr, nullptr);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            idleGaps.push_back(ms(sinceTick));
            sinceTick.restart();
        });
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
        QApplication::sendEvent(edit->view(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
        QApplication::sendEvent(edit->view(), &release);
        QApplication::processEvents();
        sinceTick.restart();
        ticker.start();
        run.restart();
        while (run.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ticker.stop();
        std::sort(idleGaps.begin(), idleGaps.end());
    }

    std::sort(gaps.begin(), gaps.end());
    std::sort(keys.begin(), keys.end());
    std::printf("  %zu keys in %d s: key median %.2f ms, max %.2f ms\n", keys.size(), seconds, keys[keys.size() / 2],
                keys.back());
    std::printf("  window thread's gaps (5 ms timer): median %.1f ms, p99 %.1f ms, longest %.1f ms\n",
                gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100], gaps.back());
    std::printf("  one key, then 5 s without typing: gaps median %.1f ms, longest %.1f ms\n",
                idleGaps[idleGaps.size() / 2], idleGaps.back());
    const QStringList journals = QDir(env.journalFolder).entryList({QStringLiteral("*.qjournal")}, QDir::Files);
    std::printf("  journal: %lld bytes\n",
                journals.isEmpty() ? -1LL : QFileInfo(QDir(env.journalFolder).filePath(journals.first())).size());
    std::printf("  peak memory %ld MB\n", bench::peakMegabytes());
    return 0;
}
