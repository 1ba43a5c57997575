#pragma once
// What sets the two sensor types apart, in one table: bus address and name, whether the type
// has alert limits, flags and an alert pin, the log file's header, and the window's arrangement
// for it. Code that treats the types differently asks the table, not which type it is.

#include "sensor/Registers.h"

#include <cstddef>
#include <cstdint>

namespace kt {

// Which sensor type the window and the logger work on. `None` only before start-up chooses.
enum class Device : int16_t { None = 0, KT5820 = 1, KT5821 = 2 };

struct SensorType {
    Device device;
    int32_t address; // the 7-bit bus address
    const char* name;
    // The alert limits THIGH and TLOW, their flags, the alert pin, and the configuration's
    // alert enable and polarity.
    bool hasAlerts;
    // The log file's header block: its title line and its column line, Windows-1252 bytes
    // without the line end ("°" is the byte 0xB0).
    const char* logTitle;
    const char* logColumns;
    // The window's arrangement while the type is selected: the objectNames of the gauge and
    // the strip chart that show it, and the chart's caption (UTF-8).
    const char* gauge;
    const char* chart;
    const char* chartCaption;
};

// Element 0 the KT5820, element 1 the KT5821: the order of SensorData.
inline constexpr SensorType kSensorTypes[] = {
    {Device::KT5820, kKT5820Address, "KT5820", true, "KT5820 Log File,",
     "Time,Temp \xB0"
     "C,T High \xB0"
     "C,T Low \xB0"
     "C",
     "ggeTemp1", "Strip2", "KT5820 Temperature (°C)"},
    {Device::KT5821, kKT5821Address, "KT5821", false, "KT5821 Log File,",
     "Time,Temp \xB0"
     "C",
     "ggeTemp2", "Strip3", "KT5821 Temperature (°C)"},
};

// The place of a type in kSensorTypes and SensorData. Anything but the KT5820 counts as the
// KT5821, for every read and command.
constexpr size_t TypeIndex(Device device) {
    return device == Device::KT5820 ? 0 : 1;
}

// Whether `device` is one of the table's types (not None, nor a value of no type).
constexpr bool IsSensorType(Device device) {
    for (const SensorType& type : kSensorTypes)
        if (type.device == device)
            return true;
    return false;
}

constexpr const SensorType& TypeOf(Device device) {
    return kSensorTypes[TypeIndex(device)];
}

// The KT5820, the one type with an alert: Clear Alert always goes to it.
inline constexpr const SensorType& kAlertType = kSensorTypes[0];

} // namespace kt
