#pragma once
// A clock that a test sets by hand. Its time of day, monotonic clock and wall clock are set
// apart, so that a test moves each as it needs: a clock set by hand moves the time of day and
// not the monotonic clock. The local offset is the system's unless a test sets one.

#include "common/Clock.h"

#include <cstdint>
#include <optional>

namespace kt::test {

struct FakeClock final : Clock {
    double now = 36000; // seconds since local midnight: 10:00:00
    double monotonic = 0;
    int64_t wallMs = 1765620000000;
    std::optional<int> offsetSeconds;

    double MonotonicSeconds() const override { return monotonic; }
    int64_t WallMs() const override { return wallMs; }
    int LocalOffsetSeconds(int64_t utcMs) const override {
        return offsetSeconds ? *offsetSeconds : SystemLocalOffsetSeconds(utcMs);
    }
    double SecondsSinceMidnight() const override { return now; }
};

} // namespace kt::test
