/*
 * Drives the evaluation board over libusb. LoadFirmWare reads the settings and hands them to
 * Download, which either takes an already running board as it is or downloads the hex image
 * through the loader; WaitForBoard then polls until the board shows its running IDs at the
 * loader's place. Find scans the bus with a fresh context each time, lets PickBoard choose, and
 * leaves the chosen device open in a Device; Claim then takes interface 0. board_ keeps the
 * running board for VendorIORequest and Description, so LoadFirmWare must succeed before any
 * request can be sent. Every failure goes through failures_.
 */
#include "boards/usb/UsbBoard.h"

#include "board/Hex.h"
#include "boards/hex/IntelHex.h"
#include "boards/usb/FirmwarePlace.h"
#include "boards/usb/LoaderPlan.h"

#include <libusb.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace kt::usbboard {

namespace {

// The sleep between two looks at the bus while waiting for the board to come back.
constexpr int kPollMs = 50;

// bmRequestType of a vendor request to the device, in either direction.
constexpr uint8_t RequestType(bool in) {
    // For example, an IN request gives 0x80 | 0x40 | 0x00 = 0xC0, and an OUT request gives 0x40.
    return static_cast<uint8_t>(
        (in ? static_cast<int>(LIBUSB_ENDPOINT_IN) : static_cast<int>(LIBUSB_ENDPOINT_OUT)) |
        static_cast<int>(LIBUSB_REQUEST_TYPE_VENDOR) | static_cast<int>(LIBUSB_RECIPIENT_DEVICE));
}

const char* ErrorName(int error) {
    return libusb_error_name(error);
}

// Where a device sits: its bus, its port path and its address on the bus.
std::string Where(libusb_device* device) {
    std::string where = "bus " + std::to_string(libusb_get_bus_number(device));
    uint8_t ports[8];
    // A negative depth, which is libusb's error, leaves only the bus and address in the text, as
    // in "bus 1, address 5".
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    if (depth > 0) {
        where += " port ";
        for (int i = 0; i < depth; ++i) {
            if (i > 0)
                where += '.';
            where += std::to_string(ports[i]);
        }
    }
    return where + ", address " + std::to_string(libusb_get_device_address(device));
}

// A device's place on the bus as sysfs names it: "1-2.3".
std::string Place(libusb_device* device) {
    uint8_t ports[kMaxPortDepth];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    // libusb reports a failure as a negative count; clamping it to zero gives just the bus, such
    // as "1-".
    return PlaceName(libusb_get_bus_number(device), ports, depth > 0 ? depth : 0);
}

// The serial number of an open device, or why there is none (an empty one counts as none).
void ReadSerial(libusb_device_handle* handle, uint8_t index, FoundBoard& found) {
    unsigned char text[256];
    // String index 0 means the device declares no serial string, so the device is not asked for
    // one.
    const int length =
        index == 0 ? 0 : libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    // Exactly one of serial and noSerial gets set, which FoundBoard::Text relies on.
    if (length > 0)
        found.serial.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    else if (length == 0)
        found.noSerial = "no serial number";
    else
        found.noSerial = std::string("serial number not readable: ") + ErrorName(length);
}

// False only when the device is known to have no interface 0 in its active configuration.
bool HasInterfaceZero(libusb_device_handle* handle) {
    libusb_config_descriptor* config = nullptr;
    const int result = libusb_get_active_config_descriptor(libusb_get_device(handle), &config);
    if (result == LIBUSB_ERROR_NOT_FOUND)
        return false; // not configured
    if (result != 0)
        return true; // not known: the claim tells
    bool found = false;
    // Only the first alternate setting of each interface is checked for its number.
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        found = found ||
                (interface.num_altsetting > 0 && interface.altsetting[0].bInterfaceNumber == 0);
    }
    // Freed only after a successful read; the earlier returns have no descriptor to free.
    libusb_free_config_descriptor(config);
    return found;
}

bool Gone(int error) {
    // A transfer in flight when the device goes fails with an I/O error, later ones with
    // "no device"; which one comes first depends on timing.
    return error == LIBUSB_ERROR_NO_DEVICE || error == LIBUSB_ERROR_IO;
}

} // namespace

UsbBoard::UsbBoard(Lookup lookup, std::string systemFolder, std::string defaultLoaderId,
                   std::string defaultBoardId, std::string rulePath)
    : lookup_(std::move(lookup)), systemFolder_(std::move(systemFolder)),
      defaultLoaderId_(std::move(defaultLoaderId)), defaultBoardId_(std::move(defaultBoardId)),
      rulePath_(std::move(rulePath)) {}

std::vector<std::string> UsbBoard::SettingsFiles() const {
    return boards::SettingsFilePaths(lookup_, systemFolder_, kSettingsFileName);
}

SettingsRead UsbBoard::Read() const {
    return ReadSettings(lookup_, SettingsFiles(), defaultLoaderId_, defaultBoardId_);
}

std::string UsbBoard::NotConfigured(const char* missing) const {
    const std::vector<std::string> files = SettingsFiles();
    // The first file is named as the user's own, and the last as the one for all users.
    std::string where = "into " + files.front();
    if (files.size() > 1)
        where += ", or for all users into " + files.back();
#if defined(_WIN32)
    const char* shown = "as Zadig shows them";
#else
    const char* shown = "as lsusb shows them";
#endif
    return std::string(missing) + ": write the board's USB IDs (vvvv:pppp, " + shown + ") " +
           where + ", as lines such as " + kLoaderIdVariable + "=04b4:8613 (before its firmware " +
           "runs) and " + kBoardIdVariable + "=04b4:1004 (while it runs it), or set the " +
           "environment variables of those names; without the board, start \"" +
           kSimulatedBoardMenuEntry + "\" from the menu";
}

// Releases the running board; a loader is closed within Download.
UsbBoard::~UsbBoard() {
    Close(board_);
}

void UsbBoard::Close(Device& device) {
    // Interface 0 is released before closing, since Claim may have taken it.
    if (device.handle != nullptr) {
        libusb_release_interface(device.handle, 0);
        libusb_close(device.handle);
    }
    if (device.context != nullptr)
        libusb_exit(device.context);
    // Resetting the Device makes a second Close do nothing, which Download's Closer relies on
    // after its explicit Close.
    device = {};
}

int16_t UsbBoard::Fail(const Failure& failure) {
    return Fail(failure.result, failure.reason);
}

int16_t UsbBoard::Fail(int16_t result, std::string reason) {
    return failures_.Fail(result, std::move(reason));
}

int16_t UsbBoard::LoadFirmWare(const char* firmwareFile) {
    // An earlier board is let go first, so after a failed load VendorIORequest reports that no
    // board was found.
    Close(board_);
    failures_.Restart();

    const SettingsRead read = Read();
    if (!read.error.empty())
        return Fail(download::kSettings, read.error);
    const Settings& settings = read.settings;
    if (!settings.loader && !settings.board)
        return Fail(download::kSettings, NotConfigured("no board configured"));
    // The running board's ID is required even when a loader is set, because the board must be
    // found again after the download.
    if (!settings.board)
        return Fail(download::kSettings,
                    NotConfigured("KT_USB_BOARD_ID is not set, so the board can't be found once it "
                                  "runs its firmware"));
    return Download(firmwareFile, settings);
}

int16_t UsbBoard::Download(const char* firmwareFile, const Settings& settings) {
    const UsbId board = *settings.board;
    // Kept for messages about the board in VendorIORequest and Description.
    boardId_ = board;

    // A board that kept its firmware (or still runs the one of an earlier run) needs none.
    Failure failure;
    Device loader;
    // With the loader's ID passed, both running boards and loaders are candidates, and the choice
    // picks among them.
    switch (Find(board, settings.loader, settings.select, loader, failure)) {
    case Found::Opened:
        if (!loader.found.running)
            break;
        // exchange moves the context and handle into board_ and leaves loader empty.
        board_ = std::exchange(loader, {});
        if (Claim(board_, board, failure))
            return download::kOk;
        // Claim has already closed board_ on failure, so nothing stays open.
        return Fail(failure);
    case Found::Refused:
    case Found::Failed:
        return Fail(failure);
    case Found::Absent:
        if (!settings.loader)
            return Fail(download::kNoDevice,
                        "no device " + board.Text() +
                            " (the running board), and KT_USB_LOADER_ID is not set, so no "
                            "firmware can be downloaded");
        // The loader is absent too, but the image is still read and checked below, so a bad file
        // is reported before the missing board.
        break;
    }
    const UsbId loaderId = *settings.loader;
    // The loader, when it was found, is open from here on: each return closes it.
    struct Closer {
        Device& device;
        ~Closer() { Close(device); }
    } closer{loader};

    const std::string fileName = firmwareFile != nullptr ? firmwareFile : "(none)";
    const firmware::HexImage image = firmware::ReadHexFile(firmwareFile);
    if (image.error == firmware::HexError::Unreadable) {
        const std::string advice = MissingFirmwareAdvice(fileName);
        return Fail(download::kUnreadable, "firmware file " + fileName + ": " + image.reason +
                                               (advice.empty() ? "" : "; " + advice));
    }
    if (image.error == firmware::HexError::Malformed)
        return Fail(download::kMalformed, "firmware file " + fileName + ", " + image.reason);
    // The plan is made before any write, so a bad image never leaves the CPU held in reset.
    const LoaderPlan plan = PlanRamWrites(image, settings.chunkBytes, settings.resetRegister);
    if (!plan.error.empty())
        return Fail(download::kMalformed, "firmware file " + fileName + ", " + plan.error);

    if (loader.handle == nullptr)
        return Fail(download::kNoDevice, "no device " + loaderId.Text() +
                                             " (the board before its firmware runs) or " +
                                             board.Text() + " (the board running it)");
    if (!Claim(loader, loaderId, failure))
        return Fail(failure);

    // Each write is request 0xA0, with the RAM address in wValue and 0 in wIndex.
    const auto write = [&](uint16_t address, uint8_t* bytes, int length) {
        return libusb_control_transfer(loader.handle, RequestType(false), kLoaderRequest, address,
                                       0, bytes, static_cast<uint16_t>(length), kRequestTimeoutMs);
    };
    // A write that failed: `what` was being written, `result` came back instead of its length.
    const std::string to = "firmware download to " + loaderId.Text() + " (" + loader.where + "): ";
    // A negative result is shown as the libusb error name; a short count is shown as bytes taken,
    // such as "512 bytes taken" for a 1024-byte chunk.
    const auto failed = [&](const std::string& what, int result) {
        return Fail(download::kTransfer,
                    to + what + ": " +
                        (result < 0 ? ErrorName(result) : std::to_string(result) + " bytes taken"));
    };
    // The CPU is held in reset before any byte is written, so it can't run a half-loaded image.
    uint8_t control = kHoldReset;
    int result = write(settings.resetRegister, &control, 1);
    if (result != 1)
        return failed("holding the CPU in reset at " + board::Hex(settings.resetRegister, 4),
                      result);
    for (const RamWrite& chunk : plan.writes) {
        // A copy, since libusb_control_transfer takes a non-const buffer and the plan is const.
        std::vector<uint8_t> bytes = chunk.bytes;
        const int length = static_cast<int>(bytes.size());
        result = write(chunk.address, bytes.data(), length);
        if (result != length)
            return failed("writing " + std::to_string(length) + " bytes at " +
                              board::Hex(chunk.address, 4),
                          result);
    }
    control = kReleaseReset;
    result = write(settings.resetRegister, &control, 1);
    // The board may leave the bus as soon as its CPU runs, before the request completes.
    if (result != 1 && !(result < 0 && Gone(result)))
        return failed("releasing the CPU's reset at " + board::Hex(settings.resetRegister, 4),
                      result);
    // Copied before Close, which clears loader along with its found board.
    const std::string place = loader.found.place;
    Close(loader);
    // On success WaitForBoard fills board_ itself.
    return WaitForBoard(settings, loaderId, place);
}

int16_t UsbBoard::WaitForBoard(const Settings& settings, const UsbId& loader,
                               const std::string& place) {
    const UsbId board = *settings.board;
    // steady_clock keeps a change of the wall clock from cutting or stretching the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.waitMs);
    const Failure notBack{download::kNotBack, "no device " + board.Text() + " within " +
                                                  std::to_string(settings.waitMs) +
                                                  " ms after the firmware download to " +
                                                  loader.Text() + " at " + place +
                                                  " (KT_USB_WAIT_MS)"};
    // Each look may replace failure with a more precise reason, so the timeout reports what the
    // last look found.
    Failure failure = notBack;
    // With no loader ID and a choice by place, Find takes only a running board at that place.
    const BoardChoice there{BoardChoice::By::Place, place};
    for (;;) {
        // Every look uses a fresh libusb context: without a udev daemon a context never
        // lists a device that appeared after it was made. A board that is there but can't
        // be opened yet is tried again: udev may not have applied its rule yet. Other boards
        // with the same IDs elsewhere on the bus are not this one.
        switch (Find(board, std::nullopt, there, board_, failure)) {
        case Found::Opened: {
            const BoardChoice& wanted = settings.select;
            // The loader may have been taken while showing no serial, so a serial choice is
            // checked once the board runs. A running board with another serial ends the wait at
            // once instead of being retried.
            if (wanted.by == BoardChoice::By::Serial && board_.found.serial != wanted.value) {
                const std::string found = board_.found.Text();
                Close(board_);
                return Fail(download::kNoDevice,
                            std::string(kSelectVariable) + "=" + wanted.Text() +
                                ": the board that took the firmware runs as " + found);
            }
            if (Claim(board_, board, failure))
                return download::kOk;
            // A failed claim is retried until the deadline, and failure keeps the claim's reason.
            break;
        }
        case Found::Refused:
            // Refused here means running boards with the same IDs elsewhere rather than this
            // board, so the timeout message is restored.
            failure = notBack;
            break;
        case Found::Absent:
        case Found::Failed:
            break;
        }
        // The deadline is tested after a look, so even KT_USB_WAIT_MS=0 gives one look.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return Fail(failure);
}

UsbBoard::Found UsbBoard::Find(const UsbId& board, const std::optional<UsbId>& loader,
                               const BoardChoice& choice, Device& device, Failure& failure) {
    libusb_context* context = nullptr;
    // A fresh context on each call; it passes to the Device only when a board is opened, and
    // otherwise it is exited before returning.
    int result = libusb_init(&context);
    if (result != 0) {
        failure = {download::kLibusb, std::string("libusb_init: ") + ErrorName(result)};
        return Found::Failed;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        libusb_exit(context);
        failure = {download::kLibusb,
                   std::string("listing the USB devices: ") + ErrorName(static_cast<int>(count))};
        return Found::Failed;
    }

    // Every device with the IDs, open where it can be, with its serial number.
    struct Candidate {
        libusb_device* device;
        libusb_device_handle* handle;
        int openResult;
    };
    std::vector<Candidate> candidates;
    std::vector<FoundBoard> boards;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0)
            continue;
        const UsbId id{descriptor.idVendor, descriptor.idProduct};
        // A device showing the running IDs counts as running even if it also matches the loader
        // ID; ReadSettings refuses equal IDs.
        const bool running = id == board;
        if (!running && !(loader && id == *loader))
            continue;
        libusb_device_handle* handle = nullptr;
        result = libusb_open(list[i], &handle);
        if (result == LIBUSB_ERROR_NO_DEVICE)
            continue; // gone since it was listed
        FoundBoard found{Place(list[i]), running, {}, {}};
        // A device that can't be opened stays a candidate, with the open error as its noSerial, so
        // PickBoard can still choose it and the error can be reported.
        if (result == 0)
            ReadSerial(handle, descriptor.iSerialNumber, found);
        else
            found.noSerial = std::string("serial number not readable: ") + ErrorName(result);
        candidates.push_back({list[i], handle, result});
        boards.push_back(std::move(found));
    }

    // The indexes of boards and candidates match, so the pick indexes both.
    const BoardPick pick = PickBoard(boards, choice);
    Found outcome = Found::Absent;
    // A pick error becomes a settings failure; index -1 with no error means no device with either
    // ID was found.
    if (!pick.error.empty()) {
        failure = {download::kSettings, pick.error};
        outcome = Found::Refused;
    } else if (pick.index >= 0) {
        const auto index = static_cast<std::size_t>(pick.index);
        const Candidate& taken = candidates[index];
        if (taken.handle != nullptr) {
            device.context = context;
            device.handle = taken.handle;
            device.where = Where(taken.device);
            device.found = boards[index];
            outcome = Found::Opened;
        } else {
            // A candidate that is not running matched the loader ID, so loader is set here.
            const UsbId id = boards[index].running ? board : *loader;
            std::string what =
                "USB device " + id.Text() + " (" +
                (boards[index].running ? "the running board" : "the board's loader") + ") on " +
                Where(taken.device) + " can't be opened: " + ErrorName(taken.openResult);
#if defined(_WIN32)
            // Without the WinUSB driver Windows lets libusb neither open nor use the device.
            if (taken.openResult == LIBUSB_ERROR_ACCESS ||
                taken.openResult == LIBUSB_ERROR_NOT_SUPPORTED)
                what += "; give the board the WinUSB driver (with Zadig, as the README in the "
                        "board's folder tells) and plug it in again";
#else
            if (taken.openResult == LIBUSB_ERROR_ACCESS)
                what += "; no permission: install the udev rule " + rulePath_ +
                        " (with the board's IDs in it) into /etc/udev/rules.d/ and plug the "
                        "board in again";
#endif
            failure = {download::kNoAccess, std::move(what)};
            outcome = Found::Failed;
        }
    }
    // The others were open only for their serial numbers.
    const libusb_device_handle* kept = outcome == Found::Opened ? device.handle : nullptr;
    // Every handle other than the opened one is closed here, whatever the outcome.
    for (const Candidate& candidate : candidates) {
        if (candidate.handle != nullptr && candidate.handle != kept)
            libusb_close(candidate.handle);
    }
    // This drops the list's references; the opened handle holds its own reference to its device.
    libusb_free_device_list(list, 1);
    // On Opened the context now belongs to device and is exited by Close.
    if (outcome != Found::Opened)
        libusb_exit(context);
    return outcome;
}

bool UsbBoard::Claim(Device& device, const UsbId& id, Failure& failure) {
    // A device without an interface 0 (one that is not configured has none at all) still
    // takes vendor requests on its control pipe. Claiming it would fail: with a kernel
    // driver's detach asked for, libusb calls the missing interface an invalid parameter.
    if (!HasInterfaceZero(device.handle))
        return true;
    // A kernel driver that holds the interface is detached for as long as we hold it.
    libusb_set_auto_detach_kernel_driver(device.handle, 1);
    // NOT_FOUND counts as success too, the same as a device without interface 0.
    const int result = libusb_claim_interface(device.handle, 0);
    if (result == 0 || result == LIBUSB_ERROR_NOT_FOUND)
        return true;
    std::string what = "USB device " + id.Text() + " on " + device.where +
                       ": claiming interface 0: " + ErrorName(result);
    if (result == LIBUSB_ERROR_BUSY)
        what += " (another program uses the board)";
    failure = {download::kNoAccess, std::move(what)};
    // On failure the device is closed and emptied, so the caller must not use it.
    Close(device);
    return false;
}

int16_t UsbBoard::VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                                  int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
    // Only the low byte of the code, and further down the low 16 bits of value and index, reach
    // the device; request 0x1A5 goes out as 0xA5.
    const auto code = static_cast<uint8_t>(requestCode & 0xFF);
    const std::string request = "request " + board::Hex(code);
    // A zero length is accepted. A negative length, a missing buffer, or a direction other than 0
    // (out) or 1 (in) is refused before anything is sent.
    if (dataBuffer == nullptr || dataLength < 0 || (direction != 0 && direction != 1))
        return Fail(status::kBadRequest, request + ": direction " + std::to_string(direction) +
                                             ", length " + std::to_string(dataLength) +
                                             (dataBuffer ? "" : ", no buffer") + " can't be sent");
    if (board_.handle == nullptr)
        return Fail(status::kNoBoard,
                    request + " before the board was found: the firmware step did not succeed");

    const bool in = direction == 1;
    // Read into a buffer of our own, so that a failed read leaves the caller's untouched.
    std::vector<uint8_t> data(static_cast<std::size_t>(dataLength));
    if (!in)
        data.assign(dataBuffer, dataBuffer + dataLength);
    const int result = libusb_control_transfer(
        board_.handle, RequestType(in), code, static_cast<uint16_t>(requestValue & 0xFFFF),
        static_cast<uint16_t>(requestIndex & 0xFFFF), data.data(),
        static_cast<uint16_t>(dataLength), kRequestTimeoutMs);
    // Only the full requested length counts as success, and only then is the caller's buffer
    // written for an IN request.
    if (result == dataLength) {
        if (in)
            std::copy(data.begin(), data.end(), dataBuffer);
        failures_.Succeeded();
        return status::kOk;
    }
    const std::string what = request + " value " +
                             board::Hex(static_cast<uint16_t>(requestValue), 4) + " index " +
                             board::Hex(static_cast<uint16_t>(requestIndex), 4) + ": ";
    // Results are sorted from most to least specific: short transfer, stall, timeout, device gone,
    // then anything else.
    if (result >= 0)
        return Fail(status::kShort,
                    what + std::to_string(result) + " of " + std::to_string(dataLength) + " bytes");
    // libusb reports a stalled control request as a pipe error.
    if (result == LIBUSB_ERROR_PIPE)
        return Fail(status::kStall,
                    what + "the board refused it (" + std::string(ErrorName(result)) + ")");
    if (result == LIBUSB_ERROR_TIMEOUT)
        return Fail(status::kTimeout, what + "no answer within " +
                                          std::to_string(kRequestTimeoutMs) + " ms (" +
                                          ErrorName(result) + ")");
    if (Gone(result))
        return Fail(status::kGone,
                    what + "the board " + boardId_.Text() + " is gone (" + ErrorName(result) + ")");
    return Fail(status::kOther, what + ErrorName(result));
}

const char* UsbBoard::Description() {
    // description_ owns the text, so the returned pointer stays valid until the next call.
    if (board_.handle != nullptr) {
        description_ = "USB evaluation board " + boardId_.Text() + " on " + board_.where;
        if (!board_.found.serial.empty())
            description_ += ", serial " + board_.found.serial;
        return description_.c_str();
    }
    // Without an open board the settings are read again on each call, so the text follows changed
    // settings.
    const SettingsRead read = Read();
    const Settings& settings = read.settings;
    if (!read.error.empty()) {
        description_ = "USB evaluation board, settings that can't be used";
        return description_.c_str();
    }
    if (!settings.board && !settings.loader) {
        description_ = std::string("USB evaluation board, IDs not set (") + kSettingsFileName + ")";
        return description_.c_str();
    }
    // A loader ID without a board ID shows "?" for the board.
    description_ = "USB evaluation board " + (settings.board ? settings.board->Text() : "?");
    if (settings.loader)
        description_ += " (loader " + settings.loader->Text() + ")";
    return description_.c_str();
}

} // namespace kt::usbboard
