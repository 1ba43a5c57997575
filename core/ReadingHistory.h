#pragma once
// Every reading of a run of one sensor type, kept compactly, with a min/max summary at coarser
// levels so that the minimum and maximum of any range of readings costs about the same for a
// thousand readings as for millions. The chart draws from it and its screen-reader text tells
// the newest reading; whoever takes the readings appends them, one per read cycle.
//
// A reading is one timestamp shared by all channels plus one float per channel: channel 0 is
// the temperature, and a type with alert limits has THIGH and TLOW as channels 1 and 2. Readings
// are stored in chunks of `kChunkSize`; each chunk holds its own 64-bit base time and 32-bit
// millisecond offsets, so a reading costs 4 + 4 × channels bytes (a time more than 49 days
// after its chunk's first is kept in full, aside). Summary level L (1, 2, ...)
// holds, for each run of 8^L consecutive readings, the minimum and maximum of every channel.
// A value that is not a number (a channel that a reading does not have) is left out of every
// minimum and maximum. From level 2 on, each bucket also keeps the sums that the statistics of
// a span need (core/ReadingStats.h): count, sum and sum of squares of the temperatures, the
// time above THIGH and below TLOW, and the alerts raised; each chunk keeps one bit per reading
// for a gap before it. Plain C++: no Qt.

#include "core/ReadingStats.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace kt {

struct Reading;
struct SensorType;

struct MinMax {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    // False while no value (other than NaN) has been taken in.
    bool valid() const { return min <= max; }
    void take(float v) {
        // Written so that NaN is passed over: every comparison with it is false.
        if (v < min)
            min = v;
        if (v > max)
            max = v;
    }
    void take(const MinMax& o) {
        if (o.min < min)
            min = o.min;
        if (o.max > max)
            max = o.max;
    }
};

class ReadingHistory {
  public:
    // The channels of a reading.
    enum Channel : int { kTemperature = 0, kTHigh = 1, kTLow = 2 };
    // The channel counts of a type without and with alert limits.
    static constexpr int kTemperatureOnly = 1;
    static constexpr int kWithLimits = 3;

    static constexpr int kChunkShift = 12;
    static constexpr int64_t kChunkSize = int64_t{1} << kChunkShift;
    static constexpr int kFanShift = 3;
    static constexpr int64_t kFan = int64_t{1} << kFanShift;
    static constexpr int kLevels = 7; // buckets of 8, 64, ... 8^7 readings

    explicit ReadingHistory(int channels);
    // The channels of the type's readings: the temperature, and the limits where it has them.
    explicit ReadingHistory(const SensorType& type);
    ReadingHistory(const ReadingHistory&) = delete;
    ReadingHistory& operator=(const ReadingHistory&) = delete;

    int channelCount() const { return channels_; }
    int64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Appends a read cycle's reading at its time: its temperature and, when it has them and
    // this history has their channels, its limits. A channel that the reading lacks is NaN.
    void append(const Reading& reading);
    // Appends a reading taken at `timeMs` (milliseconds since the epoch) with one value per
    // channel (`values` has channelCount() entries; NaN for a channel without a value).
    // Readings keep their order: a time earlier than the newest reading's is taken as the
    // newest reading's time.
    void append(int64_t timeMs, const float* values);

    int64_t timeAt(int64_t i) const {
        const Chunk& c = *chunks_[static_cast<size_t>(i >> kChunkShift)];
        const uint32_t offset = c.offsets[i & (kChunkSize - 1)];
        return offset != kFar ? c.base + offset : farTime(c, i & (kChunkSize - 1));
    }
    float valueAt(int64_t i, int channel) const {
        const Chunk& c = *chunks_[static_cast<size_t>(i >> kChunkShift)];
        return c.values[(i & (kChunkSize - 1)) * channels_ + channel];
    }
    int64_t firstTime() const { return timeAt(0); }
    int64_t newestTime() const { return timeAt(size_ - 1); }

    // Index of the first reading whose time is at or after `timeMs` (size() if none),
    // searching only [from, size()).
    int64_t lowerBound(int64_t timeMs, int64_t from = 0) const;

    // The same, for a caller that can guess the answer (the search starts there; any guess
    // gives the right answer).
    int64_t lowerBoundNear(int64_t timeMs, int64_t guess, int64_t from = 0) const;

    // Minimum and maximum of each channel over the readings [first, last); `out` has
    // channelCount() entries, which this widens (it does not reset them).
    void rangeMinMax(int64_t first, int64_t last, MinMax* out) const;

    // The statistics of the readings [first, last) (see core/ReadingStats.h): a few hundred
    // steps whatever the span's length.
    SpanStats stats(int64_t first, int64_t last) const;
    // The readings whose time lies in [startMs, endMs].
    SpanStats statsBetween(int64_t startMs, int64_t endMs) const;
    // Whether the readings have alert limits (channels THIGH and TLOW).
    bool hasLimits() const { return channels_ >= kWithLimits; }
    // Whether the reading `i` (> 0) is further from the one before it than the pace of the
    // readings allows, so that nothing is counted between them.
    bool gapBefore(int64_t i) const {
        const Chunk& c = *chunks_[static_cast<size_t>(i >> kChunkShift)];
        const int64_t slot = i & (kChunkSize - 1);
        return (c.gaps[slot >> 6] >> (slot & 63)) & 1;
    }

    // Bytes held for the readings and the summary, including unused reserved room.
    size_t memoryBytes() const;

  private:
    // An offset that does not fit in 32 bits (a pause of 49 days within one chunk) is kept
    // aside in the chunk's list of far times.
    static constexpr uint32_t kFar = UINT32_MAX;
    struct Chunk {
        int64_t base = 0;
        std::unique_ptr<uint32_t[]> offsets;
        std::unique_ptr<float[]> values;
        std::vector<std::pair<int64_t, int64_t>> far; // slot, time; in slot order
        uint64_t gaps[kChunkSize / 64] = {};          // bit per slot: gapBefore
    };
    static int64_t farTime(const Chunk& c, int64_t slot);

    // Makes room for a reading at `timeMs` and returns its values, to be filled in.
    float* pushReading(int64_t timeMs);
    // Takes the newest reading's values into the summary.
    void widenSummary(const float* values);
    void takeRaw(int64_t first, int64_t last, MinMax* out) const;
    void takeBuckets(int level, int64_t first, int64_t last, MinMax* out) const;
    // The newest reading into the statistics' sums.
    void widenSums();
    // Calls f(level, a, b) for the pieces that make up the readings [first, last), from the
    // oldest to the newest: readings a..b-1 at level 0, else buckets a..b-1 of that level.
    template <typename F> void forEachPiece(int64_t first, int64_t last, F&& f) const;
    void rawSums(int64_t first, int64_t last, stats::Sums& out) const;
    // The time of the first reading in [first, last) whose temperature is `value`.
    int64_t firstTimeOf(int64_t first, int64_t last, float value, bool isMin) const;
    float bucketExtreme(int level, int64_t k, bool isMin) const;
    // Milliseconds from reading i to the next when they are no gap apart; 0 for the newest.
    int64_t lastingMs(int64_t i) const;
    bool outside(int64_t i) const;

    int channels_;
    int64_t size_ = 0;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    // levels_[L - 1]: for each bucket of 8^L readings, per channel: min, max.
    std::vector<float> levels_[kLevels];
    // sums_[L - 2]: for each bucket of 8^L readings (L >= 2), the statistics' sums.
    std::vector<stats::Sums> sums_[kLevels - 1];
    double shift_ = 0; // the first temperature: the sums are about it
    stats::Pace pace_;
};

} // namespace kt
