// Times the plain-text view on large texts: the first paint, a typed key at
// the start, in the middle and at the end (each pressed and painted),
// Ctrl+End, Ctrl+Home, Page Down, Ctrl+Right and Ctrl+Left from the middle,
// a click at the end of the vertical scroll bar, and with word wrap how long
// after Ctrl+End the caret panel's place is known (counted in idle time).
// Run by hand:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_plainview [case...]
//
// Cases: lines-100MB, short-3M, line-words-10MB, line-hex-10MB (all by
// default), log-100MB (the first 100 MB of the huge log, when it is there),
// each with word wrap off and on.

#include "document/text/TextBuffer.h"
#include "editing/PlainView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <time.h>
#include <vector>

namespace {

long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

QString makeLines(qint64 chars)
{
    static const char *words[] = {"lorem",  "ipsum",      "dolor", "sit",   "amet",        "текст",
                                  "правка", "2026-12-15", "ERROR", "id=42", "consectetur", "adipiscing"};
    QString out;
    out.reserve(chars + 256);
    quint32 seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    while (out.size() < chars) {
        const int n = 3 + int(next() % 25);
        for (int i = 0; i < n; ++i) {
            if (i)
                out += QLatin1Char(' ');
            out += QString::fromUtf8(words[next() % 12]);
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QString makeShortLines(int count)
{
    QString out;
    out.reserve(qsizetype(count) * 13);
    for (int i = 0; i < count; ++i)
        out += QStringLiteral("line %1\n").arg(i);
    return out;
}

QString makeLine(qint64 chars, bool words)
{
    QString out(chars, Qt::Uninitialized);
    quint32 seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    const char16_t hex[] = u"0123456789abcdef";
    qint64 word = 0;
    for (qint64 i = 0; i < chars; ++i) {
        if (words && word == 0) {
            out[i] = QLatin1Char(' ');
            word = 1 + next() % 12;
            continue;
        }
        out[i] = words ? QChar(u'a' + next() % 26) : QChar(hex[next() % 16]);
        --word;
    }
    return out;
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// This thread's processor time in ms: on a busy machine the wall clock
// counts the other programs too.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
std::vector<double> *cpuSink = nullptr;

struct Stats {
    double median = 0, p95 = 0, worst = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Stats s;
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
    s.worst = v.back();
    return s;
}

void press(PlainView &view, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString())
{
    QKeyEvent p(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(&view, &p);
    QKeyEvent r(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(&view, &r);
    // What the key made dirty is painted, as the event loop would.
    QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

double timed(const std::function<void()> &f)
{
    QElapsedTimer t;
    const double c = cpuMs();
    t.start();
    f();
    const double wall = ms(t);
    if (cpuSink)
        cpuSink->push_back(cpuMs() - c);
    return wall;
}

// Times f `count` times: wall clock and processor time.
void series(const char *what, int count, const std::function<void()> &f, const std::function<void()> &before = {})
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < count; ++i) {
        if (before)
            before();
        cpuSink = &cpu;
        wall.push_back(timed(f));
        cpuSink = nullptr;
    }
    const Stats w = stats(wall), c = stats(cpu);
    std::printf("  %-26s median %6.2f  p95 %6.2f  worst %6.2f ms | cpu median %6.2f  p95 %6.2f ms\n", what, w.median,
                w.p95, w.worst, c.median, c.p95);
}

// Lets the idle work run for `budget` ms.
void idle(int budget)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < budget)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void run(const char *name, const QString &text, bool wrap)
{
    std::printf("\n== %s, word wrap %s (%lld characters, peak so far %ld MB)\n", name, wrap ? "on" : "off",
                qint64(text.size()), peakMegabytes());
    TextBuffer buffer;
    PlainView view;
    view.resize(1000, 700);
    view.setWordWrap(wrap);
    view.show();
    view.setFocus();
    while (!view.windowHandle() || !view.windowHandle()->isExposed())
        QApplication::processEvents();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    if (qEnvironmentVariableIsSet("BENCH_AS_FILE")) {
        // As a file read from disk holds it: UTF-8 bytes, CR LF breaks.
        QByteArray bytes = text.toUtf8();
        bytes.replace("\n", "\r\n");
        buffer.setBytes(bytes, PlainText::detect(bytes));
    } else {
        buffer.setText(text, PlainText::systemDefault());
    }
    const double filled = ms(t);
    view.setBuffer(&buffer);
    view.viewport()->repaint();
    std::printf("  %-28s %9.2f ms (buffer filled in %.1f ms)\n", "first paint", ms(t) - filled, filled);
    const double full = timed([&] { view.viewport()->repaint(); });
    std::printf("  %-28s %9.2f ms\n", "a full repaint", full);

    const qint64 n = buffer.length();
    const struct {
        const char *where;
        qint64 at;
    } places[] = {{"start", 0}, {"middle", n / 2}, {"end", n}};
    for (const auto &place : places) {
        view.setCaret(place.at, place.at);
        QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        series(qPrintable(QStringLiteral("key at the %1").arg(place.where)), 41,
               [&] { press(view, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")); });
    }
    series(
        "ctrl+end", 11, [&] { press(view, Qt::Key_End, Qt::ControlModifier); },
        [&] { press(view, Qt::Key_Home, Qt::ControlModifier); });
    series(
        "ctrl+home", 11, [&] { press(view, Qt::Key_Home, Qt::ControlModifier); },
        [&] { press(view, Qt::Key_End, Qt::ControlModifier); });
    press(view, Qt::Key_Home, Qt::ControlModifier);
    series("page down", 41, [&] { press(view, Qt::Key_PageDown); });
    // Held down, a key repeats about every 40 ms: the program is idle between.
    series(
        "page down, key repeat", 41, [&] { press(view, Qt::Key_PageDown); }, [&] { idle(30); });
    // Word moves from the middle: through a line's words, or through a
    // whole word of millions of characters.
    series(
        "ctrl+right from the middle", 11, [&] { press(view, Qt::Key_Right, Qt::ControlModifier); },
        [&] { view.setCaret(n / 2, n / 2); });
    series(
        "ctrl+left from the middle", 11, [&] { press(view, Qt::Key_Left, Qt::ControlModifier); },
        [&] { view.setCaret(n / 2, n / 2); });
    const double bar = timed([&] {
        QScrollBar *vb = view.verticalScrollBar();
        vb->triggerAction(QAbstractSlider::SliderToMaximum);
        QApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    });
    std::printf("  %-28s %9.2f ms\n", "scroll bar to its end", bar);

    if (qEnvironmentVariableIsSet("BENCH_NO_PANEL"))
        return;
    press(view, Qt::Key_End, Qt::ControlModifier);
    t.restart();
    const double cpu0 = cpuMs();
    bool known = view.screenPlace(view.caretPosition()).has_value();
    while (!known && t.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        known = view.screenPlace(view.caretPosition()).has_value();
    }
    std::printf("  %-28s %9.1f ms, cpu %.1f ms%s\n", "caret panel after ctrl+end", ms(t), cpuMs() - cpu0,
                known ? "" : " (not yet)");
    idle(200);
    series("key at the end, counted", 21, [&] { press(view, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")); });
    std::printf("  screen lines %lld, peak %ld MB\n", view.screenLineCount(), peakMegabytes());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList wanted = app.arguments().mid(1);
    if (wanted.isEmpty())
        wanted = {"lines-100MB", "short-3M", "line-words-10MB", "line-hex-10MB"};
    for (const QString &c : wanted) {
        QString text;
        if (c == "lines-100MB")
            text = makeLines(100'000'000);
        else if (c == "lines-10MB")
            text = makeLines(10'000'000);
        else if (c == "log-100MB") {
            // The first 100 MB of the huge log (see bench_huge), when there.
            QFile log(QStringLiteral("/tmp/quendal-bench/log-10GiB.log"));
            if (!log.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "no /tmp/quendal-bench/log-10GiB.log\n");
                continue;
            }
            QByteArray bytes = log.read(100'000'000);
            bytes.truncate(bytes.lastIndexOf('\n') + 1);
            text = QString::fromUtf8(bytes);
        } else if (c == "short-3M")
            text = makeShortLines(3'000'000);
        else if (c == "line-words-10MB")
            text = makeLine(10'000'000, true);
        else if (c == "line-hex-10MB")
            text = makeLine(10'000'000, false);
        else {
            std::fprintf(stderr, "unknown case %s\n", qPrintable(c));
            return 2;
        }
        for (bool wrap : {false, true})
            if (!qEnvironmentVariableIsSet("BENCH_WRAP_ONLY") || wrap)
                run(qPrintable(c), text, wrap);
    }
    return 0;
}
