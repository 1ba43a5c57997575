#pragma once
// A VendorIORequest's fields read as the program means them: the bus enable, or one register
// transfer on the sensors' bus. What a board makes of a request that does not fit, and in
// which order it looks, stays with the board.

#include <cstdint>

namespace kt::board {

struct DecodedRequest {
    // By the request code alone.
    enum class Kind { BusEnable, Transfer, Unknown };
    enum class Transfer { ReadWord, ReadByte, WriteByte };

    Kind kind = Kind::Unknown;
    bool hasBuffer = false; // DataBuffer is not null
    bool shapeFits = false; // direction and length are those of the code
    // The bus enable carries the value and index that the program sends.
    bool busArguments = false;

    // A transfer whose shape fits: a two-byte read, a one-byte read, or a one-byte write
    // whose index holds the data byte above the register number.
    Transfer transfer = Transfer::ReadWord;
    int32_t address = 0;       // the value: the 7-bit bus address, unshifted
    bool addressFits = false;  // 0 to 0x7F
    uint16_t index = 0;        // the index's low 16 bits, the only ones that reach the board
    uint8_t reg = 0;           // the index's low byte
    uint8_t data = 0;          // a write's byte: the index's second byte
    bool registerFits = false; // a read's index is a register number alone; a write's always
};

DecodedRequest DecodeRequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                             int16_t direction, int16_t dataLength, const uint8_t* dataBuffer);

} // namespace kt::board
