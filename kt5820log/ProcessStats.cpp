// The figures of the running process, as each system gives them.

#include "kt5820log/Metrics.h"

#if defined(Q_OS_WIN)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kt::metrics {

#if defined(Q_OS_WIN)

namespace {

// A FILETIME's 100-nanosecond units as seconds.
double Seconds(const FILETIME& time) {
    const ULONGLONG units = (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(units) / 1e7;
}

} // namespace

// Windows has handles, not file descriptors: the two fd figures stay out.
ProcessStats ReadProcessStats() {
    ProcessStats stats;
    const HANDLE process = GetCurrentProcess();
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        stats.cpuSeconds = Seconds(kernel) + Seconds(user);
        constexpr double kFrom1601To1970 = 11644473600.0;
        stats.startTimeSeconds = Seconds(created) - kFrom1601To1970;
    }
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(process, &memory, sizeof memory))
        stats.residentBytes = static_cast<double>(memory.WorkingSetSize);
    return stats;
}

#else

namespace {

// The whole of a small file of /proc, read with plain system calls: a scrape reads two, and
// Qt's files and folders cost ten times as much here.
QByteArray FileText(const char* path) {
    QByteArray text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, got);
    ::close(fd);
    return text;
}

// The open file descriptors, less the one that reads their folder; empty without /proc.
std::optional<double> OpenFds() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return std::nullopt;
    int count = 0;
    while (const dirent* entry = ::readdir(folder))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(folder);
    return count - 1;
}

// The time of the boot in seconds since the epoch, from /proc/stat.
double BootTime() {
    static const double bootTime = [] {
        for (const QByteArray& line : FileText("/proc/stat").split('\n'))
            if (line.startsWith("btime "))
                return line.mid(6).trimmed().toDouble();
        return 0.0;
    }();
    return bootTime;
}

} // namespace

ProcessStats ReadProcessStats() {
    ProcessStats stats =
        ParseProcStat(FileText("/proc/self/stat"), static_cast<double>(sysconf(_SC_CLK_TCK)),
                      BootTime(), static_cast<double>(sysconf(_SC_PAGESIZE)));
    stats.openFds = OpenFds();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        stats.maxFds = static_cast<double>(limit.rlim_cur);
    return stats;
}

#endif

} // namespace kt::metrics
