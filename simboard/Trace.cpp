/*
 * Builds the two trace line formats and appends a line to the trace file.
 */
#include "simboard/Trace.h"

#include <cstdio>

namespace kt::sim {

std::string LoadFirmWareLine(const char* path, int16_t result) {
    std::string line = "LoadFirmWare ";
    if (path == nullptr) {
        line += "(null)";
    } else {
        for (const char* p = path; *p != '\0'; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            // Only bytes below 0x20 and 0x7F are replaced, so the bytes of a UTF-8 path pass
            // through unchanged.
            line += (c < 0x20 || c == 0x7F) ? '?' : *p;
        }
    }
    line += " -> " + std::to_string(result);
    return line;
}

std::string VendorIORequestLine(int16_t code, int32_t value, int32_t index, int16_t direction,
                                int16_t length, int16_t result, const uint8_t* data) {
    char text[96];
    // Each argument is cast to its unsigned width before %X: code -1 prints FFFF and value -1
    // prints FFFFFFFF.
    std::snprintf(text, sizeof text, "VendorIORequest %02X %02X %04X %d %d -> %d",
                  static_cast<unsigned>(static_cast<uint16_t>(code)),
                  static_cast<unsigned>(static_cast<uint32_t>(value)),
                  static_cast<unsigned>(static_cast<uint32_t>(index)), direction, length, result);
    std::string line = text;
    // A negative length makes the loop run zero times, so no bytes are read.
    if (result == 0 && direction == 1 && data != nullptr) {
        for (int i = 0; i < length; ++i) {
            std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(data[i]));
            line += text;
        }
    }
    return line;
}

void AppendTraceLine(const std::string& path, const std::string& line) {
    if (path.empty())
        return;
    // Append mode keeps earlier lines, and a file that doesn't exist yet is created.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return;
    std::fputs(line.c_str(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

} // namespace kt::sim
