#pragma once
// What the program reads of time, in one interface: the monotonic clock that paces the log,
// the wall clock that stamps the readings, and the local offset from UTC that the time of day
// and the chart's labels need. The session, the logger, the metrics and the chart read it, so
// that one fake clock drives a whole test.

#include <cstdint>
#include <functional>
#include <limits>

namespace kt {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds on a clock that only ever runs forward at the pace of real time, from a start
    // of its own: midnight, a change to or from summer time and a clock set by hand leave it
    // alone, while the time a suspended machine sleeps counts. The log's schedule counts on
    // it, so that the time column keeps to the real time since logging started.
    virtual double MonotonicSeconds() const = 0;
    // Milliseconds since the epoch: the time line of the readings.
    virtual int64_t WallMs() const = 0;
    // How many seconds local time is ahead of UTC at the moment `utcMs`.
    virtual int LocalOffsetSeconds(int64_t utcMs) const = 0;
    // Seconds elapsed since local midnight now, with a fractional part; falls back to 0 at
    // midnight. What is defined by the time of day reads it (the read cadence, midnight).
    virtual double SecondsSinceMidnight() const;
};

// The computer's clocks and time zone.
const Clock& SystemClock();

// A clock read as a function: seconds since local midnight (the board's waits).
using TimeOfDay = std::function<double()>;

// The computer's time of day, to the millisecond: SystemClock().SecondsSinceMidnight().
double SystemSecondsSinceMidnight();

// Sleeps the thread for about `seconds`.
using Sleep = std::function<void(double seconds)>;

// The thread's real sleep.
void SleepSeconds(double seconds);

// Seconds since local midnight at `utcMs` (milliseconds since the epoch) for a local time
// `utcOffsetSeconds` ahead of UTC.
double SecondsSinceMidnight(int64_t utcMs, int utcOffsetSeconds);

// The system's monotonic clock (Clock::MonotonicSeconds).
double SystemMonotonicSeconds();

// The local offset from UTC at a moment, in the system's time zone (TZ where set), right for
// every zone whatever its offsets and the moments of its changes (half hours, 45 minutes, a
// summer time of 30 minutes). Asking the time zone costs a look at its file, and the polling
// and the chart ask many times a second: each minute of UTC is asked about at its start and
// its end, and when both give the same offset, which holds for every minute without a change,
// that offset answers for the whole minute.
class LocalOffsetCache {
  public:
    int At(int64_t utcMs);

  private:
    int64_t minute_ = std::numeric_limits<int64_t>::min();
    int offset_ = 0;
};

// The local offset from UTC at `utcMs`, through a cache of the calling thread.
int SystemLocalOffsetSeconds(int64_t utcMs);

} // namespace kt
