#include "simboard/Board.h"

#include "board/UsbFunctions.h"
#include "boards/hex/IntelHex.h"
#include "sensor/Registers.h"
#include "simboard/Trace.h"

#include <utility>

namespace kt::sim {

Board::Board(Clock clock, SettingsSource settings)
    : clock_(std::move(clock)), settingsSource_(std::move(settings)), settings_(settingsSource_()) {
    const int64_t now = clock_();
    kt5820_.PowerOn(settings_, now);
    kt5821_.PowerOn(settings_, now);
}

int16_t Board::LoadFirmWare(const char* firmwareFile) {
    const std::lock_guard lock(mutex_);
    settings_ = settingsSource_();
    firmwareRunning_ = false;
    busEnabled_ = false;
    busEnableRequests_ = 0;
    transferRequests_ = 0;
    const int64_t now = clock_();
    kt5820_.PowerOn(settings_, now);
    kt5821_.PowerOn(settings_, now);

    const int16_t result = Download(firmwareFile);
    firmwareRunning_ = result >= 0;
    AppendTraceLine(settings_.tracePath, LoadFirmWareLine(firmwareFile, result));
    return result;
}

int16_t Board::Download(const char* firmwareFile) {
    if (settings_.failFirmware)
        return download::kInjected;
    switch (firmware::ReadHexFile(firmwareFile).error) {
    case firmware::HexError::None:
        return download::kOk;
    case firmware::HexError::Unreadable:
        return download::kUnreadable;
    case firmware::HexError::Malformed:
        break;
    }
    return download::kMalformed;
}

int16_t Board::VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                               int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
    const std::lock_guard lock(mutex_);
    const int16_t result =
        Handle(requestCode, requestValue, requestIndex, direction, dataLength, dataBuffer);
    if (!settings_.tracePath.empty())
        AppendTraceLine(settings_.tracePath,
                        VendorIORequestLine(requestCode, requestValue, requestIndex, direction,
                                            dataLength, result, dataBuffer));
    return result;
}

Chip* Board::ChipAt(int32_t address) {
    if (address == kKT5820Address)
        return &kt5820_;
    if (address == kKT5821Address)
        return &kt5821_;
    return nullptr;
}

int16_t Board::Handle(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                      int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
    // Only the low 16 bits of the index reach the board.
    const auto index = static_cast<uint16_t>(requestIndex);

    if (requestCode == usb::kBusEnable) {
        if (++busEnableRequests_ <= settings_.failBusEnables)
            return status::kInjected;
        if (!firmwareRunning_)
            return status::kNotReady;
        if (direction != usb::kDirectionOut || dataLength != 0 || dataBuffer == nullptr ||
            requestValue != usb::kBusEnableValue || index != usb::kBusEnableIndex)
            return status::kBadRequest;
        busEnabled_ = true;
        return status::kOk;
    }

    if (requestCode != usb::kReadWord && requestCode != usb::kByteTransfer)
        return firmwareRunning_ ? status::kBadRequest : status::kNotReady;

    ++transferRequests_;
    if (settings_.failTransferFrom > 0 && transferRequests_ >= settings_.failTransferFrom)
        return status::kInjected;
    if (!firmwareRunning_)
        return status::kNotReady;

    // The request's shape: a two-byte read, a one-byte read, or a one-byte write whose index
    // holds the data byte above the register number.
    const bool wordRead =
        requestCode == usb::kReadWord && direction == usb::kDirectionIn && dataLength == 2;
    const bool byteRead =
        requestCode == usb::kByteTransfer && direction == usb::kDirectionIn && dataLength == 1;
    const bool byteWrite =
        requestCode == usb::kByteTransfer && direction == usb::kDirectionOut && dataLength == 0;
    if (!(wordRead || byteRead || byteWrite) || dataBuffer == nullptr)
        return status::kBadRequest;
    if (!byteWrite && index > 0xFF)
        return status::kBadRequest; // a read carries a register number only

    if (!busEnabled_)
        return status::kNotReady;

    Chip* chip = ChipAt(requestValue);
    const int reg = index & 0xFF;
    if (chip == nullptr || !chip->HasRegister(reg))
        return status::kNoAnswer;

    const int64_t now = clock_();
    if (byteWrite)
        return chip->Write(reg, static_cast<uint8_t>(index >> 8), now) ? status::kOk
                                                                       : status::kNoAnswer;
    const auto bytes = chip->Read(reg, wordRead, now);
    dataBuffer[0] = bytes[0];
    if (wordRead)
        dataBuffer[1] = bytes[1];
    return status::kOk;
}

} // namespace kt::sim
