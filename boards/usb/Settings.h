#pragma once
// The USB board library's settings: the board's vendor and product IDs before and while it
// runs its firmware, which of several such boards to use, and the few numbers of the firmware
// download. Each comes from its environment variable, else from the user's settings file
// usb-board.conf, else from the system's (boards/settings/), else from its default; a build can
// set defaults for the IDs.

#include "boards/settings/SettingsFiles.h"
#include "boards/usb/Selection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The settings files' name, in kt5820eval/ of the user's and the system's configuration folder.
inline constexpr char kSettingsFileName[] = "usb-board.conf";

// The menu entry that starts the program on the simulated board, for a user without a board.
inline constexpr char kSimulatedBoardMenuEntry[] = "KT5820 Evaluation Software (Simulated Board)";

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
    BoardChoice select;          // which board of several (KT_USB_SELECT)
};

struct SettingsRead {
    Settings settings;
    std::string error; // the first setting that can't be used, and why; empty when all can
};

// The settings from the environment (`getenv`) and the settings `files`, the user's before
// the system's. A setting set nowhere takes its default: for the IDs the build's default (""
// for none), for the numbers the constants above. Numbers are decimal or 0x-prefixed hex.
// Unlike the simulated board, a value that does not parse is an error, and so is a line of a
// file that can't be used: a typo in a real board's setting must not go unnoticed. The error
// names the file and the line of a value from a file.
SettingsRead ReadSettings(const boards::Getenv& getenv, const std::vector<std::string>& files,
                          std::string_view defaultLoaderId, std::string_view defaultBoardId);

} // namespace kt::usbboard
