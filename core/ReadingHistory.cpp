/*
 * Stores timestamped readings of one or more float channels in fixed-size chunks and keeps a
 * multi-level summary over them, so that queries over a span touch few elements. Each chunk holds
 * 32-bit time offsets from its base (larger ones go to a side list sorted by slot), the channel
 * values, and a bit per slot marking a gap before the reading. Times are kept non-decreasing,
 * which every search here relies on. Each append opens buckets at every level where its index
 * starts one; widenSummary then grows each bucket's per-channel min and max, and widenSums grows
 * per-bucket statistic sums from level 2 up. Queries split a span into loose readings and whole
 * buckets, in time order through forEachPiece.
 */
#include "core/ReadingHistory.h"

#include "sensor/Reading.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace kt {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

// At least one channel, so a count of zero or below still stores a value per reading.
ReadingHistory::ReadingHistory(int channels) : channels_(std::max(1, channels)) {}

// A type with alerts gets the temperature and both limits; any other type gets the temperature
// alone.
ReadingHistory::ReadingHistory(const SensorType& type)
    : ReadingHistory(type.hasAlerts ? kWithLimits : kTemperatureOnly) {}

// Reserves the next slot with every channel set to NaN and returns its values for the caller to
// fill. The caller must then call widenSummary and widenSums, which take the newest reading, size_
// - 1, as this one.
float* ReadingHistory::pushReading(int64_t timeMs) {
    const int64_t i = size_;
    const int64_t slot = i & (kChunkSize - 1);
    // Slot 0 means the previous chunk is full; the new chunk's arrays are allocated whole, for
    // kChunkSize readings.
    if (slot == 0) {
        auto chunk = std::make_unique<Chunk>();
        chunk->offsets = std::make_unique<uint32_t[]>(kChunkSize);
        chunk->values = std::make_unique<float[]>(static_cast<size_t>(kChunkSize * channels_));
        // The base is never before the newest time, so every offset stored in the chunk is zero or
        // positive.
        chunk->base = size_ > 0 ? std::max(timeMs, newestTime()) : timeMs;
        chunks_.push_back(std::move(chunk));
    }
    Chunk& c = *chunks_.back();
    // A reading older than the newest is stored at the newest time: one at 900 after one at 1000
    // gets 1000. This keeps the times sorted for the searches.
    if (size_ > 0)
        timeMs = std::max(timeMs, newestTime());
    const int64_t offset = timeMs - c.base;
    // Because times never decrease, once a slot of a chunk needs the far list, every later slot of
    // that chunk does too. The offsets then stay sorted, with kFar at the tail.
    if (offset < kFar) {
        c.offsets[slot] = static_cast<uint32_t>(offset);
    } else {
        c.offsets[slot] = kFar;
        c.far.emplace_back(slot, timeMs);
    }
    float* const v = &c.values[slot * channels_];
    std::fill(v, v + channels_, kNaN);

    // Open a new bucket at every level where this reading starts one.
    for (int level = 1; level <= kLevels; ++level) {
        // A reading starts a bucket at level L when its index is a multiple of kFan to the power
        // L.
        const int64_t mask = (int64_t{1} << (kFanShift * level)) - 1;
        if ((i & mask) != 0)
            break; // it does not start a bucket at any coarser level either
        std::vector<float>& l = levels_[level - 1];
        for (int ch = 0; ch < channels_; ++ch) {
            // Plus and minus infinity, so the first non-NaN value replaces both; a bucket holding
            // only NaN keeps them.
            l.push_back(kInf);
            l.push_back(-kInf);
        }
        // Sums are stored only from level 2 up; stats works out level 1 from the readings
        // themselves.
        if (level >= 2)
            sums_[level - 2].emplace_back();
    }
    ++size_;
    return v;
}

int64_t ReadingHistory::farTime(const Chunk& c, int64_t slot) {
    // The slot must hold kFar, so that its entry exists; pairing it with INT64_MIN finds the entry
    // with exactly that slot.
    const auto it = std::lower_bound(c.far.begin(), c.far.end(), std::make_pair(slot, INT64_MIN));
    return it->second;
}

void ReadingHistory::append(int64_t timeMs, const float* values) {
    float* const v = pushReading(timeMs);
    std::copy(values, values + channels_, v);
    // The summary and the sums both take the newest reading, so they must follow the copy into the
    // slot.
    widenSummary(v);
    widenSums();
}

void ReadingHistory::append(const Reading& reading) {
    // A reading without alerts leaves both limits NaN, which the min and max pass over.
    float values[kWithLimits] = {reading.temperature, kNaN, kNaN};
    if (reading.alerts) {
        values[kTHigh] = reading.alerts->tHigh;
        values[kTLow] = reading.alerts->tLow;
    }
    float* const v = pushReading(reading.timeMs);
    // A temperature-only history keeps the first channel and drops the limits.
    std::copy_n(values, std::min(channels_, kWithLimits), v);
    widenSummary(v);
    widenSums();
}

void ReadingHistory::widenSummary(const float* values) {
    const int64_t i = size_ - 1;
    for (int level = 1; level <= kLevels; ++level) {
        // The bucket of reading i at level L is i >> (kFanShift × L); each bucket holds two floats
        // per channel, its min and then its max.
        float* b =
            &levels_[level - 1][static_cast<size_t>((i >> (kFanShift * level)) * 2 * channels_)];
        for (int ch = 0; ch < channels_; ++ch) {
            // A NaN fails both comparisons and is passed over.
            const float v = values[ch];
            if (v < b[2 * ch])
                b[2 * ch] = v;
            if (v > b[2 * ch + 1])
                b[2 * ch + 1] = v;
        }
    }
}

// Returns the first index at or after `from` whose time is at or after timeMs, or size_ when there
// is none.
int64_t ReadingHistory::lowerBound(int64_t timeMs, int64_t from) const {
    from = std::clamp<int64_t>(from, 0, size_);
    if (from == size_ || timeAt(from) >= timeMs)
        return from;
    // Past the newest time no reading qualifies. This check also guarantees that some chunk after
    // from's holds the answer or ends just before it.
    if (newestTime() < timeMs)
        return size_;
    // The first chunk whose first reading is at or after timeMs, then the one before it holds
    // the answer (or its first reading is the answer).
    size_t lo = static_cast<size_t>(from >> kChunkShift);
    size_t hi = chunks_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (chunks_[mid]->base < timeMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == static_cast<size_t>(from >> kChunkShift))
        return from; // unreachable: timeAt(from) < timeMs puts `from` in an earlier chunk
    const size_t ci = lo - 1;
    const Chunk& c = *chunks_[ci];
    const int64_t chunkFirst = static_cast<int64_t>(ci) << kChunkShift;
    // Within the chunk, the search starts at from's slot when `from` lies in this chunk, and at 0
    // otherwise.
    const int64_t begin = std::max(from, chunkFirst) - chunkFirst;
    const int64_t end = std::min(size_ - chunkFirst, kChunkSize);
    const int64_t offset = timeMs - c.base;
    if (offset < kFar) {
        // Far entries hold kFar, above every offset that fits.
        const uint32_t* o = c.offsets.get();
        return chunkFirst +
               (std::lower_bound(o + begin, o + end, static_cast<uint32_t>(offset)) - o);
    }
    // The far list is sorted by time as well as by slot, since both only grow.
    const auto it = std::lower_bound(
        c.far.begin(), c.far.end(), timeMs,
        [](const std::pair<int64_t, int64_t>& e, int64_t t) { return e.second < t; });
    // With no far time at or after timeMs, the answer is the first reading of the next chunk,
    // which lies at the chunk's end.
    const int64_t slot = it == c.far.end() ? end : it->first;
    return chunkFirst + std::max(slot, begin);
}

namespace {
// The inner loops, with the channel count known to the compiler for the usual charts.
template <int N> void takeRawRun(const float* v, int64_t n, int channels, MinMax* out) {
    const int nch = N > 0 ? N : channels;
    for (const float* const stop = v + n * nch; v != stop; v += nch) {
        for (int ch = 0; ch < nch; ++ch) {
            // std::min/max keep the first argument when the second is NaN.
            out[ch].min = std::min(out[ch].min, v[ch]);
            out[ch].max = std::max(out[ch].max, v[ch]);
        }
    }
}

template <int N> void takeBucketRun(const float* b, int64_t n, int channels, MinMax* out) {
    const int nch = N > 0 ? N : channels;
    for (const float* const stop = b + n * 2 * nch; b != stop; b += 2 * nch) {
        for (int ch = 0; ch < nch; ++ch) {
            out[ch].min = std::min(out[ch].min, b[2 * ch]);
            out[ch].max = std::max(out[ch].max, b[2 * ch + 1]);
        }
    }
}

template <typename F> void byChannels(int channels, F&& f) {
    switch (channels) {
    case 1:
        f(std::integral_constant<int, 1>{});
        break;
    case 3:
        f(std::integral_constant<int, 3>{});
        break;
    default:
        f(std::integral_constant<int, 0>{});
    }
}
} // namespace

// Gives what lowerBound(timeMs, from) gives. From guess 100 with timeAt(100) too early, it probes
// 101, 103, 107, 115 and so on until a time reaches timeMs; backwards it probes 99, 97, 93 and so
// on. It then binary-searches the bracket.
int64_t ReadingHistory::lowerBoundNear(int64_t timeMs, int64_t guess, int64_t from) const {
    from = std::clamp<int64_t>(from, 0, size_);
    guess = std::clamp<int64_t>(guess, from, size_);
    // Readings come at a steady pace, so the guess is usually right or a step away: look
    // around it in growing steps, then search the bracket found.
    int64_t lo = from;
    int64_t hi = size_;
    if (guess < size_ && timeAt(guess) < timeMs) {
        lo = guess + 1;
        for (int64_t step = 1; lo < size_; step *= 2) {
            const int64_t probe = std::min(size_ - 1, lo + step - 1);
            if (timeAt(probe) >= timeMs) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
    } else {
        hi = guess;
        for (int64_t step = 1; hi > from; step *= 2) {
            const int64_t probe = std::max(from, hi - step);
            if (timeAt(probe) < timeMs) {
                lo = probe + 1;
                break;
            }
            hi = probe;
        }
        // Every reading from `from` to guess is at or after timeMs.
        if (hi == from)
            return from;
    }
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) < timeMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void ReadingHistory::takeRaw(int64_t first, int64_t last, MinMax* out) const {
    while (first < last) {
        // Each run stops at a chunk's edge, because every chunk's values are a separate array.
        const Chunk& c = *chunks_[static_cast<size_t>(first >> kChunkShift)];
        const int64_t slot = first & (kChunkSize - 1);
        const int64_t n = std::min(last - first, kChunkSize - slot);
        const float* v = &c.values[slot * channels_];
        byChannels(channels_,
                   [&](auto k) { takeRawRun<decltype(k)::value>(v, n, channels_, out); });
        first += n;
    }
}

void ReadingHistory::takeBuckets(int level, int64_t first, int64_t last, MinMax* out) const {
    if (first >= last)
        return;
    // All buckets of a level lie in one vector, so a single run covers [first, last).
    const float* b = &levels_[level - 1][static_cast<size_t>(first * 2 * channels_)];
    byChannels(channels_,
               [&](auto k) { takeBucketRun<decltype(k)::value>(b, last - first, channels_, out); });
}

// Widens `out` without resetting it: the caller sets its starting values. Were kFan 4, [3, 18)
// would take readings 3 and 16–17 first, then level-1 buckets 1–3, which hold readings 4–15.
void ReadingHistory::rangeMinMax(int64_t first, int64_t last, MinMax* out) const {
    int64_t l = std::max<int64_t>(first, 0);
    int64_t r = std::min(last, size_);
    // Walk up the levels: take the loose ends at the finer level, then go on with whole
    // buckets of the next level.
    for (int level = 0; l < r; ++level) {
        const auto take = [&](int64_t a, int64_t b) {
            if (level == 0)
                takeRaw(a, b, out);
            else
                takeBuckets(level, a, b, out);
        };
        // The whole buckets of the next level inside [l, r).
        const int64_t up = (l + kFan - 1) >> kFanShift;
        const int64_t down = r >> kFanShift;
        // At the top level, or when no whole bucket of the next level fits, the rest is taken at
        // this level.
        if (level == kLevels || down <= up) {
            take(l, r);
            return;
        }
        take(l, up << kFanShift);
        take(down << kFanShift, r);
        l = up;
        r = down;
    }
}

bool ReadingHistory::outside(int64_t i) const {
    return hasLimits() &&
           stats::Outside(valueAt(i, kTemperature), valueAt(i, kTHigh), valueAt(i, kTLow));
}

int64_t ReadingHistory::lastingMs(int64_t i) const {
    // Zero for the newest reading and for a reading followed by a gap, so neither adds time above
    // or below the limits.
    return i + 1 < size_ && !gapBefore(i + 1) ? timeAt(i + 1) - timeAt(i) : 0;
}

void ReadingHistory::widenSums() {
    const int64_t i = size_ - 1;
    const float t = valueAt(i, kTemperature);
    // The sums hold temperatures minus the first reading's; Finish is given shift_ to take it back
    // out.
    if (i == 0)
        shift_ = std::isnan(t) ? 0.0 : t;
    const auto eachBucket = [&](int64_t reading, auto&& f) {
        for (int level = 2; level <= kLevels; ++level)
            f(sums_[level - 2][static_cast<size_t>(reading >> (kFanShift * level))]);
    };
    if (i > 0) {
        const int64_t distance = timeAt(i) - timeAt(i - 1);
        // Across a gap the earlier reading is not counted as lasting. The gap bit for slot i is
        // what gapBefore and lastingMs read.
        if (pace_.TakeDistance(distance)) {
            Chunk& c = *chunks_.back();
            const int64_t slot = i & (kChunkSize - 1);
            c.gaps[slot >> 6] |= uint64_t{1} << (slot & 63);
        } else if (hasLimits()) {
            // The reading before lasted until this one.
            const float p = valueAt(i - 1, kTemperature);
            const bool above = stats::Above(p, valueAt(i - 1, kTHigh));
            const bool below = stats::Below(p, valueAt(i - 1, kTLow));
            if (above || below)
                eachBucket(i - 1, [&](stats::Sums& s) {
                    s.aboveMs += above ? distance : 0;
                    s.belowMs += below ? distance : 0;
                });
        }
    }
    // Counts entries into the outside state only, so a run of outside readings raises once.
    const bool raised = outside(i) && !(i > 0 && outside(i - 1));
    eachBucket(i, [&](stats::Sums& s) {
        if (!std::isnan(t))
            s.takeValue(static_cast<double>(t) - shift_);
        s.raised += raised ? 1 : 0;
    });
}

// Calls f on the pieces in index order. Left loose ends come on the way up, then the top piece;
// the right loose ends are stacked and replayed in reverse. rawSums and firstTimeOf rely on this
// order.
template <typename F> void ReadingHistory::forEachPiece(int64_t first, int64_t last, F&& f) const {
    struct Piece {
        int level;
        int64_t a, b;
    };
    Piece right[kLevels + 1];
    int rights = 0;
    int64_t l = first;
    int64_t r = last;
    for (int level = 0; l < r; ++level) {
        const int64_t up = (l + kFan - 1) >> kFanShift;
        const int64_t down = r >> kFanShift;
        if (level == kLevels || down <= up) {
            f(level, l, r);
            break;
        }
        if (l < (up << kFanShift))
            f(level, l, up << kFanShift);
        if ((down << kFanShift) < r)
            right[rights++] = {level, down << kFanShift, r};
        l = up;
        r = down;
    }
    while (rights > 0) {
        --rights;
        f(right[rights].level, right[rights].a, right[rights].b);
    }
}

// `before` carries the outside state from piece to piece, starting from the reading just before
// the span.
void ReadingHistory::rawSums(int64_t first, int64_t last, stats::Sums& out) const {
    bool before = first > 0 && outside(first - 1);
    for (int64_t i = first; i < last; ++i) {
        const float t = valueAt(i, kTemperature);
        if (!std::isnan(t))
            out.takeValue(static_cast<double>(t) - shift_);
        if (!hasLimits())
            continue;
        const bool now = outside(i);
        out.raised += now && !before ? 1 : 0;
        before = now;
        if (now) {
            // The lasting runs to the next reading even past the span's end; stats takes it back
            // for the span's last reading.
            const int64_t lasting = lastingMs(i);
            out.aboveMs += stats::Above(t, valueAt(i, kTHigh)) ? lasting : 0;
            out.belowMs += stats::Below(t, valueAt(i, kTLow)) ? lasting : 0;
        }
    }
}

// At level 0 this is the reading's temperature; above it, the bucket's min or max of the first
// channel.
float ReadingHistory::bucketExtreme(int level, int64_t k, bool isMin) const {
    if (level == 0)
        return valueAt(k, kTemperature);
    return levels_[level - 1][static_cast<size_t>(k * 2 * channels_ + (isMin ? 0 : 1))];
}

// Returns 0 when the value is not found.
int64_t ReadingHistory::firstTimeOf(int64_t first, int64_t last, float value, bool isMin) const {
    int64_t found = -1;
    int foundLevel = 0;
    forEachPiece(first, last, [&](int level, int64_t a, int64_t b) {
        for (int64_t k = a; k < b && found < 0; ++k) {
            if (bucketExtreme(level, k, isMin) == value) {
                found = k;
                foundLevel = level;
            }
        }
    });
    if (found < 0)
        return 0;
    // Down the levels to the first reading in the bucket that has it.
    for (int level = foundLevel; level > 0; --level) {
        // The number of elements one level down; it bounds the scan in a partial last bucket.
        const int64_t below =
            level - 1 == 0 ? size_
                           : static_cast<int64_t>(levels_[level - 2].size()) / (2 * channels_);
        int64_t k = found << kFanShift;
        const int64_t end = std::min(k + kFan, below);
        // The last child is not compared, since the value found above must lie in this bucket.
        while (k + 1 < end && bucketExtreme(level - 1, k, isMin) != value)
            ++k;
        found = k;
    }
    return timeAt(found);
}

SpanStats ReadingHistory::stats(int64_t first, int64_t last) const {
    first = std::max<int64_t>(first, 0);
    last = std::min(last, size_);
    SpanStats out;
    out.hasLimits = hasLimits();
    if (first >= last)
        return out;
    out.firstMs = timeAt(first);
    out.lastMs = timeAt(last - 1);
    stats::Sums sums;
    forEachPiece(first, last, [&](int level, int64_t a, int64_t b) {
        if (level == 0)
            rawSums(a, b, sums);
        else if (level == 1)
            rawSums(a << kFanShift, std::min(b << kFanShift, size_), sums);
        else
            for (int64_t k = a; k < b; ++k)
                sums.take(sums_[level - 2][static_cast<size_t>(k)]);
    });
    if (hasLimits()) {
        // The span's last reading lasts past its end; the first's raise depends on the one
        // before, which the sums took into account.
        const int64_t i = last - 1;
        const float t = valueAt(i, kTemperature);
        const int64_t lasting = lastingMs(i);
        sums.aboveMs -= stats::Above(t, valueAt(i, kTHigh)) ? lasting : 0;
        sums.belowMs -= stats::Below(t, valueAt(i, kTLow)) ? lasting : 0;
    }
    stats::Finish(sums, shift_, out);
    // Min and max are looked up only when Finish counted values.
    if (out.count > 0) {
        std::vector<MinMax> range(static_cast<size_t>(channels_));
        rangeMinMax(first, last, range.data());
        out.min = range[kTemperature].min;
        out.max = range[kTemperature].max;
        out.minMs = firstTimeOf(first, last, out.min, true);
        out.maxMs = firstTimeOf(first, last, out.max, false);
    }
    return out;
}

SpanStats ReadingHistory::statsBetween(int64_t startMs, int64_t endMs) const {
    // endMs + 1 makes the end inclusive: 1000 to 2000 takes readings at 1000 through 2000 ms.
    return stats(lowerBound(startMs), lowerBound(endMs + 1));
}

size_t ReadingHistory::memoryBytes() const {
    // An estimate from the vectors' capacities; each chunk's arrays count in full, as pushReading
    // allocates them whole.
    size_t bytes =
        chunks_.capacity() * sizeof(void*) +
        chunks_.size() * (sizeof(Chunk) + static_cast<size_t>(kChunkSize) *
                                              (sizeof(uint32_t) + sizeof(float) * channels_));
    for (const auto& c : chunks_)
        bytes += c->far.capacity() * sizeof(c->far[0]);
    for (const auto& l : levels_)
        bytes += l.capacity() * sizeof(float);
    for (const auto& l : sums_)
        bytes += l.capacity() * sizeof(stats::Sums);
    return bytes;
}

} // namespace kt
