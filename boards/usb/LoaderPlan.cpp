/*
 * Turns a parsed hex image into the loader's RAM writes. Records are first joined into contiguous
 * runs, each checked against the 64 KiB reach and the reset register, and the runs are then cut
 * into chunks. The result holds either the writes or the first error.
 */
#include "boards/usb/LoaderPlan.h"

#include "board/Hex.h"

#include <algorithm>

namespace kt::usbboard {

LoaderPlan PlanRamWrites(const firmware::HexImage& image, int chunkBytes, uint16_t resetRegister) {
    LoaderPlan plan;
    // With a chunk size of zero or less, the cutting loop below would never advance.
    if (chunkBytes < 1) {
        plan.error = "a RAM write must carry at least one byte";
        return plan;
    }

    // First the contiguous runs, then the cuts.
    struct Run {
        uint32_t address;
        std::vector<uint8_t> bytes;
    };
    std::vector<Run> runs;
    for (const firmware::HexData& data : image.data) {
        const uint32_t end = data.address + static_cast<uint32_t>(data.bytes.size());
        const std::string where = "line " + std::to_string(data.line) + ": ";
        if (end > 0x10000) {
            plan.error = where + "data at " + board::Hex(data.address, 4) +
                         " lies beyond the 64 KiB that the loader reaches";
            return plan;
        }
        // The range is half-open: a 16-byte record at 0xE5F0 ends at 0xE600, so it does not cover
        // a register at 0xE600.
        if (resetRegister >= data.address && resetRegister < end) {
            plan.error = where + "data over the CPU's control register " +
                         board::Hex(resetRegister, 4) + " (KT_USB_RESET_REGISTER)";
            return plan;
        }
        if (data.bytes.empty())
            continue;
        // Only the last run can grow, so a record that goes back to an earlier address starts a
        // run of its own.
        if (!runs.empty() && runs.back().address + runs.back().bytes.size() ==
                                 static_cast<std::size_t>(data.address))
            runs.back().bytes.insert(runs.back().bytes.end(), data.bytes.begin(), data.bytes.end());
        else
            runs.push_back({data.address, data.bytes});
    }

    for (const Run& run : runs) {
        for (std::size_t at = 0; at < run.bytes.size();
             at += static_cast<std::size_t>(chunkBytes)) {
            const std::size_t length =
                std::min(run.bytes.size() - at, static_cast<std::size_t>(chunkBytes));
            const auto first = run.bytes.begin() + static_cast<std::ptrdiff_t>(at);
            plan.writes.push_back({static_cast<uint16_t>(run.address + at),
                                   {first, first + static_cast<std::ptrdiff_t>(length)}});
        }
    }
    return plan;
}

} // namespace kt::usbboard
