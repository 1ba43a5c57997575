#include "sensor/SensorModel.h"

#include "board/BoardLink.h"
#include "sensor/Registers.h"

namespace kt {

void Sensors::Identify() {
    SensorData[0].Address = kKT5820Address;
    SensorData[0].Name = QStringLiteral("KT5820");
    SensorData[1].Address = kKT5821Address;
    SensorData[1].Name = QStringLiteral("KT5821");
}

void ReadSensors(BoardLink& board, Sensors& sensors) {
    if (sensors.KT5820Selected()) {
        SensorRecord& r = sensors.KT5820();
        const uint8_t low = board.ReadRegisterWord(r.Address, reg::kTemperature)[1];
        // The high byte is read again on its own; that one counts.
        const uint8_t high = board.ReadRegisterByte(r.Address, reg::kTemperature);
        r.Temperature = DecodeTemperature(high, low);
        r.AlertFlag = (low & flag::kAlert) != 0;
        r.THighFlag = (low & flag::kTHigh) != 0;
        r.TLowFlag = (low & flag::kTLow) != 0;
        r.THigh = DecodeLimit(board.ReadRegisterByte(r.Address, reg::kTHigh));
        r.TLow = DecodeLimit(board.ReadRegisterByte(r.Address, reg::kTLow));
    } else {
        SensorRecord& r = sensors.KT5821();
        const auto [high, low] = board.ReadRegisterWord(r.Address, reg::kTemperature);
        r.Temperature = DecodeTemperature(high, low);
    }
}

void ChangeConfiguration(BoardLink& board, int32_t address, uint8_t mask, bool set) {
    const uint8_t value = board.ReadRegisterByte(address, reg::kConfiguration);
    board.WriteRegisterByte(address, reg::kConfiguration, set ? value | mask : value & ~mask);
}

} // namespace kt
