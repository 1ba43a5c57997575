#pragma once
// The simulated evaluation board behind the two functions of the board library: the
// firmware download, the bus enable and the register transfers to the two chips on its bus.

#include "board/FailureLog.h"
#include "simboard/Chip.h"
#include "simboard/Settings.h"

#include <cstdint>
#include <functional>

namespace kt::sim {

// Results of LoadFirmWare.
namespace download {
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kUnreadable = -1; // missing file, not a regular file, null path
inline constexpr int16_t kMalformed = -2;  // not well-formed Intel HEX
inline constexpr int16_t kInjected = -3;   // KT_SIM_FAIL_FIRMWARE=1
inline constexpr int16_t kAway = -4;       // the board is unplugged (KT_SIM_AWAY)
} // namespace download

// Results of VendorIORequest.
namespace status {
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kNotReady = 1;   // no firmware running, or the bus not yet enabled
inline constexpr int16_t kBadRequest = 2; // unknown code, or arguments that do not fit it
inline constexpr int16_t kNoAnswer = 3;   // no chip at that address, no such register, or
                                          // a write to the read-only temperature register
inline constexpr int16_t kInjected = 4;   // KT_SIM_FAIL_BUS_ENABLES / KT_SIM_FAIL_TRANSFER
inline constexpr int16_t kAway = 5;       // the board is unplugged (KT_SIM_AWAY)
} // namespace status

// One thread at a time: the board library's exports hold one lock around every call.
class Board {
  public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;
    using SettingsSource = std::function<Settings()>;

    // The settings are read now, so that calls before the first download are traced, and
    // again at every download.
    Board(Clock clock, SettingsSource settings);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Every download powers the board up afresh: settings read again, both chips at their
    // power-on values, bus disabled, the request counts of the failure injection at zero.
    int16_t LoadFirmWare(const char* firmwareFile);

    int16_t VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                            int16_t direction, int16_t dataLength, uint8_t* dataBuffer);

    const char* Description() const { return "Simulated board: KT5820 at 0x4A, KT5821 at 0x49"; }
    // The reason of the last failure; the simulated board prints nothing.
    board::FailureLog& Failures() { return failures_; }

  private:
    int16_t Download(const char* firmwareFile);
    int16_t Handle(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                   int16_t direction, int16_t dataLength, uint8_t* dataBuffer);
    Chip* ChipAt(int32_t address);
    // KT_SIM_AWAY: whether the board is unplugged at `now`; a board that was unplugged since
    // its last download has lost its firmware.
    bool IsAway(int64_t now) const;
    void LoseFirmwareIfUnplugged(int64_t now);
    void NoteDownload(int16_t result, const char* firmwareFile);
    void NoteRequest(int16_t result, int16_t requestCode, int32_t requestValue,
                     int32_t requestIndex);

    Clock clock_;
    int64_t firstUseMs_; // KT_SIM_AWAY counts from here
    int64_t downloadMs_;
    SettingsSource settingsSource_;
    Settings settings_;
    bool firmwareRunning_ = false;
    bool busEnabled_ = false;
    int64_t busEnableRequests_ = 0;
    int64_t transferRequests_ = 0;
    Chip kt5820_{ChipType::KT5820};
    Chip kt5821_{ChipType::KT5821};
    board::FailureLog failures_;
};

} // namespace kt::sim
