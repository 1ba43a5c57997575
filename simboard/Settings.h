#pragma once
// What a test can ask of the simulated board through environment variables of its own.
// The program itself never sets them; without them the board behaves like a real one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kt::sim {

struct Settings {
    // KT_SIM_TEMPERATURE: every conversion yields this temperature (degrees Celsius).
    std::optional<double> fixedTemperature;
    // KT_SIM_TEMPERATURE_SCRIPT: one temperature per conversion; the last one stays.
    // Takes precedence over the fixed temperature.
    std::vector<double> temperatureScript;
    // KT_SIM_FAIL_FIRMWARE=1: the firmware download fails.
    bool failFirmware = false;
    // KT_SIM_FAIL_BUS_ENABLES=N: the first N bus-enable requests fail.
    int64_t failBusEnables = 0;
    // KT_SIM_FAIL_TRANSFER=N: register transfer number N (from 1) and every later one
    // fail; 0 = none.
    int64_t failTransferFrom = 0;
    // KT_SIM_TRACE=path: one line per call appended to this file; empty = no trace.
    std::string tracePath;
    // KT_SIM_CONVERSION_MS: the conversion period in milliseconds; 0 = one conversion just
    // before each two-byte read of the temperature register instead of conversions in real
    // time.
    int64_t conversionMs = 100;
    // KT_SIM_AWAY="START DURATION" (seconds, decimals allowed): from START seconds after the
    // board is first used, for DURATION seconds, the board is unplugged; then it is back,
    // without firmware, as a board that was plugged in again.
    struct Away {
        int64_t startMs = 0;
        int64_t durationMs = 0;
    };
    std::optional<Away> away;
};

inline constexpr int64_t kDefaultConversionMs = 100;
inline constexpr int64_t kMaxConversionMs = 3600 * 1000; // a longer period is taken as this
// A script longer than this is cut here; it keeps the board's memory bounded.
inline constexpr std::size_t kMaxScriptLength = 100000;
// KT_SIM_AWAY's start and duration are at most this many seconds (a year).
inline constexpr double kMaxAwaySeconds = 365.0 * 24 * 3600;

// Reads the settings through `lookup` (a getenv). A variable that does not parse is taken
// as not set, so a typo never breaks the board.
Settings ReadSettings(const std::function<const char*(const char*)>& lookup);

// The settings of the process environment.
Settings SettingsFromEnvironment();

} // namespace kt::sim
