#include "common/Clock.h"

#include <QTime>

#include <chrono>
#include <ctime>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace kt {

double SystemSecondsSinceMidnight() {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

double SystemMonotonicSeconds() {
#if defined(_WIN32)
    // The performance counter: monotonic, to a fraction of a microsecond, and it counts the
    // time the machine sleeps or hibernates, as Linux's boot-time clock does. (The unbiased
    // interrupt time leaves the sleep out; GetTickCount64 counts it but only to 10-16 ms.)
    static const double frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER count{};
    if (frequency > 0 && ::QueryPerformanceCounter(&count))
        return static_cast<double>(count.QuadPart) / frequency;
#elif defined(CLOCK_BOOTTIME)
    // Linux's boot-time clock: monotonic, and, unlike CLOCK_MONOTONIC, it runs on while the
    // machine is suspended, so that the lines a suspend missed count as missed.
    timespec boot{};
    if (::clock_gettime(CLOCK_BOOTTIME, &boot) == 0)
        return static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
#endif
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

} // namespace kt
