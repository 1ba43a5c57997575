#pragma once

#include <functional>

namespace kt {

// Seconds elapsed since local midnight, with a fractional part; falls back to 0 at midnight.
// Everything that reads the clock takes one of these, so that tests can play any time of day.
using Clock = std::function<double()>;

// The computer's clock, to the millisecond.
double SystemSecondsSinceMidnight();

} // namespace kt
