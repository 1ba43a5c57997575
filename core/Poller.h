#pragma once
// The polling tick: what happens every 50 ms without a user's action, for the window and the
// logging command alike. It reads the selected sensor once more than 0.05 s have passed since
// the last read (on the time of day), and, while logging is on, writes the log lines that have
// fallen due (on the monotonic clock).

#include "common/Clock.h"
#include "logger/DataLogger.h"

#include <functional>

namespace kt {

inline constexpr int kPollIntervalMs = 50;
inline constexpr double kReadPeriodSeconds = 0.05;
// Lines overdue by more than this (a stalled program, a suspended machine) are not written
// late with stale readings: their times are left out, so the time column stays true.
inline constexpr double kMaxLogBacklogSeconds = 1.0;

class Poller {
  public:
    // `clock`'s time of day paces the reads, its monotonic clock the log lines. `readCycle`
    // reads the sensor and publishes the reading, given the tick's time of day; the clock is
    // read again after it returns. `latest` gives the reading that a line due
    // is written of: the latest of the selected type.
    Poller(DataLogger& logger, const Clock& clock, std::function<void(double tickTime)> readCycle,
           std::function<Reading()> latest);

    // One tick of the polling timer.
    void Tick();

    // The board was away and is back: the lines of the running log whose time has passed are
    // left out, so that every line written holds a reading taken at its time. The time
    // column jumps by the gap.
    void LeaveOutPassedLines();

    // The clock value taken after the last read cycle.
    double LastReadTime = 0;
    // The next tick reads whatever the time: the selected sensor has no reading yet (a type
    // chosen that was never read), and no log line may be written before it has one.
    bool ReadDue = false;
    // The clock value taken after the last log line; paces lines of an interval of 0 or
    // below: one per tick once the clock is past it plus the interval.
    double LastLogTime = 0;

  private:
    void LogDueLines();

    DataLogger& logger_;
    const Clock& clock_;
    std::function<void(double)> readCycle_;
    std::function<Reading()> latest_;

    // Where line 0 of the current logging run was due, on the monotonic clock.
    double logStart_ = 0;
};

// The line numbers of a logging run at `intervalMs` that are due `elapsed` seconds after its
// line 0, from line `next` on: [first, end). Lines overdue by more than the backlog limit are
// skipped, so `first` may lie beyond `next`.
struct DueLines {
    uint64_t first;
    uint64_t end;
};
DueLines LinesDue(uint64_t next, int32_t intervalMs, double elapsed);

} // namespace kt
