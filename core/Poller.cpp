#include "core/Poller.h"

#include <algorithm>
#include <cmath>

namespace kt {
namespace {

constexpr double kDueTolerance = 1e-6;

} // namespace

DueLines LinesDue(uint64_t next, int32_t intervalMs, double elapsed) {
    const double interval = intervalMs / 1000.0;
    if (elapsed < 0 || interval <= 0)
        return {next, next};
    // Line k is due at k × interval; the last due one is the one at or before `elapsed`.
    // A microsecond of tolerance keeps a line whose time equals the elapsed time (0.3 as
    // 3 × 0.1, or a sum of many ticks) from slipping to the next tick by a rounding error.
    const auto end = static_cast<uint64_t>(std::floor((elapsed + kDueTolerance) / interval)) + 1;
    if (end <= next)
        return {next, next};
    uint64_t first = next;
    if (elapsed - static_cast<double>(first) * interval > kMaxLogBacklogSeconds)
        first = end - 1; // only the line due now; the missed ones stay out of the file
    return {first, end};
}

Poller::Poller(DataLogger& logger, const Clock& clock, std::function<void(double)> readCycle,
               std::function<Reading()> latest)
    : logger_(logger), clock_(clock), readCycle_(std::move(readCycle)), latest_(std::move(latest)) {
}

void Poller::Tick() {
    const double t = clock_.SecondsSinceMidnight();
    if (ReadDue || LastReadTime + kReadPeriodSeconds < t || t < LastReadTime) {
        ReadDue = false;
        readCycle_(t);
        LastReadTime = clock_.SecondsSinceMidnight();
    }

    LoggerState& log = logger_.state;
    if (!log.LoggingActive)
        return;
    if (log.LogIntervalMs <= 0) {
        if (LastLogTime + log.LogIntervalMs / 1000.0 < t || t < LastLogTime) {
            logger_.WriteLine(latest_());
            LastLogTime = clock_.SecondsSinceMidnight();
        }
        return;
    }
    LogDueLines();
}

// Line k of a run is due at the run's start plus k intervals, whenever the lines before it
// were written, so the times in the file never fall behind the clock. Line 0 comes at the
// first tick of the run; a tick writes every line that has fallen due since the last one,
// which for intervals shorter than the tick is several. The schedule runs on the monotonic
// clock: the time of day may jump (midnight, summer time, a clock set by hand) while the
// lines keep to the real time that has passed.
void Poller::LogDueLines() {
    LoggerState& log = logger_.state;
    const double now = clock_.MonotonicSeconds();
    if (log.LogSampleCount == 0)
        logStart_ = now;
    const DueLines due = LinesDue(log.LogSampleCount, log.LogIntervalMs, now - logStart_);
    log.LogSampleCount = due.first;
    while (log.LoggingActive && log.LogSampleCount < due.end) {
        logger_.WriteLine(latest_());
        LastLogTime = clock_.SecondsSinceMidnight();
    }
}

void Poller::LeaveOutPassedLines() {
    LoggerState& log = logger_.state;
    // Before its first line a run has no schedule yet: it begins at its first tick.
    if (!log.LoggingActive || log.LogSampleCount == 0 || log.LogIntervalMs <= 0)
        return;
    const double interval = log.LogIntervalMs / 1000.0;
    const double elapsed = clock_.MonotonicSeconds() - logStart_;
    const auto next = static_cast<uint64_t>(std::ceil(elapsed / interval - kDueTolerance));
    log.LogSampleCount = std::max(log.LogSampleCount, next);
}

} // namespace kt
