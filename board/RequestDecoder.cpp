/*
 * Reads a VendorIORequest's raw fields into the parts a board judges: the address and the index
 * split into register and data bytes for every request, then the request code picks the kind and
 * whether direction and length fit it.
 */
#include "board/RequestDecoder.h"

#include "board/UsbFunctions.h"

namespace kt::board {

DecodedRequest DecodeRequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                             int16_t direction, int16_t dataLength, const uint8_t* dataBuffer) {
    using Kind = DecodedRequest::Kind;
    using Transfer = DecodedRequest::Transfer;
    DecodedRequest request;
    request.hasBuffer = dataBuffer != nullptr;
    request.address = requestValue;
    request.addressFits = requestValue >= 0 && requestValue <= 0x7F;
    // Bits above 16 are dropped: an index of 0x12345 gives index 0x2345, register 0x45 and data
    // 0x23.
    request.index = static_cast<uint16_t>(static_cast<uint32_t>(requestIndex) & 0xFFFFu);
    request.reg = static_cast<uint8_t>(request.index & 0xFFu);
    request.data = static_cast<uint8_t>(request.index >> 8);

    const bool in = direction == usb::kDirectionIn;
    const bool out = direction == usb::kDirectionOut;
    switch (requestCode) {
    case usb::kBusEnable:
        request.kind = Kind::BusEnable;
        request.shapeFits = out && dataLength == 0;
        request.busArguments =
            requestValue == usb::kBusEnableValue && request.index == usb::kBusEnableIndex;
        break;
    case usb::kReadWord:
        request.kind = Kind::Transfer;
        request.transfer = Transfer::ReadWord;
        request.shapeFits = in && dataLength == 2;
        break;
    case usb::kByteTransfer:
        request.kind = Kind::Transfer;
        request.transfer = in ? Transfer::ReadByte : Transfer::WriteByte;
        request.shapeFits = (in && dataLength == 1) || (out && dataLength == 0);
        break;
    default:
        break;
    }
    // A read's index must be a register number alone, 0 to 0xFF; a write's upper byte is data, so
    // any index fits. An unknown code is judged as the default ReadWord.
    request.registerFits = request.transfer == Transfer::WriteByte || request.index <= 0xFF;
    return request;
}

} // namespace kt::board
