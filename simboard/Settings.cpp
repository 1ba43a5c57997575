/*
 * Turns the test variables' text into a Settings value. ReadSettings asks the lookup for each
 * variable by name and hands the text to a small parser for its kind: a number, a count that isn't
 * negative, a comma-separated script, or a start-and-duration pair. When a parser rejects its
 * text, the field keeps its default. SettingsFromEnvironment plugs getenv in as the lookup.
 */
#include "simboard/Settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kt::sim {

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A decimal number with "." as the point, whatever the process locale says.
std::optional<double> ParseNumber(std::string_view text) {
    text = Trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    // from_chars ignores the locale and takes no leading '+', which is why the plus is stripped
    // above. Text such as "1.5x" fails because `end` stops short of the text's end, and "inf" or
    // "nan" parse but are refused by isfinite.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int64_t> ParseCount(std::string_view text) {
    text = Trimmed(text);
    int64_t value = 0;
    // Integer from_chars accepts a leading minus, so "-3" parses and is refused by the sign test;
    // a number past the int64_t range gives an error instead.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::vector<double> ParseScript(std::string_view text) {
    std::vector<double> script;
    // Entries past kMaxScriptLength are dropped without error. "20, 21.5,22" gives {20, 21.5, 22}.
    // A trailing comma as in "20," leaves empty text, so the loop just ends with {20}, but ",20"
    // fails on its empty first entry.
    while (!text.empty() && script.size() < kMaxScriptLength) {
        const std::size_t comma = text.find(',');
        const auto value = ParseNumber(text.substr(0, comma));
        if (!value)
            return {}; // one bad entry spoils the script
        script.push_back(*value);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return script;
}

// "START DURATION": two numbers of seconds, not negative, the duration above zero.
std::optional<Settings::Away> ParseAway(std::string_view text) {
    text = Trimmed(text);
    const std::size_t gap = text.find_first_of(" \t");
    if (gap == std::string_view::npos)
        return std::nullopt;
    const auto start = ParseNumber(text.substr(0, gap));
    // The second part keeps its leading blank, which ParseNumber trims. "1.5 30" gives 1500 ms and
    // 30000 ms, rounded to the nearest millisecond.
    const auto duration = ParseNumber(text.substr(gap));
    if (!start || !duration || *start < 0 || *duration <= 0 || *start > kMaxAwaySeconds ||
        *duration > kMaxAwaySeconds)
        return std::nullopt;
    return Settings::Away{std::llround(*start * 1000), std::llround(*duration * 1000)};
}

} // namespace

Settings ReadSettings(const std::function<const char*(const char*)>& lookup) {
    const auto text = [&](const char* name) -> std::string_view {
        const char* value = lookup(name);
        return value != nullptr ? std::string_view(value) : std::string_view();
    };
    Settings settings;
    settings.fixedTemperature = ParseNumber(text("KT_SIM_TEMPERATURE"));
    settings.temperatureScript = ParseScript(text("KT_SIM_TEMPERATURE_SCRIPT"));
    // Only the exact text "1" (blanks aside) turns this on; "true" or "yes" leave it off.
    settings.failFirmware = Trimmed(text("KT_SIM_FAIL_FIRMWARE")) == "1";
    settings.failBusEnables = ParseCount(text("KT_SIM_FAIL_BUS_ENABLES")).value_or(0);
    settings.failTransferFrom = ParseCount(text("KT_SIM_FAIL_TRANSFER")).value_or(0);
    settings.tracePath = std::string(text("KT_SIM_TRACE"));
    // An unset or unparsable value gives 100, a value above an hour becomes an hour, and 0 stays
    // 0.
    settings.conversionMs = std::min(
        ParseCount(text("KT_SIM_CONVERSION_MS")).value_or(kDefaultConversionMs), kMaxConversionMs);
    settings.away = ParseAway(text("KT_SIM_AWAY"));
    return settings;
}

Settings SettingsFromEnvironment() {
    return ReadSettings([](const char* name) { return std::getenv(name); });
}

} // namespace kt::sim
