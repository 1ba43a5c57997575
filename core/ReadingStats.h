#pragma once
// The statistics of a span of readings of one sensor type, and the rules they follow, in one
// place for the two that work them out: the history of the readings (core/ReadingHistory),
// which keeps their sums in its summary levels so that any span costs a few hundred steps, and
// the accumulator below, which takes a saved log's readings one by one in memory that does not
// grow (kt5820log --summarize).
//
// The rules:
// - count, mean and standard deviation are of the temperatures (the sample standard deviation,
//   n - 1 in the divisor; 0 for a single reading);
// - minimum and maximum come with the time of the first reading that has them;
// - a reading lasts until the next one: the time above THIGH is the sum of the times from each
//   reading above THIGH (strictly, as the sensor's flag) to the reading after it, within the
//   span; the time below TLOW likewise. Where two readings are further apart than kGapPeriods
//   times the pace (readings of the other sensor type were taken, or lines were left out of a
//   log), nothing was measured and no time is counted;
// - the alert is raised by a reading outside the limits (above THIGH or below TLOW) whose
//   reading before it was inside them, or that is the first reading of its history.
// Plain C++: no Qt.

#include <cmath>
#include <cstdint>
#include <limits>

namespace kt {

struct SpanStats {
    int64_t count = 0; // readings with a temperature
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    float min = std::numeric_limits<float>::quiet_NaN();
    float max = std::numeric_limits<float>::quiet_NaN();
    int64_t minMs = 0;
    int64_t maxMs = 0;
    double mean = std::numeric_limits<double>::quiet_NaN();
    double stdDev = std::numeric_limits<double>::quiet_NaN();
    // Whether the readings have alert limits; the three below are 0 without them.
    bool hasLimits = false;
    int64_t aboveMs = 0;
    int64_t belowMs = 0;
    int64_t alertsRaised = 0;
};

namespace stats {

// Readings further apart than this many times the pace are not counted as one lasting to the
// next.
inline constexpr double kGapPeriods = 5;

inline bool Above(float temperature, float tHigh) {
    return temperature > tHigh; // false when either is NaN
}
inline bool Below(float temperature, float tLow) {
    return temperature < tLow;
}
inline bool Outside(float temperature, float tHigh, float tLow) {
    return Above(temperature, tHigh) || Below(temperature, tLow);
}

// The pace of the readings, followed as they come: tells whether the distance to the next
// reading is a gap.
class Pace {
  public:
    // Whether two readings `distanceMs` apart are a gap; takes the distance into the pace
    // when they are not.
    bool TakeDistance(int64_t distanceMs) {
        const double d = static_cast<double>(distanceMs);
        if (pace_ >= 1 && d > kGapPeriods * pace_)
            return true;
        pace_ = pace_ < 1 ? d : pace_ + (d - pace_) / 8;
        return false;
    }

  private:
    double pace_ = 0;
};

// Sums over readings, kept about a shift (the history's first temperature) so that the
// variance loses no digits to a large mean.
struct Sums {
    int64_t count = 0;
    double sum = 0;
    double sumSq = 0;
    int64_t aboveMs = 0;
    int64_t belowMs = 0;
    int64_t raised = 0;
    void take(const Sums& o) {
        count += o.count;
        sum += o.sum;
        sumSq += o.sumSq;
        aboveMs += o.aboveMs;
        belowMs += o.belowMs;
        raised += o.raised;
    }
    void takeValue(double shifted) {
        ++count;
        sum += shifted;
        sumSq += shifted * shifted;
    }
};

// Mean and standard deviation into `out` from sums about `shift`.
void Finish(const Sums& sums, double shift, SpanStats& out);

} // namespace stats

// Takes readings one by one, oldest first, and gives their statistics: memory that does not
// grow with their number.
class StatsAccumulator {
  public:
    explicit StatsAccumulator(bool hasLimits) { stats_.hasLimits = hasLimits; }
    // A reading at `timeMs` (never before the one before) with its temperature and, for a type
    // with limits, its limits (NaN otherwise).
    void Take(int64_t timeMs, float temperature, float tHigh = std::nanf(""),
              float tLow = std::nanf(""));
    SpanStats Result() const;

  private:
    SpanStats stats_;
    stats::Sums sums_;
    stats::Pace pace_;
    double shift_ = 0;
    bool any_ = false;
    int64_t lastMs_ = 0;
    bool lastAbove_ = false;
    bool lastBelow_ = false;
};

} // namespace kt
