#pragma once
// The readings of both sensor types, the selection between them, and the read cycle.

#include "sensor/Reading.h"
#include "sensor/SensorTypes.h"

#include <QString>

#include <array>
#include <cstdint>

namespace kt {

class BoardLink;

struct SensorRecord {
    int32_t Address = 0;
    QString Name;
    float Temperature = 0;
    int16_t THigh = 0;
    int16_t TLow = 0;
    bool THighFlag = false;
    bool TLowFlag = false;
    bool AlertFlag = false;
};

// The state every read and command works on; one per run of the program.
struct Sensors {
    // In the order of kSensorTypes: element 0 the KT5820, element 1 the KT5821.
    std::array<SensorRecord, 2> SensorData;
    // Anything but the KT5820 counts as the KT5821 for reads and commands.
    Device SelectedDevice = Device::None;

    const SensorType& SelectedType() const { return TypeOf(SelectedDevice); }
    SensorRecord& Selected() { return SensorData[TypeIndex(SelectedDevice)]; }
    const SensorRecord& Selected() const { return SensorData[TypeIndex(SelectedDevice)]; }
    SensorRecord& KT5820() { return SensorData[0]; }
    const SensorRecord& KT5820() const { return SensorData[0]; }
    SensorRecord& KT5821() { return SensorData[1]; }
    const SensorRecord& KT5821() const { return SensorData[1]; }

    // Fills the identity of both sensor types from the table.
    void Identify();

    // The selected type's latest readings as a reading, without a time: its fields as the
    // last read cycle of that type left them. The device is SelectedDevice, None included.
    Reading Latest() const;
};

// Refreshes the selected sensor's record from its registers and returns it as a reading (no
// time yet). For a type with alerts: the two-byte temperature read, the one-byte read of its
// high byte, then THIGH and TLOW. Otherwise the two-byte read alone.
Reading ReadSensors(BoardLink& board, Sensors& sensors);

// The configuration register's read-modify-write: reads it and writes it back with the bits of
// `mask` set, or cleared when `set` is false. Every command on the register goes through here,
// so none keeps a copy of it.
void ChangeConfiguration(BoardLink& board, int32_t address, uint8_t mask, bool set);

} // namespace kt
