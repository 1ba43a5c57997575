/*
 * Stores timestamped readings of a fixed number of float channels in fixed-size chunks. It also
 * keeps min/max summaries per bucket at several coarser levels, so the extremes of a range can be
 * found without scanning every reading. pushReading appends a slot filled with NaN and opens
 * summary buckets. append and fillNewest then write the newest reading's values and widen the
 * summaries of every bucket that holds it. Times are kept as 32-bit offsets from each chunk's
 * base, with large offsets moved to a per-chunk far list. lowerBound finds readings by time, and
 * rangeMinMax combines raw values and bucket summaries.
 */
#include "ui/components/StripHistory.h"

#include <algorithm>
#include <cmath>

namespace kt {

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

// The channel count is at least 1, so zero or a negative count gives one channel.
StripHistory::StripHistory(int channels) : channels_(std::max(1, channels)) {}

void StripHistory::pushReading(int64_t timeMs) {
    const int64_t i = size_;
    // Masking works as a modulo only because kChunkSize is a power of two, the same assumption the
    // kChunkShift indexing makes.
    const int64_t slot = i & (kChunkSize - 1);
    if (slot == 0) {
        auto chunk = std::make_unique<Chunk>();
        chunk->offsets = std::make_unique<uint32_t[]>(kChunkSize);
        chunk->values = std::make_unique<float[]>(static_cast<size_t>(kChunkSize * channels_));
        // The base is raised to the newest time so that every offset stored in this chunk is
        // non-negative.
        chunk->base = size_ > 0 ? std::max(timeMs, newestTime()) : timeMs;
        chunks_.push_back(std::move(chunk));
    }
    Chunk& c = *chunks_.back();
    // A reading's time is never stored below the newest one, which keeps times ascending for the
    // searches in lowerBound.
    if (size_ > 0)
        timeMs = std::max(timeMs, newestTime());
    const int64_t offset = timeMs - c.base;
    // An offset that does not fit is stored as the kFar marker, with the full time put in far;
    // slots only grow, so far stays sorted by slot.
    if (offset < kFar) {
        c.offsets[slot] = static_cast<uint32_t>(offset);
    } else {
        c.offsets[slot] = kFar;
        c.far.emplace_back(slot, timeMs);
    }
    float* v = &c.values[slot * channels_];
    // NaN marks a value not yet known; append overwrites it and fillNewest may fill it later.
    std::fill(v, v + channels_, kNaN);

    // Open a new bucket at every level where this reading starts one.
    for (int level = 1; level <= kLevels; ++level) {
        // Reading i starts a bucket at a level when it is a multiple of 2^(kFanShift·level); level
        // L+1 buckets start only where level L ones do, hence the break.
        const int64_t mask = (int64_t{1} << (kFanShift * level)) - 1;
        if ((i & mask) != 0)
            break; // it does not start a bucket at any coarser level either
        std::vector<float>& l = levels_[level - 1];
        for (int ch = 0; ch < channels_; ++ch) {
            // A new bucket starts empty as a (+inf, -inf) pair per channel, so the first value
            // sets both min and max.
            l.push_back(kInf);
            l.push_back(-kInf);
        }
    }
    ++size_;
}

int64_t StripHistory::farTime(const Chunk& c, int64_t slot) {
    // This is meant for slots whose offset is kFar; pushReading recorded those in far in slot
    // order, so the search by slot finds their entry.
    const auto it = std::lower_bound(c.far.begin(), c.far.end(), std::make_pair(slot, INT64_MIN));
    return it->second;
}

void StripHistory::appendEmpty(int64_t timeMs) {
    pushReading(timeMs);
}

void StripHistory::append(int64_t timeMs, const float* values) {
    pushReading(timeMs);
    const int64_t i = size_ - 1;
    Chunk& c = *chunks_.back();
    // The values array must hold at least channels_ floats.
    std::copy(values, values + channels_, &c.values[(i & (kChunkSize - 1)) * channels_]);
    for (int level = 1; level <= kLevels; ++level) {
        float* b =
            &levels_[level - 1][static_cast<size_t>((i >> (kFanShift * level)) * 2 * channels_)];
        for (int ch = 0; ch < channels_; ++ch) {
            const float v = values[ch];
            // A NaN value fails both comparisons, so missing values leave the summaries unchanged.
            if (v < b[2 * ch])
                b[2 * ch] = v;
            if (v > b[2 * ch + 1])
                b[2 * ch + 1] = v;
        }
    }
}

void StripHistory::fillNewest(int channel, float value) {
    if (size_ == 0 || channel < 0 || channel >= channels_)
        return;
    const int64_t i = size_ - 1;
    Chunk& c = *chunks_.back();
    float& slot = c.values[(i & (kChunkSize - 1)) * channels_ + channel];
    // Only a missing value may be filled: the summaries can widen but never narrow.
    if (!std::isnan(slot))
        return;
    slot = value;
    for (int level = 1; level <= kLevels; ++level) {
        float* b =
            &levels_[level - 1]
                    [static_cast<size_t>(((i >> (kFanShift * level)) * channels_ + channel) * 2)];
        if (value < b[0])
            b[0] = value;
        if (value > b[1])
            b[1] = value;
    }
}

int64_t StripHistory::lowerBound(int64_t timeMs, int64_t from) const {
    // The result is the first index whose time is not below timeMs, or size_ if there is none. It
    // is correct only if that index is not below from.
    int64_t lo = std::clamp<int64_t>(from, 0, size_);
    int64_t hi = size_;
    // Gallop first: frames ask for ascending times close to each other.
    int64_t step = 1;
    // From lo = 0 this checks indices 0, 2 and 6, moving lo to 1, 3 and 7. Once index lo+step-1 is
    // not below the time, the answer lies in [lo, lo+step).
    while (lo + step < hi && timeAt(lo + step - 1) < timeMs) {
        lo += step;
        step *= 2;
    }
    hi = std::min(hi, lo + step);
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) < timeMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void StripHistory::takeRaw(int64_t i, MinMax* out) const {
    const Chunk& c = *chunks_[static_cast<size_t>(i >> kChunkShift)];
    const float* v = &c.values[(i & (kChunkSize - 1)) * channels_];
    for (int ch = 0; ch < channels_; ++ch)
        out[ch].take(v[ch]);
}

void StripHistory::takeBucket(int level, int64_t bucket, MinMax* out) const {
    // An empty bucket's (+inf, -inf) pair leaves out unchanged.
    const float* b = &levels_[level - 1][static_cast<size_t>(bucket * 2 * channels_)];
    for (int ch = 0; ch < channels_; ++ch) {
        if (b[2 * ch] < out[ch].min)
            out[ch].min = b[2 * ch];
        if (b[2 * ch + 1] > out[ch].max)
            out[ch].max = b[2 * ch + 1];
    }
}

// The range is half-open [first, last) and clamped to the stored readings. out is widened rather
// than reset, so the caller must initialise it.
void StripHistory::rangeMinMax(int64_t first, int64_t last, MinMax* out) const {
    int64_t l = std::max<int64_t>(first, 0);
    int64_t r = std::min(last, size_);
    if (l >= r)
        return;
    // Walk up the levels: take the loose ends at the finer level, then go on with whole
    // buckets of the next level.
    int level = 0;
    while (l < r) {
        if (level == kLevels) {
            // At the top level there are no coarser summaries, so every remaining bucket is taken
            // one by one.
            for (; l < r; ++l)
                takeBucket(level, l, out);
            break;
        }
        const auto take = [&](int64_t at) {
            if (level == 0)
                takeRaw(at, out);
            else
                takeBucket(level, at, out);
        };
        // With kFan = 1 << kFanShift, say 8, and l = 5, r = 20: 20>>3 = 2 > (5+7)>>3 = 1. So 5–7
        // and 16–19 are taken here, and the walk goes on with buckets [1, 2) of the next level.
        if ((r >> kFanShift) <= ((l + kFan - 1) >> kFanShift)) {
            // No whole bucket of the next level lies inside: finish here.
            for (; l < r; ++l)
                take(l);
            break;
        }
        for (; (l & (kFan - 1)) != 0; ++l)
            take(l);
        for (; (r & (kFan - 1)) != 0;)
            take(--r);
        // After trimming, l and r are multiples of kFan, so the shift gives exact bucket indices
        // at the next level.
        l >>= kFanShift;
        r >>= kFanShift;
        ++level;
    }
}

size_t StripHistory::memoryBytes() const {
    // Capacities rather than sizes are counted, so reserved but unused space is included.
    size_t bytes =
        chunks_.capacity() * sizeof(void*) +
        chunks_.size() * (sizeof(Chunk) + static_cast<size_t>(kChunkSize) *
                                              (sizeof(uint32_t) + sizeof(float) * channels_));
    for (const auto& c : chunks_)
        bytes += c->far.capacity() * sizeof(c->far[0]);
    for (const auto& l : levels_)
        bytes += l.capacity() * sizeof(float);
    return bytes;
}

} // namespace kt
