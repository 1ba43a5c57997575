#pragma once
// The firmware download as the board's RAM loader takes it: vendor request 0xA0 writes its
// data bytes to the address in wValue. The CPU is held in reset by writing 1 to its control
// register, the image's bytes are written, and writing 0 releases the reset.

#include "boards/hex/IntelHex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kt::usbboard {

inline constexpr uint8_t kLoaderRequest = 0xA0;
inline constexpr uint8_t kHoldReset = 1;
inline constexpr uint8_t kReleaseReset = 0;

struct RamWrite {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const RamWrite&) const = default;
};

struct LoaderPlan {
    std::vector<RamWrite> writes; // the image's bytes, without the two reset writes
    std::string error;            // why the image can't be loaded; empty when it can
};

// The data records of `image` in file order, where each record that starts right after the
// previous one's last byte continues its write, cut into writes of at most `chunkBytes`.
// Refused: a record beyond the 64 KiB that wValue reaches, and a record over the CPU's
// control register, which would let the CPU run before the whole image is in place.
LoaderPlan PlanRamWrites(const firmware::HexImage& image, int chunkBytes, uint16_t resetRegister);

} // namespace kt::usbboard
