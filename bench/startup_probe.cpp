// Starts a program and tells how long it took until its window of a given title was mapped.
//
//   startup_probe TITLE PROGRAM [ARGUMENTS...]
//
// It listens on the X server of $DISPLAY for windows being mapped on the root window (without a
// window manager, a top-level window is a child of the root), then starts the program and
// waits. When a window whose WM_NAME is TITLE is mapped it prints one line,
//   mapped MILLISECONDS PID CPU_MILLISECONDS
// with the CPU time the program had used by then (every thread) last, and stays the program's
// parent until the program ends (stop it with a signal to PID), then ends with its status. The
// clock starts just before the program is started, so the figure holds everything from loading the
// program to the map: the dynamic linker, the toolkit and the program's own start-up.

#include <xcb/xcb.h>

#include <dirent.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

std::string windowName(xcb_connection_t* x, xcb_window_t window) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(x, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(
        xcb_get_property_reply(x, cookie, nullptr));
    if (!reply || reply->format != 8)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

// The CPU time a process has used so far, ms, to the nanosecond: the sum over its threads of
// their time on a CPU (/proc/PID/task/*/schedstat). The ticks of /proc/PID/stat are too coarse
// for a start-up.
double cpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tasks.c_str()), closedir);
    if (!dir)
        return -1;
    double ns = 0;
    while (const dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = tasks + "/" + entry->d_name + "/schedstat";
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "r"), std::fclose);
        unsigned long long onCpu = 0;
        if (f && std::fscanf(f.get(), "%llu", &onCpu) == 1)
            ns += static_cast<double>(onCpu);
    }
    return ns / 1e6;
}

int exitStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGTERM ? 0 : 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TITLE PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const std::string title = argv[1];
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "startup_probe: no X server at DISPLAY=%s\n",
                     std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask);
    if (std::unique_ptr<xcb_generic_error_t, FreeDeleter> error{xcb_request_check(x, selected)}) {
        std::fprintf(stderr, "startup_probe: can't listen on the root window (error %d)\n",
                     error->error_code);
        return 2;
    }

    const double start = nowMs();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("startup_probe: fork");
        return 2;
    }
    if (child == 0) {
        close(xcb_get_file_descriptor(x));
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "startup_probe: can't start %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }

    // The X connection ends when the program's window appears or the program ends first
    // (then no event comes; the wait below notices the closed pipe only through the child).
    bool found = false;
    while (!found) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(xcb_poll_for_event(x));
        if (!event) {
            if (xcb_connection_has_error(x))
                break;
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == child) {
                std::fprintf(stderr, "startup_probe: the program ended before its window\n");
                return exitStatus(status) == 0 ? 1 : exitStatus(status);
            }
            // Sleep until the X connection has something to read, at most 10 ms.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(xcb_get_file_descriptor(x), &readable);
            timeval wait{0, 10'000};
            select(xcb_get_file_descriptor(x) + 1, &readable, nullptr, nullptr, &wait);
            continue;
        }
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const double mapped = nowMs();
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
        if (windowName(x, map->window) == title) {
            std::printf("mapped %.1f %d %.1f\n", mapped - start, static_cast<int>(child),
                        cpuMs(child));
            std::fflush(stdout);
            found = true;
        }
    }
    xcb_disconnect(x);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return found ? exitStatus(status) : 1;
}
