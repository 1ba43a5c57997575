#include "common/Clock.h"

#include <QTime>

#include <chrono>
#include <ctime>

namespace kt {

double SystemSecondsSinceMidnight() {
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

double SystemMonotonicSeconds() {
#ifdef CLOCK_BOOTTIME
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
