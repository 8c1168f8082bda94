/*
 * Times a start by two clocks: the process's start tick from /proc against the boot-time clock,
 * and its processor time. The environment variable is read once into a flag, which mark and
 * markFirstPaint test first. For the first paint, an event filter on the application waits for the
 * window's paint event and reports it once through mark.
 */
#include "core/StartTrace.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace StartTrace {

namespace {

// Milliseconds since the process began: its start in the kernel's clock
// ticks since boot, against the boot-time clock now.
double sinceProcessStart()
{
    // Read at the first call only; -1 marks a failed read, and the function then returns -1.
    static const double startMs = [] {
        FILE *f = std::fopen("/proc/self/stat", "r");
        if (!f)
            return -1.0;
        char buffer[1024];
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        buffer[n] = 0;
        // The name in parentheses may itself hold spaces or ")", so the fields are counted from
        // the last ")".
        const char *p = std::strrchr(buffer, ')');
        unsigned long long ticks = 0;
        // After the name: state, then 19 more fields before the start time.
        if (!p
            || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                           &ticks)
                != 1)
            return -1.0;
        // At 100 ticks a second, 250 ticks give 2500 ms.
        return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return startMs < 0 ? -1.0 : nowMs - startMs;
}

const bool Enabled = !qEnvironmentVariableIsEmpty("QUENDAL_START_TRACE");

class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *window) : QObject(window), m_window(window) { qApp->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window) {
            // Removed first, so later paints are not reported; deletion waits for the event loop
            // because this object's own method is still running.
            qApp->removeEventFilter(this);
            mark("first paint");
            deleteLater();
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

void markFirstPaint(QWidget *window)
{
    if (Enabled)
        new FirstPaint(window);
}

bool enabled()
{
    return Enabled;
}

void mark(const char *step)
{
    if (!Enabled)
        return;
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::fprintf(stderr, "quendal start: %.1f ms (cpu %.1f ms) %s\n", sinceProcessStart(),
                 double(cpu.tv_sec) * 1000.0 + double(cpu.tv_nsec) / 1e6, step);
    std::fflush(stderr);
}

} // namespace StartTrace
