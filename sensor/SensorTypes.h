#pragma once
// What sets the two sensor chips apart, in one table: bus address and name, and whether the
// chip has alert limits, flags and an alert pin. Code that treats the types differently asks
// the table, not which type it is; what the log file and the window make of a type sits with
// them, in tables of the same order.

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
};

// Element 0 the KT5820, element 1 the KT5821: the order of SensorData.
inline constexpr SensorType kSensorTypes[] = {
    {Device::KT5820, kKT5820Address, "KT5820", true},
    {Device::KT5821, kKT5821Address, "KT5821", false},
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
