// What the benchmarks that start a program on a private X server share:
// starting Xvfb on a free display, asking the server for atoms and titles,
// and reading the started program's processor time and peak memory.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace xserver {

inline double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Display {
    pid_t server = -1;
    int number = -1;
};

// Starts Xvfb on a free display it picks itself (-displayfd).
inline Display start()
{
    Display d;
    int fds[2];
    if (pipe(fds) != 0)
        return d;
    d.server = fork();
    if (d.server == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        text += c;
    close(fds[0]);
    if (!text.empty())
        d.number = std::atoi(text.c_str());
    return d;
}

inline xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The window's title (_NET_WM_NAME, else WM_NAME).
inline std::string title(xcb_connection_t *c, xcb_window_t w, xcb_atom_t netName)
{
    for (const xcb_atom_t property : {netName, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        if (!r)
            continue;
        std::string text(static_cast<const char *>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
        std::free(r);
        if (!text.empty())
            return text;
    }
    return {};
}

// The top-level windows a started program makes, as the server tells of
// them through the root window's substructure events: when each is mapped
// and when its title names the file.
class TopLevels {
public:
    // What an event changed, for the window it concerns (XCB_NONE when it
    // concerns none of them): whether that window is mapped now, whether
    // this very event mapped it, and whether its title names the file.
    struct Change {
        xcb_window_t window = XCB_NONE;
        bool mapped = false;
        bool justMapped = false;
        bool named = false;
    };

    // Forgets the windows seen; the titles are looked for `fileName` (none
    // names an empty one). `netName` is the atom _NET_WM_NAME.
    void reset(xcb_connection_t *c, xcb_atom_t netName, std::string fileName)
    {
        m_c = c;
        m_netName = netName;
        m_fileName = std::move(fileName);
        m_windows.clear();
    }

    Change handle(const xcb_generic_event_t *e)
    {
        switch (e->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            auto *ev = reinterpret_cast<const xcb_create_notify_event_t *>(e);
            if (ev->override_redirect)
                return {};
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_c, ev->window, XCB_CW_EVENT_MASK, &mask);
            // A title set before the mask took hold is read now.
            m_windows.push_back({ev->window, false, namesFile(ev->window)});
            return changeOf(m_windows.back(), false);
        }
        case XCB_MAP_NOTIFY: {
            Window *w = find(reinterpret_cast<const xcb_map_notify_event_t *>(e)->window);
            if (!w)
                return {};
            w->mapped = true;
            return changeOf(*w, true);
        }
        case XCB_PROPERTY_NOTIFY: {
            auto *ev = reinterpret_cast<const xcb_property_notify_event_t *>(e);
            if (ev->atom != m_netName && ev->atom != XCB_ATOM_WM_NAME)
                return {};
            Window *w = find(ev->window);
            if (!w)
                return {};
            w->named = namesFile(ev->window);
            return changeOf(*w, false);
        }
        default:
            return {};
        }
    }

private:
    struct Window {
        xcb_window_t id;
        bool mapped;
        bool named;
    };

    static Change changeOf(const Window &w, bool justMapped) { return {w.id, w.mapped, justMapped, w.named}; }

    bool namesFile(xcb_window_t w) const
    {
        return !m_fileName.empty() && title(m_c, w, m_netName).find(m_fileName) != std::string::npos;
    }

    Window *find(xcb_window_t id)
    {
        for (Window &w : m_windows)
            if (w.id == id)
                return &w;
        return nullptr;
    }

    xcb_connection_t *m_c = nullptr;
    xcb_atom_t m_netName = XCB_NONE;
    std::string m_fileName;
    std::vector<Window> m_windows;
};

// The processor time a process has used so far, in seconds (-1 if gone).
inline double cpuSeconds(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char buffer[4096];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    const char *p = std::strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    // After the name: state and 10 more fields, then utime and stime.
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A process's peak resident memory so far (VmHWM), in kilobytes.
inline long peakKilobytes(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

} // namespace xserver
