// The decoder of board requests: every field of a VendorIORequest from the input.

#include "board/RequestDecoder.h"
#include "board/UsbFunctions.h"
#include "fuzz/FuzzInput.h"

#include <cstring>

using kt::fuzz::Require;
using namespace kt::board;

// Builds a request's fields from the input's first 14 bytes, with bytes 14 and 15 as a two-byte
// buffer, and checks how the decoder reads the address, index and shape.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    struct {
        int16_t code;
        int32_t value;
        int32_t index;
        int16_t direction;
        int16_t length;
        uint8_t buffer;
    } fields{};
    // Fifteen bytes are needed: 14 for the fields and one for the buffer's first byte, whose low
    // bit also chooses whether a buffer is passed.
    if (size < 15)
        return 0;
    std::memcpy(&fields.code, data, 2);
    std::memcpy(&fields.value, data + 2, 4);
    std::memcpy(&fields.index, data + 6, 4);
    std::memcpy(&fields.direction, data + 10, 2);
    std::memcpy(&fields.length, data + 12, 2);
    uint8_t bytes[2] = {data[14], size > 15 ? data[15] : uint8_t{0}};
    // An odd byte 14 passes the buffer and an even one passes null, so both cases are reached.
    const bool withBuffer = (data[14] & 1) != 0;
    const DecodedRequest request =
        DecodeRequest(fields.code, fields.value, fields.index, fields.direction, fields.length,
                      withBuffer ? bytes : nullptr);
    using Kind = DecodedRequest::Kind;
    using Transfer = DecodedRequest::Transfer;
    Require(request.hasBuffer == withBuffer, "the buffer seen");
    Require(request.address == fields.value, "the address is the value");
    // Only values 0 through 0x7F fit; 0x80 or -1 do not.
    Require(request.addressFits == (fields.value >= 0 && fields.value <= 0x7F),
            "a 7-bit address fits");
    // An index of 0x12345 gives 0x2345, so the register is 0x45 and the data 0x23.
    Require(request.index == static_cast<uint16_t>(fields.index), "the index's low 16 bits");
    Require(request.reg == (request.index & 0xFF) && request.data == (request.index >> 8),
            "register and data from the index");
    if (request.kind == Kind::Unknown)
        Require(!request.shapeFits, "an unknown code never fits");
    if (request.kind == Kind::Transfer && request.shapeFits) {
        // A read of a word must have length 2, a read of a byte 1, any other transfer 0.
        const int want = request.transfer == Transfer::ReadWord   ? 2
                         : request.transfer == Transfer::ReadByte ? 1
                                                                  : 0;
        Require(fields.length == want, "a fitting transfer's length");
        // A byte write's register is not checked; for the others the register fits only when the
        // index is at most 0xFF.
        if (request.transfer != Transfer::WriteByte)
            Require(request.registerFits == (request.index <= 0xFF), "a read's register");
    }
    if (request.kind == Kind::BusEnable)
        Require(!request.shapeFits || fields.length == 0, "the bus enable carries no data");
    return 0;
}
