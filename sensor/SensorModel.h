#pragma once
// The readings of both sensor types, the selection between them, and the read cycle.

#include "board/BoardLink.h"

#include <QString>

#include <array>
#include <cstdint>

namespace kt {

struct SensorRecord {
    bool DevicePresent = false;
    int32_t Address = 0;
    QString Name;
    float Temperature = 0;
    int16_t THigh = 0;
    int16_t TLow = 0;
    bool THighFlag = false;
    bool TLowFlag = false;
    bool AlertFlag = false;
};

inline constexpr int16_t kSelectKT5820 = 1;
inline constexpr int16_t kSelectKT5821 = 2;

// The state every window procedure works on; one per run of the program.
struct Sensors {
    // Element 0 the KT5820, element 1 the KT5821.
    std::array<SensorRecord, 2> SensorData;
    // 1 while the KT5820 is selected, 2 while the KT5821 is; anything but 1 is the KT5821.
    int16_t SelectedDevice = 0;

    bool KT5820Selected() const { return SelectedDevice == kSelectKT5820; }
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

} // namespace kt
