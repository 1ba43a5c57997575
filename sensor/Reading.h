#pragma once
// One read cycle's result, published once by the evaluation session to everything that shows
// or keeps it: the gauge, the lamps, the alert label, the chart and its history, the log and
// the screen-reader texts.

#include "sensor/SensorTypes.h"

#include <cstdint>
#include <optional>

namespace kt {

struct Reading {
    // When the cycle's registers were read: milliseconds since the epoch (the chart's time
    // line) and seconds since local midnight (the read cadence's clock). Both 0 for readings
    // that no read cycle stamped (a type's record before its first read).
    int64_t timeMs = 0;
    double secondsOfDay = 0;
    Device device = Device::None;
    float temperature = 0;
    // Only for a type that has them (SensorType::hasAlerts): the alert limits in whole degrees, the
    // flags of the temperature register's second byte, and the alert pin's level.
    struct Alerts {
        int16_t tHigh = 0;
        int16_t tLow = 0;
        bool tHighFlag = false;
        bool tLowFlag = false;
        bool alertPin = false;
        bool operator==(const Alerts&) const = default;
    };
    std::optional<Alerts> alerts;
    bool operator==(const Reading&) const = default;
};

} // namespace kt
