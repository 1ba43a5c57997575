#pragma once
// The two sensor types: bus addresses, register map, byte layouts and the conversions
// between raw register bytes and degrees Celsius. The one place that knows them.

#include <cstdint>

namespace kt {

inline constexpr int32_t kKT5820Address = 0x4A;
inline constexpr int32_t kKT5821Address = 0x49;

namespace reg {
inline constexpr int32_t kTemperature = 0x00;
inline constexpr int32_t kConfiguration = 0x01;
inline constexpr int32_t kTHigh = 0x02;
inline constexpr int32_t kTLow = 0x03;
} // namespace reg

// Second byte of the temperature register.
namespace flag {
inline constexpr uint8_t kAlert = 0x20;
inline constexpr uint8_t kTHigh = 0x10;
inline constexpr uint8_t kTLow = 0x08;
} // namespace flag

// Configuration register bits.
namespace config {
inline constexpr uint8_t kPowerDown = 0x80;
inline constexpr uint8_t kFilterBypass = 0x40;
inline constexpr uint8_t kAlertDisable = 0x20;
inline constexpr uint8_t kAlertPolarity = 0x10;
inline constexpr uint8_t kClearAlert = 0x08;
inline constexpr uint8_t kOneShot = 0x04;
} // namespace config

// Degrees Celsius from the temperature register's two bytes (high byte first):
// a 10-bit two's-complement code of quarter degrees, -128.00 to +127.75.
constexpr float DecodeTemperature(uint8_t high, uint8_t low) {
    int code = high * 4 + (low & 0xC0) / 64;
    if ((code & 0x200) == 0x200)
        code -= 1024;
    return static_cast<float>(code) / 4.0f;
}

// Whole degrees from a limit register byte (8-bit two's complement).
constexpr int16_t DecodeLimit(uint8_t byte) {
    return static_cast<int16_t>(byte > 127 ? byte - 256 : byte);
}

// The value written to a limit register for a limit of `degrees`: rounded to whole degrees, an
// exact half to the even neighbour (20.5 is 20, -2.5 is -2), 0 for a NaN, and above 255 taken
// as 255. The register receives its low byte, carried in the write request's index: -128 to
// 127 arrive as their 8-bit two's complement and read back unchanged; 128 to 255 read back as
// the value minus 256, and below -128 the byte wraps (-129 reads back as 127).
int32_t EncodeLimit(double degrees);

// The item a configuration choice shows for a byte: 0 while the bit is clear, 1 while set.
constexpr int ConfigItem(uint8_t configuration, uint8_t mask) {
    return (configuration & mask) / mask;
}

} // namespace kt
