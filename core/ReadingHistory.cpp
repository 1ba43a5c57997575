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

ReadingHistory::ReadingHistory(int channels) : channels_(std::max(1, channels)) {}

ReadingHistory::ReadingHistory(const SensorType& type)
    : ReadingHistory(type.hasAlerts ? kWithLimits : kTemperatureOnly) {}

float* ReadingHistory::pushReading(int64_t timeMs) {
    const int64_t i = size_;
    const int64_t slot = i & (kChunkSize - 1);
    if (slot == 0) {
        auto chunk = std::make_unique<Chunk>();
        chunk->offsets = std::make_unique<uint32_t[]>(kChunkSize);
        chunk->values = std::make_unique<float[]>(static_cast<size_t>(kChunkSize * channels_));
        chunk->base = size_ > 0 ? std::max(timeMs, newestTime()) : timeMs;
        chunks_.push_back(std::move(chunk));
    }
    Chunk& c = *chunks_.back();
    if (size_ > 0)
        timeMs = std::max(timeMs, newestTime());
    const int64_t offset = timeMs - c.base;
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
        const int64_t mask = (int64_t{1} << (kFanShift * level)) - 1;
        if ((i & mask) != 0)
            break; // it does not start a bucket at any coarser level either
        std::vector<float>& l = levels_[level - 1];
        for (int ch = 0; ch < channels_; ++ch) {
            l.push_back(kInf);
            l.push_back(-kInf);
        }
    }
    ++size_;
    return v;
}

int64_t ReadingHistory::farTime(const Chunk& c, int64_t slot) {
    const auto it = std::lower_bound(c.far.begin(), c.far.end(), std::make_pair(slot, INT64_MIN));
    return it->second;
}

void ReadingHistory::append(int64_t timeMs, const float* values) {
    float* const v = pushReading(timeMs);
    std::copy(values, values + channels_, v);
    widenSummary(v);
}

void ReadingHistory::append(const Reading& reading) {
    float values[kWithLimits] = {reading.temperature, kNaN, kNaN};
    if (reading.alerts) {
        values[kTHigh] = reading.alerts->tHigh;
        values[kTLow] = reading.alerts->tLow;
    }
    float* const v = pushReading(reading.timeMs);
    std::copy_n(values, std::min(channels_, kWithLimits), v);
    widenSummary(v);
}

void ReadingHistory::widenSummary(const float* values) {
    const int64_t i = size_ - 1;
    for (int level = 1; level <= kLevels; ++level) {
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

int64_t ReadingHistory::lowerBound(int64_t timeMs, int64_t from) const {
    from = std::clamp<int64_t>(from, 0, size_);
    if (from == size_ || timeAt(from) >= timeMs)
        return from;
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
    const int64_t begin = std::max(from, chunkFirst) - chunkFirst;
    const int64_t end = std::min(size_ - chunkFirst, kChunkSize);
    const int64_t offset = timeMs - c.base;
    if (offset < kFar) {
        // Far entries hold kFar, above every offset that fits.
        const uint32_t* o = c.offsets.get();
        return chunkFirst +
               (std::lower_bound(o + begin, o + end, static_cast<uint32_t>(offset)) - o);
    }
    const auto it = std::lower_bound(
        c.far.begin(), c.far.end(), timeMs,
        [](const std::pair<int64_t, int64_t>& e, int64_t t) { return e.second < t; });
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
    const float* b = &levels_[level - 1][static_cast<size_t>(first * 2 * channels_)];
    byChannels(channels_,
               [&](auto k) { takeBucketRun<decltype(k)::value>(b, last - first, channels_, out); });
}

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

size_t ReadingHistory::memoryBytes() const {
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
