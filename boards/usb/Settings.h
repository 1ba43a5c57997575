#pragma once
// The USB board library's settings: the board's vendor and product IDs before and while it
// runs its firmware, and the few numbers of the firmware download. They come from
// environment variables, with defaults that a build can set for the two IDs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kt::usbboard {

struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
    // "vvvv:pppp" in lower-case hex, as lsusb shows it.
    std::string Text() const;
};

// Reads "vvvv:pppp": one to four hex digits on each side of the colon.
std::optional<UsbId> ParseUsbId(std::string_view text);

inline constexpr char kLoaderIdVariable[] = "KT_USB_LOADER_ID";
inline constexpr char kBoardIdVariable[] = "KT_USB_BOARD_ID";
inline constexpr char kResetRegisterVariable[] = "KT_USB_RESET_REGISTER";
inline constexpr char kChunkBytesVariable[] = "KT_USB_CHUNK_BYTES";
inline constexpr char kWaitMsVariable[] = "KT_USB_WAIT_MS";

inline constexpr uint16_t kDefaultResetRegister = 0xE600;
inline constexpr int kDefaultChunkBytes = 1024;
inline constexpr int kMaxChunkBytes = 4096;
inline constexpr int kDefaultWaitMs = 5000;
inline constexpr int kMaxWaitMs = 60000;

struct Settings {
    std::optional<UsbId> loader; // the IDs the board shows before its firmware runs
    std::optional<UsbId> board;  // the IDs it shows while it runs the firmware
    uint16_t resetRegister = kDefaultResetRegister; // the CPU's control register
    int chunkBytes = kDefaultChunkBytes;            // most data bytes in one RAM write
    int waitMs = kDefaultWaitMs; // how long the board may take to come back running
};

struct SettingsRead {
    Settings settings;
    std::string error; // the first setting that can't be used, and why; empty when all can
};

// The settings through `lookup` (a getenv). A variable that is unset or empty takes its
// default: for the IDs the build's default ("" for none), for the numbers the constants
// above. Numbers are decimal or 0x-prefixed hex. Unlike the simulated board, a value that
// does not parse is an error: a typo in a real board's setting must not go unnoticed.
SettingsRead ReadSettings(const std::function<const char*(const char*)>& lookup,
                          std::string_view defaultLoaderId, std::string_view defaultBoardId);

} // namespace kt::usbboard
