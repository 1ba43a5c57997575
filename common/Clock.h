#pragma once

#include <cstdint>
#include <functional>

namespace kt {

// Seconds elapsed since local midnight, with a fractional part; falls back to 0 at midnight.
// What is defined by the time of day reads one of these (the read cadence, the chart's time
// axis, midnight), so that tests can play any time of day.
using Clock = std::function<double()>;

// Seconds on a clock that only ever runs forward at the pace of real time, from a start of
// its own: midnight, a change to or from summer time and a clock set by hand leave it alone,
// while the time a suspended machine sleeps counts. The log's schedule counts on it, so that
// the time column keeps to the real time since logging started.
using MonotonicClock = std::function<double()>;

// The computer's clock, to the millisecond.
double SystemSecondsSinceMidnight();

// Seconds since local midnight at `utcMs` (milliseconds since the epoch) for a local time
// `utcOffsetSeconds` ahead of UTC.
double SecondsSinceMidnight(int64_t utcMs, int utcOffsetSeconds);

// The system's monotonic clock.
double SystemMonotonicSeconds();

} // namespace kt
