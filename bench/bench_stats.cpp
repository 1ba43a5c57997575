// What the statistics of a span of readings cost: spans of a thousand to 10^8 readings of a
// KT5820 (temperature and both limits) at 20 readings a second, from the history's summary
// levels, beside one plain pass over the same readings for the shorter spans.

#include "core/ReadingHistory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

constexpr int64_t kReadings = 100'000'000;
constexpr int64_t kPeriod = 50; // ms

// One history for every case: building it takes seconds and 1.7 GB.
const kt::ReadingHistory& History() {
    static const std::unique_ptr<kt::ReadingHistory> h = [] {
        auto history = std::make_unique<kt::ReadingHistory>(kt::ReadingHistory::kWithLimits);
        std::mt19937 rng(5);
        float temperature = 25;
        for (int64_t i = 0; i < kReadings; ++i) {
            temperature += 0.25f * static_cast<float>(static_cast<int>(rng() % 5) - 2);
            temperature = std::clamp(temperature, -40.0f, 110.0f);
            const float v[3] = {temperature, 30, 10};
            history->append(1'700'000'000'000 + i * kPeriod, v);
        }
        return history;
    }();
    return *h;
}

// Spans of `length` readings at places spread over the history.
void Stats(benchmark::State& state) {
    const kt::ReadingHistory& h = History();
    const int64_t length = state.range(0);
    std::mt19937_64 rng(7);
    for (auto _ : state) {
        const int64_t first =
            static_cast<int64_t>(rng() % static_cast<uint64_t>(kReadings - length + 1));
        benchmark::DoNotOptimize(h.stats(first, first + length));
    }
}
BENCHMARK(Stats)
    ->Arg(1'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Arg(kReadings)
    ->Unit(benchmark::kMicrosecond);

// The same spans by the time shown, as the chart asks: two searches by time first.
void StatsBetween(benchmark::State& state) {
    const kt::ReadingHistory& h = History();
    const int64_t length = state.range(0);
    std::mt19937_64 rng(7);
    for (auto _ : state) {
        const int64_t first =
            static_cast<int64_t>(rng() % static_cast<uint64_t>(kReadings - length + 1));
        const int64_t start = h.timeAt(first) - 3;
        benchmark::DoNotOptimize(h.statsBetween(start, start + length * kPeriod));
    }
}
BENCHMARK(StatsBetween)->Arg(1'000)->Arg(kReadings)->Unit(benchmark::kMicrosecond);

// A plain pass over the readings, for comparison.
void PlainPass(benchmark::State& state) {
    const kt::ReadingHistory& h = History();
    const int64_t length = state.range(0);
    for (auto _ : state) {
        kt::StatsAccumulator acc(true);
        for (int64_t i = 0; i < length; ++i)
            acc.Take(h.timeAt(i), h.valueAt(i, 0), h.valueAt(i, 1), h.valueAt(i, 2));
        benchmark::DoNotOptimize(acc.Result());
    }
}
BENCHMARK(PlainPass)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
