#pragma once
// The trace file: one line per call into the board library, for end-to-end tests.
//
//   LoadFirmWare <path> -> <result>
//   VendorIORequest <code> <value> <index> <direction> <length> -> <result>[ <byte>...]
//
// code, value, index: upper-case hex without prefix of the argument's two's-complement bit
// pattern (code 16 bits, at least 2 digits; value 32 bits, at least 2 digits; index 32 bits,
// at least 4 digits, so the last four are the low 16 bits the board gets). direction,
// length, result: signed decimal. The bytes, two hex digits each, follow only a successful
// request with direction 1: the DataLength bytes delivered into DataBuffer. In the path,
// control characters are written as '?'; a null path is written "(null)".

#include <cstdint>
#include <string>

namespace kt::sim {

std::string LoadFirmWareLine(const char* path, int16_t result);

std::string VendorIORequestLine(int16_t code, int32_t value, int32_t index, int16_t direction,
                                int16_t length, int16_t result, const uint8_t* data);

// Appends `line` and a line feed to the file at `path`, opened and closed for this line
// alone, so every line is on disk when the call returns. Nothing happens for an empty path;
// a file that can't be opened is skipped.
void AppendTraceLine(const std::string& path, const std::string& line);

} // namespace kt::sim
