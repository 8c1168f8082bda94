// A 10 GiB log named on the command line of the real executable, as a user
// meets it, beside the floors measured in the same run:
//
//   cp + sync     copying the file and syncing it (what a save cannot beat)
//   memchr        one pass over the file counting its lines (the bytes read
//                 once, from the page cache)
//   read and held the file read whole into memory of the process's own, kept
//                 until the end (what a load that holds the file cannot beat:
//                 the copy and the first touch of every page)
//   empty window  the executable started without a file, until its window is
//                 mapped (median of three)
//
// and for the editor, on a private virtual display, timed from the start of
// the process: its window mapped, the first screen (the first change of the
// window's pixels once its title names the file), idle (no processor time
// used for 1.5 s), processor time and peak memory (VmHWM) by then, Ctrl+End
// and then letters typed at the end (each until the window's first change
// of pixels, X DAMAGE, with the key sent through XTEST; the first letter
// apart, as it starts the journal of unsaved edits), Ctrl+S until the file
// on disk holds the new content, and the saved file checked byte for byte:
// its checksum against the original's, with the letters after it. The
// editor runs with a home folder of its own for the run.
//
//   build/bench/bench_huge [FILE [GIB [EXECUTABLE]]]
//
// FILE defaults to /tmp/quendal-bench/log-10GiB.log, GIB to 10 (a smaller
// size, say 1, for a quick look), EXECUTABLE to the build's quendal. The log is generated once (log lines of a
// web service, Latin and Cyrillic, UTF-8, LF) with its checksum beside it
// (FILE.xxh3) and kept for the next run while its size is right; the editor
// works on a copy (FILE.run, made by the cp floor) that is removed at the
// end. Skips, with a message, where the disk or the memory is too small.
// Needs Xvfb.

#include "XServer.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using xserver::cpuSeconds;
using xserver::now;
using xserver::peakKilobytes;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr size_t Block = size_t(16) << 20;
// The letters typed at the end of the log (each one key).
const std::string Typed = "xqzxq";
// Seconds the editor is given to go idle after its start.
constexpr double IdleLimit = 180;

// What an interrupted run leaves behind is removed: the editor, the X server
// and the copy.
pid_t g_editor = -1, g_server = -1;
std::string g_copy;
void interrupted(int)
{
    if (g_editor > 0)
        kill(g_editor, SIGKILL);
    if (g_server > 0)
        kill(g_server, SIGTERM);
    if (!g_copy.empty())
        ::unlink(g_copy.c_str());
    _exit(130);
}

// --- the log ------------------------------------------------------------------

struct Random {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    unsigned below(unsigned n) { return unsigned(next() % n); }
};

const char *const Levels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "DEBUG", "WARN ", "ERROR"};
const char *const Services[] = {"http", "db-pool", "auth", "scheduler", "cache", "mailer"};
const char *const Paths[] = {"/api/v1/orders", "/api/v1/items", "/api/v2/users", "/static/app.js", "/login",
                             "/api/v1/reports/monthly", "/healthz"};
const char *const Methods[] = {"GET", "GET", "GET", "POST", "PUT", "DELETE"};
const char *const Users[] = {"ivan.petrov", "anna", "s.smirnova", "guest", "admin", "o.kuznetsov", "maria_v"};
const char *const Notes[] = {
    "Запрос обработан",
    "request handled",
    "Соединение с базой восстановлено после ошибки",
    "cache miss, loading from the primary store",
    "Пользователь вошёл в систему",
    "slow query detected on table «заказы»",
    "retrying after timeout",
    "Отчёт сформирован и отправлен по почте",
};

// What follows a line's time: its level, service, note, request and user,
// LF included.
std::string lineBody(Random &random)
{
    char out[512];
    const unsigned status = random.below(20) == 0 ? 500 : random.below(8) == 0 ? 404 : 200;
    const int n = std::snprintf(out, sizeof out, " %s [%s-%02u] %s: %s %s/%u status=%u time=%ums user=%s\n",
                                Levels[random.below(7)], Services[random.below(6)], random.below(16),
                                Notes[random.below(8)], Methods[random.below(6)], Paths[random.below(7)],
                                random.below(1000000), status, random.below(900) + 1, Users[random.below(7)]);
    return std::string(out, size_t(n));
}

// Lines are a time that grows and one of a few thousand bodies: formatting
// each of a hundred million lines would take longer than writing them.
class LogLines {
public:
    LogLines()
    {
        for (std::string &body : m_bodies)
            body = lineBody(m_random);
    }
    // One line into `out` (room for 512 bytes); returns its length.
    size_t next(char *out)
    {
        m_ms += m_random.below(40);
        const uint64_t day = 18 + (m_ms / 86400000) % 10;
        const uint64_t inDay = m_ms % 86400000;
        std::memcpy(out, "2026-12-00 00:00:00.000", 23);
        auto two = [](char *p, unsigned v) {
            p[0] = char('0' + v / 10);
            p[1] = char('0' + v % 10);
        };
        two(out + 8, unsigned(day));
        two(out + 11, unsigned(inDay / 3600000));
        two(out + 14, unsigned(inDay / 60000 % 60));
        two(out + 17, unsigned(inDay / 1000 % 60));
        const unsigned milli = unsigned(inDay % 1000);
        out[20] = char('0' + milli / 100);
        two(out + 21, milli % 100);
        const std::string &body = m_bodies[m_random.below(Bodies)];
        std::memcpy(out + 23, body.data(), body.size());
        return 23 + body.size();
    }

private:
    static constexpr unsigned Bodies = 4096;
    Random m_random;
    uint64_t m_ms = 0;
    std::string m_bodies[Bodies];
};

bool writeAll(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Writes exactly `size` bytes of log lines to `path`, the last one ending in
// LF; returns their checksum, or 0 with a message when the disk refuses.
uint64_t generate(const std::string &path, uint64_t size)
{
    const std::string partial = path + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(partial.c_str());
        return 0;
    }
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::vector<char> block(Block + 1024);
    LogLines log;
    uint64_t written = 0;
    bool ok = true;
    while (ok && written < size) {
        size_t used = 0;
        const uint64_t want = std::min<uint64_t>(Block, size - written);
        while (used < want) {
            char line[512];
            const size_t n = log.next(line);
            if (used + n <= want) {
                std::memcpy(block.data() + used, line, n);
                used += n;
            } else if (written + want < size) {
                break; // the line goes to the next block
            } else {
                // The file's last line: dashes to the exact size.
                std::memset(block.data() + used, '-', want - used);
                block[want - 1] = '\n';
                used = want;
            }
        }
        XXH3_64bits_update(state, block.data(), used);
        ok = writeAll(fd, block.data(), used);
        written += used;
    }
    const uint64_t sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        ::unlink(partial.c_str());
        return 0;
    }
    FILE *f = std::fopen((path + ".xxh3").c_str(), "w");
    if (f) {
        std::fprintf(f, "%016llx\n", static_cast<unsigned long long>(sum));
        std::fclose(f);
    }
    return sum;
}

// The checksum kept beside a generated file of the right size, or 0.
uint64_t keptChecksum(const std::string &path, uint64_t size)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || uint64_t(st.st_size) != size)
        return 0;
    FILE *f = std::fopen((path + ".xxh3").c_str(), "r");
    if (!f)
        return 0;
    unsigned long long sum = 0;
    const bool ok = std::fscanf(f, "%llx", &sum) == 1;
    std::fclose(f);
    return ok ? uint64_t(sum) : 0;
}

// The checksum of the first `count` bytes of a file, and the bytes after
// them (the first 256).
uint64_t checksumOf(const std::string &path, uint64_t count, std::string *after)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    XXH3_state_t *state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::vector<char> block(Block);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, block.data(), size_t(std::min<uint64_t>(Block, count - done)));
        if (n <= 0)
            break;
        XXH3_64bits_update(state, block.data(), size_t(n));
        done += uint64_t(n);
    }
    char tail[256];
    const ssize_t n = ::read(fd, tail, sizeof tail);
    after->assign(tail, size_t(std::max<ssize_t>(n, 0)));
    ::close(fd);
    const uint64_t sum = done == count ? XXH3_64bits_digest(state) : 0;
    XXH3_freeState(state);
    return sum;
}

// The memchr floor: the file read once in large blocks, its line feeds
// counted.
uint64_t countLines(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    std::vector<char> block(Block);
    uint64_t lines = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), Block);
        if (n <= 0)
            break;
        const char *p = block.data();
        const char *end = p + n;
        while ((p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p))))) {
            ++lines;
            ++p;
        }
    }
    ::close(fd);
    return lines;
}

void dropFromCache(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The floor of holding a file: read whole into memory of the process's own,
// in blocks kept until the end (the pages are new to the process, as an
// editor's are); returns the bytes read.
uint64_t readAndHold(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    std::vector<std::unique_ptr<char[]>> blocks;
    uint64_t total = 0;
    for (;;) {
        std::unique_ptr<char[]> block(new char[Block]);
        size_t used = 0;
        while (used < Block) {
            const ssize_t n = ::read(fd, block.get() + used, Block - used);
            if (n <= 0)
                break;
            used += size_t(n);
        }
        total += used;
        if (used == 0)
            break;
        blocks.push_back(std::move(block));
        if (used < Block)
            break;
    }
    ::close(fd);
    return total;
}

long memAvailableKb()
{
    FILE *f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %ld", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// --- the process ----------------------------------------------------------------

// A home of the editor's own for the run (settings, the journal of unsaved
// edits, caches): a journal left by another run would ask its question at
// the start, and this run's would ask it of someone else.
std::string g_home;

pid_t launch(const std::vector<std::string> &command, int display)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string name = ":" + std::to_string(display);
        setenv("DISPLAY", name.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (!g_home.empty()) {
            setenv("HOME", g_home.c_str(), 1);
            for (const char *v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
                unsetenv(v);
        }
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // BENCH_EDITOR_STDERR=1 keeps what the editor writes there (with
        // QUENDAL_START_TRACE=1, the steps of its start).
        if (!std::getenv("BENCH_EDITOR_STDERR"))
            dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &a : command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The X side: the program's top-level windows as they are made, mapped and
// named, the changes of their pixels, and keys sent through XTEST.
class Watcher {
public:
    explicit Watcher(int display)
    {
        const std::string name = ":" + std::to_string(display);
        m_c = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netName = xserver::atom(m_c, "_NET_WM_NAME");
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        m_damageEvent = damage->first_event;
        free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        const xcb_query_extension_reply_t *test = xcb_get_extension_data(m_c, &xcb_test_id);
        if (!test || !test->present)
            return;
        readKeyboard();
        xcb_flush(m_c);
        m_ok = true;
    }
    ~Watcher()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }
    bool ok() const { return m_ok; }

    void reset(const std::string &fileName)
    {
        m_windows.reset(m_c, m_netName, fileName);
        m_mapped = m_named = m_damaged = -1;
        m_main = 0;
    }

    // Reads the events that came, for up to `ms` milliseconds.
    void pump(int ms, double start)
    {
        pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
        poll(&p, 1, ms);
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
            handle(e, start);
            std::free(e);
        }
    }

    double mapped() const { return m_mapped; }
    double named() const { return m_named; }
    // The last change of pixels, relative to the start given to pump().
    double damaged() const { return m_damaged; }
    void forgetDamage() { m_damaged = -1; }

    // Puts the keyboard focus on the main window.
    void focus()
    {
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, m_main, XCB_CURRENT_TIME);
        xcb_flush(m_c);
    }

    // A key, with Control held when asked, pressed and released.
    void key(uint32_t keysym, bool control)
    {
        const uint8_t code = codeOf(keysym);
        const uint8_t ctrl = codeOf(0xffe3);
        if (control)
            xcb_test_fake_input(m_c, XCB_KEY_PRESS, ctrl, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        if (control)
            xcb_test_fake_input(m_c, XCB_KEY_RELEASE, ctrl, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    // Waits until the server has answered everything sent so far and drops
    // what came meanwhile.
    void drain()
    {
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_c))
            std::free(e);
    }

private:
    void readKeyboard()
    {
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        m_minCode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *r = xcb_get_keyboard_mapping_reply(
            m_c, xcb_get_keyboard_mapping(m_c, setup->min_keycode, uint8_t(count)), nullptr);
        if (!r)
            return;
        m_perCode = r->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(r);
        m_keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(r));
        free(r);
    }

    uint8_t codeOf(uint32_t keysym) const
    {
        for (size_t i = 0; m_perCode > 0 && i < m_keysyms.size(); ++i)
            if (m_keysyms[i] == keysym)
                return uint8_t(m_minCode + i / m_perCode);
        return 0;
    }

    void handle(xcb_generic_event_t *e, double start)
    {
        const double t = now() - start;
        const uint8_t type = e->response_type & 0x7f;
        if (m_damageEvent && type == m_damageEvent + XCB_DAMAGE_NOTIFY) {
            auto *ev = reinterpret_cast<xcb_damage_notify_event_t *>(e);
            xcb_damage_subtract(m_c, ev->damage, XCB_NONE, XCB_NONE);
            xcb_flush(m_c);
            m_damaged = t;
            return;
        }
        const xserver::TopLevels::Change change = m_windows.handle(e);
        if (change.window == XCB_NONE)
            return;
        if (change.justMapped && m_mapped < 0) {
            m_mapped = t;
            m_main = change.window;
            const xcb_damage_damage_t damage = xcb_generate_id(m_c);
            xcb_damage_create(m_c, damage, change.window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            xcb_flush(m_c);
        }
        if (change.mapped && change.named && m_named < 0)
            m_named = t;
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_main = 0;
    xcb_atom_t m_netName = 0;
    uint8_t m_damageEvent = 0;
    uint8_t m_minCode = 0;
    int m_perCode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
    xserver::TopLevels m_windows;
    double m_mapped = -1, m_named = -1, m_damaged = -1;
    bool m_ok = false;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

uint64_t fileSize(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Until the change of pixels that follows a key, or `limitS` seconds.
double untilDamage(Watcher &watcher, double start, double limitS)
{
    watcher.forgetDamage();
    while (watcher.damaged() < 0 && now() - start < limitS)
        watcher.pump(5, start);
    return watcher.damaged();
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string file = argc > 1 ? argv[1] : "/tmp/quendal-bench/log-10GiB.log";
    const double gib = argc > 2 ? std::atof(argv[2]) : 10;
    const uint64_t size = uint64_t(gib * double(1ull << 30));
    const std::string executable = argc > 3 ? argv[3] : QUENDAL_EXECUTABLE;
    if (size < (1u << 20)) {
        std::fprintf(stderr, "usage: %s [FILE [GIB [EXECUTABLE]]]\n", argv[0]);
        return 2;
    }
    std::string folder = file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/'));
    if (folder.empty())
        folder = ".";
    std::system(("mkdir -p '" + folder + "'").c_str());

    // Room: the log, the editor's copy and the save's new file beside it.
    uint64_t sum = keptChecksum(file, size);
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) != 0) {
        std::perror(folder.c_str());
        return 1;
    }
    const uint64_t freeBytes = uint64_t(fs.f_bavail) * fs.f_frsize;
    const uint64_t needed = (sum ? 0 : size) + 2 * size + (uint64_t(1) << 30);
    if (freeBytes < needed) {
        std::printf("skipped: %s has %.1f GiB free, the run needs %.1f GiB (the log, a copy and a saved copy)\n",
                    folder.c_str(), double(freeBytes) / (1ull << 30), double(needed) / (1ull << 30));
        return 0;
    }
    const long availableKb = memAvailableKb();
    if (availableKb >= 0 && double(availableKb) * 1024 < 1.2 * double(size)) {
        std::printf("skipped: %.1f GiB of memory available, the run needs %.1f GiB (1.2 x the log)\n",
                    double(availableKb) / (1 << 20), 1.2 * double(size) / (1ull << 30));
        return 0;
    }

    if (!sum) {
        std::printf("generating %s (%.1f GiB)...\n", file.c_str(), double(size) / (1ull << 30));
        std::fflush(stdout);
        const double t = now();
        sum = generate(file, size);
        if (!sum)
            return 1;
        std::printf("generated in %.1f s\n", now() - t);
    }
    const std::string run = file + ".run";
    g_copy = run;
    std::signal(SIGINT, interrupted);
    std::signal(SIGTERM, interrupted);
    const std::string runName = run.substr(run.rfind('/') + 1);

    // Floors.
    std::system("sync");
    double t = now();
    if (std::system(("cp '" + file + "' '" + run + "' && sync").c_str()) != 0) {
        std::fprintf(stderr, "cp failed\n");
        ::unlink(run.c_str());
        return 1;
    }
    const double cpSync = now() - t;
    // The original's pages leave the cache, so that the copy the editor
    // reads stays in it, as a log just written or read would be.
    dropFromCache(file);
    t = now();
    const uint64_t lines = countLines(run);
    const double memchrPass = now() - t;

    t = now();
    readAndHold(run);
    const double held = now() - t;
    std::printf("floors: cp + sync %.2f s, memchr %.2f s (%llu lines), read and held %.2f s\n", cpSync,
                memchrPass, static_cast<unsigned long long>(lines), held);
    std::fflush(stdout);
    if (::access(executable.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "no executable %s: build it first\n", executable.c_str());
        ::unlink(run.c_str());
        return 1;
    }

    char home[] = "/tmp/bench-huge-home-XXXXXX";
    if (mkdtemp(home))
        g_home = home;
    const xserver::Display server = xserver::start();
    g_server = server.server;
    if (server.number < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        ::unlink(run.c_str());
        return 1;
    }
    int result = 0;
    {
        Watcher watcher(server.number);
        if (!watcher.ok()) {
            std::fprintf(stderr, "cannot connect to display :%d with DAMAGE and XTEST\n", server.number);
            result = 1;
        } else {
            std::vector<double> empty;
            for (int i = 0; i < 4; ++i) {
                watcher.reset(std::string());
                const double start = now();
                const pid_t pid = launch({executable}, server.number);
                while (watcher.mapped() < 0 && now() - start < 30)
                    watcher.pump(20, start);
                stop(pid);
                watcher.drain();
                if (i > 0 && watcher.mapped() >= 0)
                    empty.push_back(watcher.mapped());
                sleepMs(200);
            }
            const double emptyWindow = median(empty);

            watcher.reset(runName);
            const double start = now();
            const pid_t pid = launch({executable, run}, server.number);
            g_editor = pid;
            // The first screen: the first change of pixels once the title
            // names the file.
            double firstScreen = -1;
            while (firstScreen < 0 && now() - start < 120) {
                watcher.pump(5, start);
                if (watcher.named() >= 0 && watcher.damaged() >= watcher.named())
                    firstScreen = watcher.damaged();
                else if (watcher.named() >= 0 && watcher.damaged() < watcher.named())
                    watcher.forgetDamage();
            }
            // Idle: no processor time used for 1.5 s (given up after
            // IdleLimit seconds).
            double lastCpu = cpuSeconds(pid), idleSince = now() - start;
            while (now() - start < IdleLimit) {
                watcher.pump(100, start);
                const double cpu = cpuSeconds(pid);
                if (cpu < 0)
                    break;
                if (cpu != lastCpu) {
                    lastCpu = cpu;
                    idleSince = now() - start;
                } else if (now() - start - idleSince >= 1.5) {
                    break;
                }
            }
            const double cpu = cpuSeconds(pid);
            const long peakKb = peakKilobytes(pid);
            const bool idle = now() - start - idleSince >= 1.5;
            std::printf("window %.3f s, first screen %.3f s, %s %.2f s, cpu %.2f s, peak %.0f MB\n",
                        watcher.mapped(), firstScreen, idle ? "idle" : "still busy at", idle ? idleSince : now() - start,
                        cpu, double(peakKb) / 1024);
            std::fflush(stdout);

            watcher.focus();
            watcher.drain();
            sleepMs(500);
            double keyStart = now();
            watcher.key(0xff57, true); // Ctrl+End
            const double ctrlEnd = untilDamage(watcher, keyStart, 10);
            // Until the window is still for half a second (at most 3 s: the
            // caret panel's counting may go on repainting).
            for (double quiet = now(), settle = now(); now() - quiet < 0.5 && now() - settle < 3;) {
                watcher.forgetDamage();
                watcher.pump(50, keyStart);
                if (watcher.damaged() >= 0)
                    quiet = now();
            }
            // Letters at the end, a third of a second apart: the first one
            // starts the journal of unsaved edits, the others only edit.
            std::vector<double> keys;
            for (size_t k = 0; k < Typed.size(); ++k) {
                keyStart = now();
                watcher.key(uint32_t(Typed[k]), false);
                keys.push_back(untilDamage(watcher, keyStart, 10));
                sleepMs(300);
            }
            const double firstKey = keys.front();
            const double typed = median(std::vector<double>(keys.begin() + 1, keys.end()));
            std::printf("ctrl+end %.1f ms, first key at the end %.1f ms, the next ones' median %.1f ms\n",
                        ctrlEnd * 1000, firstKey * 1000, typed * 1000);
            std::fflush(stdout);
            sleepMs(200);

            // Ctrl+S: done when the file on disk has the letter.
            const double saveStart = now();
            watcher.key('s', true);
            double saved = -1;
            while (now() - saveStart < 600) {
                watcher.pump(5, saveStart);
                if (fileSize(run) == size + Typed.size()) {
                    saved = now() - saveStart;
                    break;
                }
            }
            sleepMs(300);
            const long peakAfterSaveKb = peakKilobytes(pid);
            stop(pid);
            g_editor = -1;
            watcher.drain();

            std::string after;
            const bool same = saved >= 0 && checksumOf(run, size, &after) == sum && after == Typed;

            const double fileMb = double(size) / (1 << 20);
            std::printf("| file | lines | cp + sync | memchr | read and held | empty window |\n|---|---|---|---|---|---|\n");
            std::printf("| %.1f GiB | %llu | %.2f s | %.2f s | %.2f s | %.3f s |\n\n", double(size) / (1ull << 30),
                        static_cast<unsigned long long>(lines), cpSync, memchrPass, held, emptyWindow);
            std::printf("| window | first screen | idle | cpu | peak | ctrl+end | first key at end | next keys | save | saved byte for byte |\n"
                        "|---|---|---|---|---|---|---|---|---|---|\n");
            std::printf("| %.3f s | %.3f s | %s%.2f s | %.2f s | %.0f MB (%.3f x) | %.1f ms | %.1f ms | %.1f ms | %.2f s (%.2f x cp + sync) | %s |\n",
                        watcher.mapped(), firstScreen, idle ? "" : "not idle after ", idle ? idleSince : IdleLimit, cpu, double(peakKb) / 1024,
                        double(peakKb) / 1024 / fileMb, ctrlEnd * 1000, firstKey * 1000, typed * 1000, saved,
                        saved / cpSync, same ? "yes" : "NO");
            std::printf("targets: first screen <= empty window + 0.5 s (%.3f s), idle <= 20 s, peak <= 1.1 x, "
                        "save <= 1.5 x cp + sync; peak after the save %.0f MB (%.3f x)\n",
                        emptyWindow + 0.5, double(peakAfterSaveKb) / 1024, double(peakAfterSaveKb) / 1024 / fileMb);
            if (!same)
                result = 1;
        }
    }
    kill(server.server, SIGTERM);
    waitpid(server.server, nullptr, 0);
    ::unlink(run.c_str());
    if (!g_home.empty())
        std::system(("rm -rf '" + g_home + "'").c_str());
    return result;
}
