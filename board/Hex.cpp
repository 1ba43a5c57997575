/*
 * Formats a value as 0x and upper-case hex, zero-padded to the width given.
 */
#include "board/Hex.h"

#include <cstdio>

namespace kt::board {

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

} // namespace kt::board
