// The start of the editor beside the floor Qt itself sets: the real
// executable and bare_window (a QMainWindow holding a QPlainTextEdit) are each
// started with the same file on the command line, in turns, on a private
// virtual display, and timed from the start of the process:
//
//   window   the program's first top-level window is mapped (on screen)
//   file     its title names the file (the editor shows the file's name once
//            the file is in; the bare window reads it before it shows)
//   cpu      processor time the process used until then
//
//   build/bench/bench_launch FILE [ROUNDS] [EDITOR [FLOOR]]
//
// ROUNDS defaults to 21; EDITOR and FLOOR default to the build's quendal and
// bare_window. The programs run in the order editor, floor, floor, editor, ...
// so that a change of the machine's load falls on both alike; a first
// unmeasured round brings their files into the page cache. The X events are
// read as they come (no polling), so the times are those of the X server.
// Needs Xvfb.

#include "XServer.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using xserver::cpuSeconds;
using xserver::now;
using xserver::peakKilobytes;

struct Launch {
    double window = -1;
    double file = -1;
    double cpu = -1;
    long peakKb = 0;
};

class Watcher {
public:
    Watcher(int display, std::string fileName) : m_fileName(std::move(fileName))
    {
        const std::string name = ":" + std::to_string(display);
        m_c = xcb_connect(name.c_str(), nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_netName = xserver::atom(m_c, "_NET_WM_NAME");
        xcb_flush(m_c);
        m_ok = true;
    }
    ~Watcher()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }
    bool ok() const { return m_ok; }

    // Starts the command and times it until its window names the file.
    Launch run(const std::vector<std::string> &command, int display)
    {
        m_windows.reset(m_c, m_netName, m_fileName);
        Launch result;
        const double start = now();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string name = ":" + std::to_string(display);
            setenv("DISPLAY", name.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char *> argv;
            for (const std::string &a : command)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        const double deadline = start + 60;
        while (result.file < 0 && now() < deadline) {
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&p, 1, 100);
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                handle(e, start, result);
                std::free(e);
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                std::fprintf(stderr, "%s ended before its window named the file\n", command[0].c_str());
                return result;
            }
        }
        result.cpu = cpuSeconds(pid);
        result.peakKb = peakKilobytes(pid);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // Let the server forget the windows before the next start.
        drain();
        return result;
    }

private:
    // Waits until the server has answered everything sent so far and drops
    // the events of the ended program.
    void drain()
    {
        free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_c))
            std::free(e);
    }

    void handle(const xcb_generic_event_t *e, double start, Launch &result)
    {
        const xserver::TopLevels::Change change = m_windows.handle(e);
        if (change.window == XCB_NONE)
            return;
        const double t = now() - start;
        if (change.justMapped && result.window < 0)
            result.window = t;
        if (change.mapped && change.named && result.file < 0)
            result.file = t;
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_netName = 0;
    std::string m_fileName;
    xserver::TopLevels m_windows;
    bool m_ok = false;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS] [EDITOR [FLOOR]]\n", argv[0]);
        return 2;
    }
    char file[PATH_MAX];
    if (!realpath(argv[1], file)) {
        std::fprintf(stderr, "no file %s\n", argv[1]);
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    const std::string editor = argc > 3 ? argv[3] : QUENDAL_EXECUTABLE;
    const std::string floor = argc > 4 ? argv[4] : BARE_WINDOW_EXECUTABLE;
    std::string fileName = file;
    fileName = fileName.substr(fileName.rfind('/') + 1);

    const xserver::Display display = xserver::start();
    if (display.number < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    int result = 0;
    {
        Watcher watcher(display.number, fileName);
        if (!watcher.ok()) {
            std::fprintf(stderr, "cannot connect to display :%d\n", display.number);
            result = 1;
        } else {
            const std::vector<std::string> commands[2] = {{editor, file}, {floor, file}};
            std::vector<Launch> launches[2];
            for (int round = 0; round <= rounds; ++round) {
                for (int k = 0; k < 2; ++k) {
                    const int which = (round % 2 == 0) == (k == 0) ? 0 : 1;
                    const Launch l = watcher.run(commands[which], display.number);
                    if (l.file < 0) {
                        std::fprintf(stderr, "%s: no window named the file\n", commands[which][0].c_str());
                        result = 1;
                    } else if (round > 0) {
                        launches[which].push_back(l);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
            double medians[2][3];
            std::printf("| program | window | file | cpu | peak |\n|---|---|---|---|---|\n");
            for (int which = 0; which < 2; ++which) {
                std::vector<double> window, named, cpu, peak;
                for (const Launch &l : launches[which]) {
                    window.push_back(l.window);
                    named.push_back(l.file);
                    cpu.push_back(l.cpu);
                    peak.push_back(double(l.peakKb));
                }
                medians[which][0] = median(window);
                medians[which][1] = median(named);
                medians[which][2] = median(cpu);
                std::printf("| %s | %.3f s | %.3f s | %.2f s | %.0f MB |\n",
                            commands[which][0].substr(commands[which][0].rfind('/') + 1).c_str(), medians[which][0],
                            medians[which][1], medians[which][2], median(peak) / 1024);
            }
            std::printf("| ratio | %.2f | %.2f | | |\n", medians[0][0] / medians[1][0], medians[0][1] / medians[1][1]);
            std::printf("medians of %d launches each, %s\n", rounds, fileName.c_str());
        }
    }
    kill(display.server, SIGTERM);
    waitpid(display.server, nullptr, 0);
    return result;
}
