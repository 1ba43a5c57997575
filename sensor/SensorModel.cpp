/*
 * Fills both sensor records' identities from the type table, builds readings from records, and
 * runs the register reads of one read cycle and the configuration register's read-modify-write.
 * ReadSensors writes into the selected record and then returns it through Latest, so the reading
 * reflects the registers just read.
 */
#include "sensor/SensorModel.h"

#include "board/BoardLink.h"
#include "sensor/Registers.h"

namespace kt {

void Sensors::Identify() {
    for (size_t i = 0; i < SensorData.size(); ++i) {
        // Index i pairs each record with its type because SensorData and kSensorTypes share one
        // order.
        SensorData[i].Address = kSensorTypes[i].address;
        SensorData[i].Name = QString::fromLatin1(kSensorTypes[i].name);
    }
}

Reading Sensors::Latest() const {
    const SensorRecord& r = Selected();
    Reading reading;
    reading.device = SelectedDevice;
    reading.temperature = r.Temperature;
    if (SelectedType().hasAlerts)
        reading.alerts = Reading::Alerts{r.THigh, r.TLow, r.THighFlag, r.TLowFlag, r.AlertFlag};
    return reading;
}

Reading ReadSensors(BoardLink& board, Sensors& sensors) {
    SensorRecord& r = sensors.Selected();
    if (sensors.SelectedType().hasAlerts) {
        // Only the word's second byte is kept: it carries the code's two low bits and the three
        // flag bits tested below.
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
        const auto [high, low] = board.ReadRegisterWord(r.Address, reg::kTemperature);
        r.Temperature = DecodeTemperature(high, low);
    }
    return sensors.Latest();
}

void ChangeConfiguration(BoardLink& board, int32_t address, uint8_t mask, bool set) {
    const uint8_t value = board.ReadRegisterByte(address, reg::kConfiguration);
    // The other bits are written back as read, so a command changes only the bits in `mask`.
    board.WriteRegisterByte(address, reg::kConfiguration, set ? value | mask : value & ~mask);
}

} // namespace kt
