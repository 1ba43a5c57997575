/*
 * Turns sums kept about a shift into a span's mean and sample standard deviation, and takes
 * readings one at a time into those sums, the minimum and maximum with their times, the time
 * outside the limits and the alerts raised. Take must be called oldest first. Result copies the
 * state, so it can be asked at any point without disturbing further Takes.
 */
#include "core/ReadingStats.h"

#include <algorithm>

namespace kt {

void stats::Finish(const Sums& sums, double shift, SpanStats& out) {
    out.count = sums.count;
    out.aboveMs = sums.aboveMs;
    out.belowMs = sums.belowMs;
    out.alertsRaised = sums.raised;
    if (sums.count == 0)
        return;
    const double n = static_cast<double>(sums.count);
    const double meanShifted = sums.sum / n;
    out.mean = shift + meanShifted;
    // The squared deviations are sumSq − n·mean² about the shift, clamped at 0 against rounding;
    // e.g. shifted values 1 and 3 give sum 4, sumSq 10, mean 2, squares 2, stdDev √2.
    const double squares = std::max(0.0, sums.sumSq - n * meanShifted * meanShifted);
    out.stdDev = sums.count > 1 ? std::sqrt(squares / (n - 1)) : 0.0;
}

void StatsAccumulator::Take(int64_t timeMs, float temperature, float tHigh, float tLow) {
    if (!any_) {
        any_ = true;
        stats_.firstMs = timeMs;
        // A NaN first temperature leaves the shift at 0.
        shift_ = std::isnan(temperature) ? 0.0 : temperature;
    } else {
        timeMs = std::max(timeMs, lastMs_);
        const int64_t distance = timeMs - lastMs_;
        // The time since the previous reading is credited to the previous reading's side of the
        // limits, unless the pace calls it a gap.
        if (!pace_.TakeDistance(distance)) {
            sums_.aboveMs += lastAbove_ ? distance : 0;
            sums_.belowMs += lastBelow_ ? distance : 0;
        }
    }
    if (!std::isnan(temperature)) {
        sums_.takeValue(static_cast<double>(temperature) - shift_);
        // Only a strictly lower value replaces the minimum, so its time stays that of the first
        // reading with it.
        if (!(temperature >= stats_.min)) { // also while min is NaN
            stats_.min = temperature;
            stats_.minMs = timeMs;
        }
        if (!(temperature <= stats_.max)) {
            stats_.max = temperature;
            stats_.maxMs = timeMs;
        }
    }
    const bool above = stats_.hasLimits && stats::Above(temperature, tHigh);
    const bool below = stats_.hasLimits && stats::Below(temperature, tLow);
    // Before the first reading the readings count as inside the limits.
    if ((above || below) && !(lastAbove_ || lastBelow_))
        ++sums_.raised;
    lastAbove_ = above;
    lastBelow_ = below;
    lastMs_ = timeMs;
    stats_.lastMs = timeMs;
}

SpanStats StatsAccumulator::Result() const {
    SpanStats out = stats_;
    stats::Finish(sums_, shift_, out);
    return out;
}

} // namespace kt
