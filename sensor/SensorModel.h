#pragma once
// The readings of both sensor types, the selection between them, and the read cycle.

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

// Which sensor type the window and the logger work on. `None` only before start-up chooses.
enum class Device : int16_t { None = 0, KT5820 = 1, KT5821 = 2 };

// The state every window procedure works on; one per run of the program.
struct Sensors {
    // Element 0 the KT5820, element 1 the KT5821.
    std::array<SensorRecord, 2> SensorData;
    // Anything but the KT5820 counts as the KT5821 for reads and commands.
    Device SelectedDevice = Device::None;

    bool KT5820Selected() const { return SelectedDevice == Device::KT5820; }
    SensorRecord& Selected() { return SensorData[KT5820Selected() ? 0 : 1]; }
    const SensorRecord& Selected() const { return SensorData[KT5820Selected() ? 0 : 1]; }
    SensorRecord& KT5820() { return SensorData[0]; }
    const SensorRecord& KT5820() const { return SensorData[0]; }
    SensorRecord& KT5821() { return SensorData[1]; }
    const SensorRecord& KT5821() const { return SensorData[1]; }

    // Fills the identity of both sensor types.
    void Identify();
};

// Refreshes the selected sensor's record from its registers. For the KT5820: the two-byte
// temperature read, the one-byte read of its high byte, then THIGH and TLOW. For the KT5821:
// the two-byte read alone.
void ReadSensors(BoardLink& board, Sensors& sensors);

// The configuration register's read-modify-write: reads it and writes it back with the bits of
// `mask` set, or cleared when `set` is false. Every command on the register goes through here,
// so none keeps a copy of it.
void ChangeConfiguration(BoardLink& board, int32_t address, uint8_t mask, bool set);

} // namespace kt
