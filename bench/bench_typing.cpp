// A typed key's latency as the user sees it: from the key reaching the X
// server to the first changed pixels of the program's window. Each editor is
// started with the same file on a private virtual display of its own; once its
// window names the file and has been quiet for a while, the caret goes to the
// text's end (Ctrl+End) and keys are typed there through XTEST, one at a time:
//
//   latency  from sending the key press to the first DAMAGE event on the
//            window or any of its subwindows
//
//   build/bench/bench_typing FILE [ROUNDS] [EDITOR ...]
//
// ROUNDS (default 5) of KEYS (100) keys each; the editors take turns round by
// round, in the order A, B, B, A, ... so that a change of the machine's load
// falls on all alike. Each EDITOR is a command line (words split at spaces) to
// which FILE is added; the default is the build's quendal and bare_window (a
// QMainWindow holding a QPlainTextEdit). A key's press is sent when the window
// has been quiet for QUIET_MS (default 40) after the previous key's release,
// always well within the caret's blink, so a blink is never taken for the
// key's paint. The figures are on this program's clock, events read as they
// come (no polling), with medians, 95th percentiles and the worst key.
//
// Beside the latency, what each key costs, figures that the machine's load
// does not move: the window thread's instructions and processor time (its
// hardware counters, read around the rounds, the quiet waits and the caret's
// blink included, so both editors pay those alike), the whole program's and
// the X server's processor time, and what the key changed on screen (the
// DAMAGE events of its paint, until the next key: how many, their area in
// pixels, and their bounds for the median key; DAMAGE_LOG=1 prints every
// rectangle of the first keys).
//
// Checking the measure itself: `bare_window --key-sleep 30` sleeps 30 ms in
// each key press before the text takes it, so it must come out 30 ms above
// the plain bare window:
//
//   build/bench/bench_typing note.txt 3 build/bench/bare_window "build/bench/bare_window --key-sleep 30"
//
// Environment: KEYS (keys a round), QUIET_MS, DAMAGE_LOG; BEFORE_TYPING and
// AFTER_TYPING, shell commands run once each editor is ready and after the
// last round, with %p standing for its process id: a profiler's controls,
// for what the keys alone cost where the processor has no instruction
// counter (valgrind --tool=callgrind --instr-atstart=no as the EDITOR's
// start, with "callgrind_control -i on %p" and "callgrind_control -d %p"). Each editor runs with HOME and
// the XDG folders in a temporary folder of its own, removed at the end, so
// that nothing typed here reaches the user's journal or settings. Needs Xvfb.

#include "XServer.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using xserver::now;

// Every process started here, ended with this program even when it is
// interrupted.
std::vector<pid_t> g_children;

void endChildren(int)
{
    for (const pid_t pid : g_children)
        kill(pid, SIGKILL);
    _exit(1);
}

// X keysyms of the keys used.
constexpr uint32_t KeysymEnd = 0xff57;
constexpr uint32_t KeysymControlL = 0xffe3;

std::vector<std::string> words(const std::string &command)
{
    std::vector<std::string> result;
    std::istringstream in(command);
    std::string w;
    while (in >> w)
        result.push_back(w);
    return result;
}

// A counter of one thread's instructions or processor time (nanoseconds),
// counting only while enabled; reads 0 where the kernel refuses it.
class ThreadCounter {
public:
    ThreadCounter(pid_t tid, uint32_t type, uint64_t config)
    {
        perf_event_attr a{};
        a.size = sizeof a;
        a.type = type;
        a.config = config;
        a.disabled = 1;
        m_fd = int(syscall(SYS_perf_event_open, &a, tid, -1, -1, 0));
    }
    ~ThreadCounter()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    ThreadCounter(const ThreadCounter &) = delete;
    ThreadCounter &operator=(const ThreadCounter &) = delete;
    bool valid() const { return m_fd >= 0; }
    void enable(bool on)
    {
        if (m_fd >= 0)
            ioctl(m_fd, on ? PERF_EVENT_IOC_ENABLE : PERF_EVENT_IOC_DISABLE, 0);
    }
    uint64_t value() const
    {
        uint64_t v = 0;
        if (m_fd < 0 || read(m_fd, &v, sizeof v) != ssize_t(sizeof v))
            return 0;
        return v;
    }

private:
    int m_fd = -1;
};

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Editor {
public:
    Editor(const std::string &commandLine, const std::string &file)
        : m_command(words(commandLine)), m_fileName(baseName(file))
    {
        m_label = baseName(m_command.front());
        for (size_t i = 1; i < m_command.size(); ++i)
            m_label += " " + m_command[i];
        m_command.push_back(file);
    }

    ~Editor()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_c)
            xcb_disconnect(m_c);
        if (m_display.server > 0) {
            kill(m_display.server, SIGTERM);
            waitpid(m_display.server, nullptr, 0);
        }
        if (!m_home.empty()) {
            const std::string command = "rm -rf '" + m_home + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", m_home.c_str());
        }
    }

    const std::string &label() const { return m_label; }
    const std::vector<double> &latencies() const { return m_latencies; }
    int missed() const { return m_missed; }

    // Starts the server and the editor, waits for its window to name the
    // file and to be quiet, and puts the caret at the text's end.
    bool start()
    {
        m_display = xserver::start();
        if (m_display.server > 0)
            g_children.push_back(m_display.server);
        if (m_display.number < 0)
            return fail("cannot start Xvfb");
        const std::string name = ":" + std::to_string(m_display.number);
        m_c = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(m_c))
            return fail("cannot connect to " + name);
        if (!extensions())
            return false;
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        m_root = xcb_setup_roots_iterator(setup).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netName = xserver::atom(m_c, "_NET_WM_NAME");
        readKeyboard(setup);

        char folder[] = "/tmp/bench-typing-XXXXXX";
        if (!mkdtemp(folder))
            return fail("cannot make a temporary folder");
        m_home = folder;
        const double started = now();
        m_pid = fork();
        if (m_pid == 0) {
            setenv("DISPLAY", name.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            setenv("HOME", m_home.c_str(), 1);
            for (const char *v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
                setenv(v, (m_home + "/" + v).c_str(), 1);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char *> argv;
            for (const std::string &a : m_command)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        g_children.push_back(m_pid);
        if (!waitForWindow(started + 600))
            return false;
        std::printf("%s: window named the file after %.2f s\n", m_label.c_str(), now() - started);

        watchDamage(m_window);
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        xcb_flush(m_c);
        // The load and whatever it starts are over when the program has
        // stopped using the processor (the caret's blink aside).
        if (!waitIdle(started + 600))
            return fail("never became idle");
        key(m_keyControl, true);
        key(m_keyEnd, true);
        key(m_keyEnd, false);
        key(m_keyControl, false);
        xcb_flush(m_c);
        waitQuiet(0.3, now() + 30);
        m_instructions = std::make_unique<ThreadCounter>(m_pid, PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS);
        m_taskClock = std::make_unique<ThreadCounter>(m_pid, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
        std::printf("%s: ready after %.2f s\n", m_label.c_str(), now() - started);
        return true;
    }

    // Types `count` keys at the caret, each timed to its first paint.
    void round(int count, double quiet)
    {
        static const char text[] = "quick brown foxes jump over lazy dogs ";
        const double cpuBefore = cpuSeconds();
        const double serverBefore = xserver::cpuSeconds(m_display.server);
        m_instructions->enable(true);
        m_taskClock->enable(true);
        for (int i = 0; i < count; ++i) {
            const char ch = text[m_typed++ % (sizeof text - 1)];
            const xcb_keycode_t code = ch == ' ' ? m_keySpace : m_keyLetter[ch - 'a'];
            waitQuiet(quiet, now() + 0.4);
            m_damage = {};
            const double sent = now();
            key(code, true);
            xcb_flush(m_c);
            const double painted = waitDamage(sent + 2);
            key(code, false);
            xcb_flush(m_c);
            // The rest of the key's paint comes before the next key.
            waitQuiet(quiet, now() + 0.4);
            if (painted < 0) {
                ++m_missed;
            } else {
                m_latencies.push_back((painted - sent) * 1000);
                m_damages.push_back(m_damage);
            }
        }
        m_instructions->enable(false);
        m_taskClock->enable(false);
        m_cpu += cpuSeconds() - cpuBefore;
        m_serverCpu += xserver::cpuSeconds(m_display.server) - serverBefore;
        m_keys += count;
    }

    // What one key changed on screen: the DAMAGE events of its paint.
    struct Damage {
        int events = 0;
        long area = 0;
        int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    };
    const std::vector<Damage> &damages() const { return m_damages; }
    // Per key: the window thread's instructions and processor time (ms),
    // the program's and the X server's processor time (ms).
    double instructionsPerKey() const { return m_keys ? double(m_instructions->value()) / m_keys : 0; }
    double threadMsPerKey() const { return m_keys ? double(m_taskClock->value()) / 1e6 / m_keys : 0; }
    double cpuMsPerKey() const { return m_keys ? m_cpu * 1000 / m_keys : 0; }
    double serverMsPerKey() const { return m_keys ? m_serverCpu * 1000 / m_keys : 0; }
    bool countersValid() const { return m_instructions && m_instructions->valid() && m_taskClock->valid(); }

    bool alive() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

    // Runs the shell command in the environment variable `name`, if set,
    // %p replaced by the editor's process id.
    void runHook(const char *name) const
    {
        const char *command = std::getenv(name);
        if (!command || !*command)
            return;
        std::string c = command;
        for (size_t at = c.find("%p"); at != std::string::npos; at = c.find("%p", at))
            c.replace(at, 2, std::to_string(m_pid));
        if (std::system(c.c_str()) != 0)
            std::fprintf(stderr, "%s: %s failed\n", m_label.c_str(), name);
    }

private:
    bool fail(const std::string &why)
    {
        std::fprintf(stderr, "%s: %s\n", m_label.c_str(), why.c_str());
        return false;
    }

    bool extensions()
    {
        xcb_damage_query_version_reply_t *d =
            xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr);
        xcb_test_get_version_reply_t *t = xcb_test_get_version_reply(m_c, xcb_test_get_version(m_c, 2, 2), nullptr);
        const bool ok = d && t;
        std::free(d);
        std::free(t);
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!ok || !damage || !damage->present)
            return fail("the X server lacks DAMAGE or XTEST");
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        return true;
    }

    void readKeyboard(const xcb_setup_t *setup)
    {
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *r = xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, uint8_t(count)), nullptr);
        if (!r)
            return;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(r);
        auto find = [&](uint32_t sym) -> xcb_keycode_t {
            for (int k = 0; k < count; ++k)
                for (int j = 0; j < r->keysyms_per_keycode; ++j)
                    if (syms[k * r->keysyms_per_keycode + j] == sym)
                        return xcb_keycode_t(setup->min_keycode + k);
            return 0;
        };
        m_keyEnd = find(KeysymEnd);
        m_keyControl = find(KeysymControlL);
        m_keySpace = find(' ');
        for (int i = 0; i < 26; ++i)
            m_keyLetter[i] = find(uint32_t('a' + i));
        std::free(r);
    }

    void key(xcb_keycode_t code, bool press)
    {
        xcb_test_fake_input(m_c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
    }

    // Damage on the window and everything inside it (a program may paint into
    // native subwindows of its own).
    void watchDamage(xcb_window_t w)
    {
        if (w == m_window) {
            xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
            if (g)
                m_topGeometry = {g->x, g->y, g->width, g->height};
            std::free(g);
            m_logDamage = std::getenv("DAMAGE_LOG") != nullptr;
        }
        const xcb_damage_damage_t d = xcb_generate_id(m_c);
        xcb_damage_create(m_c, d, w, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
        if (!tree)
            return;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            watchDamage(children[i]);
        std::free(tree);
    }

    // Waits for the next event until `deadline`; null when none came.
    xcb_generic_event_t *next(double deadline)
    {
        for (;;) {
            if (xcb_generic_event_t *e = xcb_poll_for_event(m_c))
                return e;
            const double left = deadline - now();
            if (left <= 0 || xcb_connection_has_error(m_c))
                return nullptr;
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&p, 1, std::max(1, int(left * 1000)));
        }
    }

    // Whether `e` is a DAMAGE event; its rectangle is added to the key's.
    bool isDamage(const xcb_generic_event_t *e)
    {
        if ((e->response_type & 0x7f) != m_damageEvent)
            return false;
        const auto *d = reinterpret_cast<const xcb_damage_notify_event_t *>(e);
        // The rectangle is in the coordinates of the damaged window: the
        // window's own place in the top level is added.
        const xcb_rectangle_t r = d->area;
        const int x = r.x + d->geometry.x - m_topGeometry.x;
        const int y = r.y + d->geometry.y - m_topGeometry.y;
        ++m_damage.events;
        m_damage.area += long(r.width) * r.height;
        m_damage.left = std::min(m_damage.left, x);
        m_damage.top = std::min(m_damage.top, y);
        m_damage.right = std::max(m_damage.right, x + r.width);
        m_damage.bottom = std::max(m_damage.bottom, y + r.height);
        if (m_logDamage && m_damages.size() < 8)
            std::printf("%s: key %zu damage %d,%d %dx%d (drawable %u)\n", m_label.c_str(), m_damages.size(), x, y,
                        r.width, r.height, unsigned(d->drawable));
        return true;
    }

    // The time of the first damage before `deadline`, -1 if none came.
    double waitDamage(double deadline)
    {
        while (xcb_generic_event_t *e = next(deadline)) {
            const bool damage = isDamage(e);
            std::free(e);
            if (damage)
                return now();
        }
        return -1;
    }

    // Reads events until none has come for `quiet` seconds (or `deadline`).
    void waitQuiet(double quiet, double deadline)
    {
        while (xcb_generic_event_t *e = next(std::min(deadline, now() + quiet))) {
            isDamage(e);
            std::free(e);
        }
    }

    double cpuSeconds() const { return xserver::cpuSeconds(m_pid); }

    // Waits until the program used under 20 ms of processor time in a second.
    bool waitIdle(double deadline)
    {
        double before = cpuSeconds();
        while (now() < deadline && alive()) {
            const double until = now() + 1.0;
            while (xcb_generic_event_t *e = next(until))
                std::free(e);
            const double after = cpuSeconds();
            if (after - before < 0.02)
                return true;
            before = after;
        }
        return false;
    }

    bool waitForWindow(double deadline)
    {
        xserver::TopLevels windows;
        windows.reset(m_c, m_netName, m_fileName);
        while (xcb_generic_event_t *e = next(deadline)) {
            const xserver::TopLevels::Change change = windows.handle(e);
            std::free(e);
            if (change.mapped && change.named) {
                m_window = change.window;
                return true;
            }
            if (!alive())
                return fail("ended before its window named the file");
        }
        return fail("no window named the file in time");
    }

    std::vector<std::string> m_command;
    std::string m_fileName;
    std::string m_label;
    std::string m_home;
    xserver::Display m_display;
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_netName = XCB_NONE;
    int m_damageEvent = -1;
    xcb_keycode_t m_keyEnd = 0, m_keyControl = 0, m_keySpace = 0;
    xcb_keycode_t m_keyLetter[26] = {};
    pid_t m_pid = -1;
    int m_typed = 0;
    int m_missed = 0;
    std::vector<double> m_latencies;
    Damage m_damage;
    std::vector<Damage> m_damages;
    bool m_logDamage = false;
    xcb_rectangle_t m_topGeometry{};
    std::unique_ptr<ThreadCounter> m_instructions, m_taskClock;
    double m_cpu = 0, m_serverCpu = 0;
    int m_keys = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS] [EDITOR ...]\n", argv[0]);
        return 2;
    }
    char file[PATH_MAX];
    if (!realpath(argv[1], file)) {
        std::fprintf(stderr, "no file %s\n", argv[1]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGINT, endChildren);
    std::signal(SIGTERM, endChildren);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int keys = std::getenv("KEYS") ? std::max(1, std::atoi(std::getenv("KEYS"))) : 100;
    const double quiet = (std::getenv("QUIET_MS") ? std::atof(std::getenv("QUIET_MS")) : 40.0) / 1000;
    std::vector<std::string> commands;
    for (int i = 3; i < argc; ++i)
        commands.push_back(argv[i]);
    if (commands.empty())
        commands = {QUENDAL_EXECUTABLE, BARE_WINDOW_EXECUTABLE};

    std::vector<std::unique_ptr<Editor>> editors;
    int result = 0;
    for (const std::string &command : commands) {
        editors.push_back(std::make_unique<Editor>(command, file));
        if (!editors.back()->start())
            result = 1;
    }
    if (result == 0) {
        for (const auto &e : editors)
            e->runHook("BEFORE_TYPING");
        for (int round = 0; round < rounds; ++round) {
            for (size_t k = 0; k < editors.size(); ++k) {
                Editor *e = editors[round % 2 == 0 ? k : editors.size() - 1 - k].get();
                e->round(keys, quiet);
                if (!e->alive()) {
                    std::fprintf(stderr, "%s ended while typing\n", e->label().c_str());
                    result = 1;
                }
            }
        }
        for (const auto &e : editors)
            e->runHook("AFTER_TYPING");
        std::printf("\n| program | median | p95 | worst | keys | missed |\n|---|---|---|---|---|---|\n");
        for (const auto &e : editors)
            std::printf("| %s | %.2f ms | %.2f ms | %.2f ms | %zu | %d |\n", e->label().c_str(),
                        percentile(e->latencies(), 0.5), percentile(e->latencies(), 0.95),
                        percentile(e->latencies(), 1.0), e->latencies().size(), e->missed());
        std::printf("\n| program | instructions a key (window thread) | its processor time a key | program's | X server's | "
                    "damage events a key | damaged pixels a key | bounds of the median key's damage |\n"
                    "|---|---|---|---|---|---|---|---|\n");
        for (const auto &e : editors) {
            std::vector<Editor::Damage> d = e->damages();
            std::sort(d.begin(), d.end(), [](const Editor::Damage &a, const Editor::Damage &b) { return a.area < b.area; });
            const Editor::Damage mid = d.empty() ? Editor::Damage{} : d[d.size() / 2];
            std::vector<double> events;
            for (const Editor::Damage &k : d)
                events.push_back(k.events);
            std::printf("| %s | %s | %.3f ms | %.3f ms | %.3f ms | %.0f | %ld | %d,%d %dx%d |\n", e->label().c_str(),
                        e->countersValid() ? std::to_string(long(e->instructionsPerKey())).c_str() : "(no counter)",
                        e->threadMsPerKey(), e->cpuMsPerKey(), e->serverMsPerKey(), percentile(events, 0.5), mid.area,
                        mid.left, mid.top, mid.right - mid.left, mid.bottom - mid.top);
        }
        if (editors.size() > 1)
            std::printf("ratio of the medians, first to last: %.2f\n",
                        percentile(editors.front()->latencies(), 0.5) / percentile(editors.back()->latencies(), 0.5));
        std::printf("%s, %d rounds of %d keys at the text's end\n", baseName(file).c_str(), rounds, keys);
    }
    return result;
}
