#include "common/Clock.h"

#include <QDateTime>

#include <chrono>
#include <ctime>
#include <thread>
#if defined(_WIN32)
#include <windows.h>
#endif

namespace kt {
namespace {

constexpr int64_t kMinuteMs = 60'000;

int ZoneOffsetAt(int64_t utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc();
}

class SystemClockImpl final : public Clock {
  public:
    double MonotonicSeconds() const override { return SystemMonotonicSeconds(); }
    int64_t WallMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    int LocalOffsetSeconds(int64_t utcMs) const override { return SystemLocalOffsetSeconds(utcMs); }
};

} // namespace

double Clock::SecondsSinceMidnight() const {
    const int64_t now = WallMs();
    return kt::SecondsSinceMidnight(now, LocalOffsetSeconds(now));
}

const Clock& SystemClock() {
    static const SystemClockImpl clock;
    return clock;
}

double SecondsSinceMidnight(int64_t utcMs, int utcOffsetSeconds) {
    constexpr int64_t kDayMs = 86'400'000;
    const int64_t local = utcMs + int64_t{utcOffsetSeconds} * 1000;
    return static_cast<double>((local % kDayMs + kDayMs) % kDayMs) / 1000.0;
}

double SystemSecondsSinceMidnight() {
    return SystemClock().SecondsSinceMidnight();
}

void SleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

int LocalOffsetCache::At(int64_t utcMs) {
    const int64_t minute = utcMs >= 0 ? utcMs / kMinuteMs : (utcMs - kMinuteMs + 1) / kMinuteMs;
    if (minute == minute_)
        return offset_;
    const int start = ZoneOffsetAt(minute * kMinuteMs);
    const int end = ZoneOffsetAt(minute * kMinuteMs + kMinuteMs - 1);
    if (start != end) {
        // The offset changes within this minute: every moment of it is asked about.
        minute_ = std::numeric_limits<int64_t>::min();
        return ZoneOffsetAt(utcMs);
    }
    minute_ = minute;
    offset_ = start;
    return offset_;
}

int SystemLocalOffsetSeconds(int64_t utcMs) {
    thread_local LocalOffsetCache cache;
    return cache.At(utcMs);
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
