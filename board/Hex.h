#pragma once
// Numbers in the board libraries' messages: "0x" and upper-case hex digits.

#include <cstdint>
#include <string>

namespace kt::board {

// `value` with at least `digits` digits: Hex(0x4A) is "0x4A", Hex(0x1F, 4) is "0x001F". The
// caller keeps only the bits that the message is about.
std::string Hex(uint32_t value, int digits = 2);

} // namespace kt::board
