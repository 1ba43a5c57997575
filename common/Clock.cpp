#include "common/Clock.h"

#include <QDateTime>

#include <chrono>
#include <ctime>
#include <limits>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace kt {

double SecondsSinceMidnight(int64_t utcMs, int utcOffsetSeconds) {
    constexpr int64_t kDayMs = 86'400'000;
    const int64_t local = utcMs + int64_t{utcOffsetSeconds} * 1000;
    return static_cast<double>((local % kDayMs + kDayMs) % kDayMs) / 1000.0;
}

double SystemSecondsSinceMidnight() {
    // Asking for the local time has the C library look at the time zone's file again (a system
    // call each time), and the polling asks 20 times a second. The offset from UTC changes
    // only on a whole second, so it is asked once per second of UTC and is exact all the same.
    thread_local int64_t second = std::numeric_limits<int64_t>::min();
    thread_local int offset = 0;
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const int64_t thisSecond = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (thisSecond != second) {
        second = thisSecond;
        offset = QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc();
    }
    return SecondsSinceMidnight(now, offset);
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
