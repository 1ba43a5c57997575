/*
 * Gives each conversion its temperature from a script entry, a fixed value, or a room curve plus
 * repeatable noise, and rounds a temperature to the chip's quarter-degree code.
 */
#include "simboard/Temperature.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kt::sim {

double RoomTemperature(double seconds, int chip) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    // Chip 1 reads the curve 40 s later. The swing runs from 22 to 27 over 300 s; the spell term
    // is zero for half of each 600 s and peaks at 4.
    const double t = seconds + (chip == 0 ? 0.0 : 40.0);
    const double swing = 24.5 + 2.5 * std::sin(kTwoPi * t / 300.0);
    const double spell =
        4.0 * std::pow(std::max(0.0, std::sin(kTwoPi * t / 600.0 + std::numbers::pi / 4)), 4);
    return swing + spell - (chip == 0 ? 0.0 : 0.5);
}

double ConversionNoise(int chip, int64_t conversion) {
    // splitmix64 of the conversion number: cheap, stateless and well spread.
    uint64_t z = static_cast<uint64_t>(conversion) * 2 + static_cast<uint64_t>(chip) + 1;
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits over 2^53 fill the double's mantissa exactly; scaled, the noise falls in
    // [-0.2, 0.2).
    const double unit = static_cast<double>(z >> 11) / static_cast<double>(1ull << 53); // [0, 1)
    return (unit - 0.5) * 0.4;
}

double ConversionTemperature(const Settings& settings, int chip, int64_t conversion,
                             int64_t msSincePowerOn) {
    const auto& script = settings.temperatureScript;
    if (!script.empty()) {
        const auto last = static_cast<int64_t>(script.size()) - 1;
        // With three entries, conversion 7 clamps to index 2, the last one.
        return script[static_cast<std::size_t>(std::clamp<int64_t>(conversion, 0, last))];
    }
    if (settings.fixedTemperature)
        return *settings.fixedTemperature;
    return RoomTemperature(static_cast<double>(msSincePowerOn) / 1000.0, chip) +
           ConversionNoise(chip, conversion);
}

int QuarterDegreeCode(double celsius) {
    // Clamping before rounding keeps the code in range: 200 °C gives 800, which becomes 511, and
    // 25.13 °C gives 100.52, which rounds to 101.
    const double quarters = std::clamp(celsius * 4.0, -512.0, 511.0);
    return static_cast<int>(std::lround(quarters));
}

} // namespace kt::sim
