#pragma once
// The evaluation board on USB through libusb-1.0: finding it by its IDs, downloading the
// firmware into its RAM, and the vendor requests to the board once it runs the firmware.

#include "board/FailureLog.h"
#include "boards/usb/Settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device_handle;

namespace kt::usbboard {

// Results of LoadFirmWare.
namespace download {
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kSettings = -1;   // nothing configured, or a setting that can't be used
inline constexpr int16_t kUnreadable = -2; // the firmware file can't be read
inline constexpr int16_t kMalformed = -3; // not well-formed Intel HEX, or out of the loader's reach
inline constexpr int16_t kNoDevice = -4;  // neither the loader nor the running board is there
inline constexpr int16_t kNoAccess = -5;  // found, but can't be opened or claimed
inline constexpr int16_t kTransfer = -6;  // a write of the download failed
inline constexpr int16_t kNotBack = -7;   // the board did not come back running in time
inline constexpr int16_t kLibusb = -8;    // libusb itself failed
} // namespace download

// Results of VendorIORequest.
namespace status {
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kNoBoard = 1;    // no running board found by LoadFirmWare
inline constexpr int16_t kBadRequest = 2; // direction not 0 or 1, negative length, no buffer
inline constexpr int16_t kShort = 3;      // fewer bytes than DataLength came back
inline constexpr int16_t kStall = 4;      // the board refused the request (stall)
inline constexpr int16_t kTimeout = 5;    // no answer within the request timeout
inline constexpr int16_t kGone = 6;       // the board is gone (unplugged, or re-enumerating)
inline constexpr int16_t kOther = 7;      // any other libusb failure
} // namespace status

// The time one vendor request may take, in milliseconds.
inline constexpr unsigned kRequestTimeoutMs = 1000;

// One thread at a time: the board library's exports hold one lock around every call.
class UsbBoard {
  public:
    using Lookup = std::function<const char*(const char*)>;

    // `lookup` reads the environment (a getenv) and, with it, the settings files at every
    // download: the user's, and the one in `systemFolder` (the system's configuration folder,
    // /etc for a system install). The default IDs are the build's; `rulePath` is the udev rule
    // file shipped beside the library.
    UsbBoard(Lookup lookup, std::string systemFolder, std::string defaultLoaderId,
             std::string defaultBoardId, std::string rulePath);
    ~UsbBoard();
    UsbBoard(const UsbBoard&) = delete;
    UsbBoard& operator=(const UsbBoard&) = delete;

    int16_t LoadFirmWare(const char* firmwareFile);
    int16_t VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                            int16_t direction, int16_t dataLength, uint8_t* dataBuffer);
    // Valid until the next call.
    const char* Description();
    board::FailureLog& Failures() { return failures_; }

  private:
    struct Device {
        libusb_context* context = nullptr;
        libusb_device_handle* handle = nullptr;
        std::string where; // "bus 1 port 1.2, address 5"
        FoundBoard found;  // its place, IDs and serial number
    };
    enum class Found { Opened, Absent, Refused, Failed };
    struct Failure {
        int16_t result = 0;
        std::string reason;
    };

    // The settings files, the user's first, and what they and the environment set.
    std::vector<std::string> SettingsFiles() const;
    SettingsRead Read() const;
    // Why nothing can be found, what to write into which file, and the way without a board.
    std::string NotConfigured(const char* missing) const;
    int16_t Download(const char* firmwareFile, const Settings& settings);
    // One look at the bus, with a libusb context of its own that the device keeps when it
    // opens: every device with the running board's IDs, or the loader's when `loader` is
    // given, opened to read its serial number; then the one that `choice` picks opens. Refused:
    // there are such devices, but `choice` picks none of them (the reason is in `failure`).
    Found Find(const UsbId& board, const std::optional<UsbId>& loader, const BoardChoice& choice,
               Device& device, Failure& failure);
    bool Claim(Device& device, const UsbId& id, Failure& failure);
    // Waits for the board to come back running at the place of the loader it was.
    int16_t WaitForBoard(const Settings& settings, const UsbId& loader, const std::string& place);
    static void Close(Device& device);
    int16_t Fail(int16_t result, std::string reason);
    int16_t Fail(const Failure& failure);

    Lookup lookup_;
    std::string systemFolder_;
    std::string defaultLoaderId_;
    std::string defaultBoardId_;
    std::string rulePath_;
    Device board_;
    UsbId boardId_;
    board::FailureLog failures_{"USB board: ", board::FailureLog::StandardError()};
    std::string description_;
};

} // namespace kt::usbboard
