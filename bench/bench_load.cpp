// Loads one file the way the command line does and times what a user sees,
// with the floors measured in the same run. Run by hand (bench/README.md):
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_load FILE [--nowrap] [--floors] [--header]
//
// Prints one row of a Markdown table:
//   window     the main window's first paint, from the start of the program's part
//   first      the first paint of the text area with text in it
//   editable   the load finished; the document takes keys
//   ctrl+end   one Ctrl+End, until it returns
//   panel      after Ctrl+End, until the caret panel shows a place
//   key mid    median of typed keys in the middle of the text (a long line's middle)
//   key end    median of typed keys at the end
//   idle cpu   CPU used in the 2 s after the panel is complete, in % of one core
//   peak       peak resident memory of the process, MB
//   decode     floor: reading and decoding the file alone
//   qt         floor: Qt's QPlainTextEdit given the decoded text, until its
//              first paint (another process, given up after 120 s), and its peak
//
// --qt-floor FILE [--nowrap] is the floor's own process.

#include "BenchSupport.h"
#include "app/MainForm.h"
#include "app/MainFormTestAccess.h"
#include "app/StatusBar.h"
#include "core/Prompts.h"
#include "document/text/PlainText.h"
#include "editing/RichEdit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

using Seam = TForm1::TestAccess;

class SilentPrompts : public Prompts {
public:
    void showError(const QString &text) override { std::fprintf(stderr, "error: %s\n", qPrintable(text)); }
    void showWarning(const QString &text) override { std::fprintf(stderr, "warning: %s\n", qPrintable(text)); }
    Answer confirm(const QString &) override { return Answer::No; }
    bool askYesNo(const QString &) override { return true; }
    std::optional<QString> openFileName() override { return std::nullopt; }
    std::optional<QString> saveFileName() override { return std::nullopt; }
    bool runPrintDialog(QPrinter &) override { return false; }
};

using bench::peakMegabytes;

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

QString ms(double v)
{
    if (v < 0)
        return QStringLiteral("–");
    return v >= 1000 ? QString::number(v / 1000, 'f', 2) + QStringLiteral(" s")
                     : QString::number(v, 'f', 1) + QStringLiteral(" ms");
}

// Records the first paint of a widget after a condition holds.
struct PaintClock : QObject {
    QElapsedTimer *clock = nullptr;
    std::function<bool()> ready = [] { return true; };
    double ms = -1;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && ms < 0 && ready())
            ms = clock->nsecsElapsed() / 1e6;
        return false;
    }
};

QString decodeFile(const QString &name, double *msOut)
{
    QElapsedTimer t;
    t.start();
    QFile f(name);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    QString text = PlainText::decode(bytes, PlainText::detect(bytes));
    *msOut = t.nsecsElapsed() / 1e6;
    return text;
}

int qtFloor(const QString &name, bool wrap)
{
    double decodeMs = 0;
    const QString text = decodeFile(name, &decodeMs);
    QElapsedTimer t;
    t.start();
    QPlainTextEdit edit;
    edit.resize(740, 480);
    edit.setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    edit.setPlainText(text);
    PaintClock paint;
    paint.clock = &t;
    edit.viewport()->installEventFilter(&paint);
    edit.show();
    while (paint.ms < 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("%f %ld\n", paint.ms, peakMegabytes());
    return 0;
}

void sendKey(QWidget *w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

double medianKey(TForm1 &form)
{
    std::vector<double> keys;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer k;
        k.start();
        sendKey(Seam::Memo1(form)->view(), Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        Seam::Memo1(form)->view()->repaint();
        QApplication::processEvents();
        keys.push_back(k.nsecsElapsed() / 1e6);
    }
    std::sort(keys.begin(), keys.end());
    return keys[keys.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool wrap = !args.contains(QStringLiteral("--nowrap"));
    if (args.contains(QStringLiteral("--header"))) {
        std::printf(
            "| file | wrap | window | first screen | editable | ctrl+end | panel | key mid | key end | idle cpu | peak "
            "| "
            "floor: decode | floor: Qt widget (peak) |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        return 0;
    }
    if (args.size() < 2)
        return 2;
    const QString name =
        QFileInfo(args.at(args.size() > 2 && args.at(1) == QLatin1String("--qt-floor") ? 2 : 1)).absoluteFilePath();
    if (args.at(1) == QLatin1String("--qt-floor"))
        return qtFloor(name, wrap);

    QTemporaryDir dir;
    {
        QFile ini(dir.filePath(QStringLiteral("Settings.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(QByteArray("[Position]\r\nLeft=0\r\nTop=0\r\nWidth=756\r\nHeight=555\r\n[Options]\r\nWordWrap=")
                  + (wrap ? "1" : "0") + "\r\n");
    }
    SilentPrompts prompts;
    Environment env;
    env.settingsFolder = dir.path();
    env.arguments = {QStringLiteral("quendal"), name};
    env.prompts = &prompts;

    QElapsedTimer t;
    t.start();
    TForm1 form(env);
    PaintClock window, first;
    window.clock = first.clock = &t;
    form.installEventFilter(&window);
    first.ready = [&form] { return Seam::Memo1(form)->model().length() > 0; };
    qobject_cast<QAbstractScrollArea *>(Seam::Memo1(form)->view())->viewport()->installEventFilter(&first);
    form.show();
    // The load is done when the status bar names the file.
    while (Seam::StatusBar1(form)->panelText(StatusBar::NamePanel) != name || first.ms < 0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const double editable = t.nsecsElapsed() / 1e6;

    // Ctrl+End and the caret panel.
    t.restart();
    sendKey(Seam::Memo1(form)->view(), Qt::Key_End, Qt::ControlModifier);
    const double ctrlEnd = t.nsecsElapsed() / 1e6;
    while (Seam::StatusBar1(form)->panelText(StatusBar::CaretPanel).isEmpty())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    const double panel = t.nsecsElapsed() / 1e6;

    const double keyEnd = medianKey(form);
    const int middle = int(Seam::Memo1(form)->text().size() / 2);
    Seam::Memo1(form)->setCaret(middle, middle);
    const double keyMid = medianKey(form);
    // Let the caret panel finish what the typing asked of it, then watch the idle CPU.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const double cpu0 = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    {
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double idleCpu = 100 * (cpuSeconds() - cpu0) / (idle.nsecsElapsed() / 1e9);
    const long peak = peakMegabytes();

    QString decode = QStringLiteral("–"), qt = QStringLiteral("–");
    if (args.contains(QStringLiteral("--floors"))) {
        double decodeMs = 0;
        decodeFile(name, &decodeMs);
        decode = ms(decodeMs);
        QProcess floor;
        QStringList floorArgs{QStringLiteral("--qt-floor"), name};
        if (!wrap)
            floorArgs << QStringLiteral("--nowrap");
        floor.start(QCoreApplication::applicationFilePath(), floorArgs);
        if (floor.waitForFinished(120000)) {
            const QList<QByteArray> parts = floor.readAllStandardOutput().trimmed().split(' ');
            if (parts.size() == 2)
                qt = ms(parts[0].toDouble()) + QStringLiteral(" (") + QString::fromLatin1(parts[1])
                    + QStringLiteral(" MB)");
        } else {
            floor.kill();
            floor.waitForFinished();
            qt = QStringLiteral("> 120 s");
        }
    }
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %.0f %% | %ld MB | %s | %s |\n",
                qPrintable(QFileInfo(name).fileName()), wrap ? "on" : "off", qPrintable(ms(window.ms)),
                qPrintable(ms(first.ms)), qPrintable(ms(editable)), qPrintable(ms(ctrlEnd)), qPrintable(ms(panel)),
                qPrintable(ms(keyMid)), qPrintable(ms(keyEnd)), idleCpu, peak, qPrintable(decode), qPrintable(qt));
    std::fflush(stdout);
    // Leave without the close question or the settings file.
    std::_Exit(0);
}
