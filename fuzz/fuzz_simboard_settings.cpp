// The simulated board's settings: the values of its environment variables, one part of the
// input (between NUL bytes) for each.

#include "fuzz/FuzzInput.h"
#include "simboard/Settings.h"

#include <cmath>
#include <cstring>

using kt::fuzz::Require;

namespace {
// The order fixes which part feeds which variable: part 0 is KT_SIM_TEMPERATURE, part 7 is
// KT_SIM_AWAY, and later parts are never read.
const char* const kNames[] = {"KT_SIM_TEMPERATURE",   "KT_SIM_TEMPERATURE_SCRIPT",
                              "KT_SIM_FAIL_FIRMWARE", "KT_SIM_FAIL_BUS_ENABLES",
                              "KT_SIM_FAIL_TRANSFER", "KT_SIM_TRACE",
                              "KT_SIM_CONVERSION_MS", "KT_SIM_AWAY"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = kt::fuzz::SplitOnNul(data, size);
    // ReadSettings asks for each value through this lookup; a name whose part the input lacks, as
    // with fewer than eight parts, gets null.
    const kt::sim::Settings settings = kt::sim::ReadSettings([&](const char* name) -> const char* {
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            if (std::strcmp(name, kNames[i]) == 0)
                return i < parts.size() ? parts[i].c_str() : nullptr;
        // Any other name asked for ends the run, with that name in the message.
        Require(false, "only the board's own variables are read", name);
        return nullptr;
    });
    if (settings.fixedTemperature)
        Require(std::isfinite(*settings.fixedTemperature), "a finite temperature");
    // A script longer than kMaxScriptLength must come back cut to that length.
    Require(settings.temperatureScript.size() <= kt::sim::kMaxScriptLength, "script cut");
    for (const double t : settings.temperatureScript)
        Require(std::isfinite(t), "a finite scripted temperature");
    Require(settings.failBusEnables >= 0, "no negative count of failing enables");
    Require(settings.failTransferFrom >= 0, "no negative failing transfer");
    Require(settings.conversionMs >= 0 && settings.conversionMs <= kt::sim::kMaxConversionMs,
            "conversion period within its range");
    if (settings.away) {
        // The bound in milliseconds from kMaxAwaySeconds; both the start and the duration must lie
        // from zero up to it.
        const auto most = static_cast<int64_t>(kt::sim::kMaxAwaySeconds * 1000);
        Require(settings.away->startMs >= 0 && settings.away->startMs <= most, "away's start");
        Require(settings.away->durationMs >= 0 && settings.away->durationMs <= most,
                "away's duration");
    }
    return 0;
}
