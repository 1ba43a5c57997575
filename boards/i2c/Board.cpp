/*
 * Answers the board library's two calls over a Linux I2C bus through a Kernel object that makes
 * the system calls. The bus comes from looking up kBusVariable through lookup_. LoadFirmWare
 * ignores the file and only tries to open the bus, closing it again at once. The bus-enable
 * request opens the bus and keeps its descriptor in fd_, and the register reads and writes that
 * follow go through Transfer. OpenBus also chooses from the adapter's functionality bits how
 * two-byte reads are made. Every fault goes through Fail to failures_, and each request that
 * succeeds tells failures_ so through Succeeded.
 */
#include "boards/i2c/Board.h"

#include "board/Hex.h"
#include "boards/i2c/Sysfs.h"
#include "sensor/Registers.h"

#include <cerrno>
#include <cstring>
#include <linux/i2c.h>
#include <vector>

namespace kt::i2c {
namespace {

using board::Hex;

// Strips spaces, tabs, CR and LF at both ends: " 3\n" becomes "3".
std::string Trimmed(std::string text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && space(text[first]))
        ++first;
    return text.substr(first);
}

// Takes only one to six decimal digits, with no sign or space, so the value stays within 999999.
// "007" gives 7 and "" gives nullopt.
std::optional<int> Number(const std::string& text) {
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The adapter number in a device file's name: /dev/i2c-3 -> 3.
std::optional<int> AdapterOfDevice(const std::string& device) {
    // "/dev/i2c-12" gives 12; "/dev/i2c-x" or any other path gives nullopt.
    const std::string prefix = "/dev/i2c-";
    if (device.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    return Number(device.substr(prefix.size()));
}

// strerrorname_np is a glibc extension that returns null for a code it does not know, which yields
// for example "errno 9999".
std::string ErrnoName(int error) {
    const char* name = strerrorname_np(error);
    return name != nullptr ? name : "errno " + std::to_string(error);
}

// What a failed transfer's code means on an I2C bus (the kernel's I2C fault codes).
std::string Reason(int error) {
    switch (error) {
    case ENXIO:  // the address was not acknowledged (real adapters)
    case ENODEV: // no device at the address (i2c-stub)
        return "no answer";
    case EREMOTEIO:
        return "not acknowledged";
    case ETIMEDOUT:
        return "timed out";
    case EAGAIN:
        return "lost the bus arbitration";
    case EBUSY:
        return "the bus is busy";
    case EOPNOTSUPP:
        return "the adapter can't do this transfer";
    case EPROTO:
        return "the device broke the protocol";
    // Any other code takes the system's description with its first letter lowered so it reads
    // inside a sentence: "Input/output error" becomes "input/output error".
    default: {
        const char* text = strerrordesc_np(error);
        std::string reason = text != nullptr ? text : "failed";
        if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
            reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
        return reason;
    }
    }
}

// Reason(ETIMEDOUT) gives "timed out (ETIMEDOUT)".
std::string WithCode(const std::string& reason, int error) {
    return reason + " (" + ErrnoName(error) + ")";
}

// OpenBus needs both bits and refuses an adapter that lacks either one.
constexpr unsigned long kByteFunctions =
    I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA;

} // namespace

// Accepts "3", "i2c-3" or an absolute path other than "/" alone. Numbers are normalized, so
// "i2c-007" gives "/dev/i2c-7". A path is returned as given, without checking it, and "i2c-x"
// gives nullopt.
std::optional<std::string> BusDevice(const std::string& setting) {
    const std::string text = Trimmed(setting);
    if (const auto number = Number(text))
        return "/dev/i2c-" + std::to_string(*number);
    if (text.compare(0, 4, "i2c-") == 0) {
        if (const auto number = Number(text.substr(4)))
            return "/dev/i2c-" + std::to_string(*number);
        return std::nullopt;
    }
    if (text.size() > 1 && text[0] == '/')
        return text;
    return std::nullopt;
}

Board::Board(std::unique_ptr<Kernel> kernel, Lookup lookup, Print print, std::string sysRoot)
    : kernel_(std::move(kernel)), lookup_(std::move(lookup)), sysRoot_(std::move(sysRoot)),
      failures_("i2c board: ", std::move(print)) {}

Board::~Board() {
    CloseBus();
}

// After failures_ is restarted, the bus is opened only as a probe and closed again, so no bus is
// enabled until a bus-enable request. A problem fails the download only when it is marked lasting;
// OpenFailure's default case marks it as not lasting, leaving a passing fault for the enable
// request to meet.
int16_t Board::LoadFirmWare(const char* /*firmwareFile*/) {
    CloseBus();
    failures_.Restart();
    const std::optional<BusProblem> problem = OpenBus();
    CloseBus();
    if (problem && problem->lasting)
        return Fail(download::kNoBus, problem->reason, problem->lines);
    return download::kOk;
}

int16_t Board::VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                               int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
    const int16_t result =
        Handle(requestCode, requestValue, requestIndex, direction, dataLength, dataBuffer);
    // Only a kOk result counts as a success for failures_.
    if (result == status::kOk)
        failures_.Succeeded();
    return result;
}

int16_t Board::Handle(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                      int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
    using Kind = board::DecodedRequest::Kind;
    // The checks run in this order: a buffer, a known kind, a fitting shape, then bus enable,
    // which needs no address, and only after it the address, the register and the open bus.
    const board::DecodedRequest request = board::DecodeRequest(
        requestCode, requestValue, requestIndex, direction, dataLength, dataBuffer);
    const std::string code = "request " + Hex(static_cast<uint16_t>(requestCode));
    if (!request.hasBuffer)
        return Fail(status::kBadRequest, code + " without a data buffer");
    if (request.kind == Kind::Unknown)
        return Fail(status::kBadRequest, code + ": not a request of this board");
    if (!request.shapeFits)
        return Fail(status::kBadRequest, code + ", direction " + std::to_string(direction) +
                                             ", length " + std::to_string(dataLength) +
                                             ": not a request of this board");
    if (request.kind == Kind::BusEnable)
        return EnableBus();

    // The value is the 7-bit address, unshifted; only the index's low 16 bits count.
    if (!request.addressFits)
        return Fail(status::kBadRequest, "address " + Hex(static_cast<uint32_t>(requestValue)) +
                                             ": not a 7-bit bus address");
    if (!request.registerFits)
        return Fail(status::kBadRequest,
                    "register " + Hex(request.index) + ": not a register number (0 to 0xFF)");
    // fd_ is negative when no enable has succeeded since the last LoadFirmWare or failed enable,
    // because both close the bus first.
    if (fd_ < 0)
        return Fail(status::kNoBus, "the bus is not enabled");
    return Transfer(request, dataBuffer);
}

// A null lookup counts the same as an unset variable: an empty setting.
std::string Board::BusSetting() const {
    const char* raw = lookup_(kBusVariable);
    return raw != nullptr ? Trimmed(raw) : std::string();
}

// The bus is closed before it is reopened, so each enable takes the current setting, and any
// problem, passing or lasting, fails the request.
int16_t Board::EnableBus() {
    CloseBus();
    if (const std::optional<BusProblem> problem = OpenBus())
        return Fail(status::kNoBus, problem->reason, problem->lines);
    return status::kOk;
}

// On success it returns nullopt with fd_, device_, adapter_ and twoByteRead_ set. On any problem
// nothing stays open and those members are left as they were.
std::optional<Board::BusProblem> Board::OpenBus() {
    const std::string setting = BusSetting();
    if (setting.empty()) {
        auto [reason, lines] = NoBusSet();
        return BusProblem{std::move(reason), std::move(lines)};
    }
    const auto device = BusDevice(setting);
    if (!device)
        return BusProblem{std::string(kBusVariable) + "=\"" + setting +
                              "\": names no I2C bus; give its number, i2c-N or /dev/i2c-N",
                          {}};

    // The kernel object reports a failure as a negative errno, which is negated here and in the
    // calls below.
    const int fd = kernel_->Open(*device);
    if (fd < 0)
        return OpenFailure(*device, -fd);
    unsigned long functions = 0;
    const int checked = kernel_->Functionality(fd, functions);
    std::string unusable;
    // Plain I2C is preferred, then an SMBus block read, then an SMBus word read; an adapter with
    // none of them is refused.
    if (checked < 0) {
        unusable = *device + ": not an I2C adapter: " + WithCode(Reason(-checked), -checked);
    } else if ((functions & kByteFunctions) != kByteFunctions) {
        unusable = *device + ": the adapter can't read and write a register's byte (functions " +
                   Hex(static_cast<uint32_t>(functions), 8) + ")";
    } else if ((functions & I2C_FUNC_I2C) != 0) {
        twoByteRead_ = TwoByteRead::kI2c;
    } else if ((functions & I2C_FUNC_SMBUS_READ_I2C_BLOCK) != 0) {
        twoByteRead_ = TwoByteRead::kBlock;
    } else if ((functions & I2C_FUNC_SMBUS_READ_WORD_DATA) != 0) {
        twoByteRead_ = TwoByteRead::kWord;
    } else {
        unusable = *device +
                   ": the adapter can't read a register's two bytes: neither plain I2C nor "
                   "SMBus block or word reads (functions " +
                   Hex(static_cast<uint32_t>(functions), 8) + ")";
    }
    if (!unusable.empty()) {
        // The descriptor is closed before the problem is returned, so a refused adapter leaves
        // none open.
        kernel_->Close(fd);
        return BusProblem{unusable, {}};
    }
    fd_ = fd;
    device_ = *device;
    const int adapter = kernel_->AdapterNumber(fd);
    // When the kernel can't name the adapter, its number comes from the device name; a custom path
    // yields -1, which AddressInUse and Description handle.
    adapter_ = adapter >= 0 ? adapter : AdapterOfDevice(*device).value_or(-1);
    return std::nullopt;
}

int16_t Board::Transfer(const board::DecodedRequest& request, uint8_t* dataBuffer) {
    using Op = board::DecodedRequest::Transfer;
    const int address = request.address;
    // Setting the address each time asks the kernel whether a driver holds it; I2C_RDWR alone
    // would go past such a driver without a word.
    const int set = kernel_->SetAddress(fd_, address);
    // -EBUSY means a kernel driver holds the address, which gets its own message naming that
    // driver.
    if (set == -EBUSY)
        return Fail(status::kBusError, AddressInUse(address));
    if (set < 0)
        return BusFailure(address, -set);

    const uint8_t reg = request.reg;
    if (request.transfer == Op::ReadWord)
        return ReadTwoBytes(address, reg, dataBuffer);
    if (request.transfer == Op::ReadByte) {
        const int byte = kernel_->ReadByteData(fd_, reg);
        if (byte < 0)
            return BusFailure(address, -byte);
        dataBuffer[0] = static_cast<uint8_t>(byte);
        return status::kOk;
    }
    // A write: the register in bits 0-7 of the index, the data byte in bits 8-15.
    const int written = kernel_->WriteByteData(fd_, reg, request.data);
    return written < 0 ? BusFailure(address, -written) : status::kOk;
}

// Whichever read is used, the two bytes reach the buffer in wire order, the first byte received at
// dataBuffer[0].
int16_t Board::ReadTwoBytes(int address, uint8_t reg, uint8_t* dataBuffer) {
    uint8_t bytes[2] = {0, 0};
    switch (twoByteRead_) {
    case TwoByteRead::kI2c: {
        // Writes the register number and reads two bytes back in one transfer.
        const int done = kernel_->WriteThenRead(fd_, address, reg, bytes, 2);
        if (done < 0)
            return BusFailure(address, -done);
        break;
    }
    case TwoByteRead::kBlock: {
        const int count = kernel_->ReadI2cBlockData(fd_, reg, 2, bytes);
        if (count < 0)
            return BusFailure(address, -count);
        // A block read may return fewer bytes than asked: a count of 1 gives "short read (1 of 2
        // bytes)".
        if (count != 2)
            return Fail(status::kBusError,
                        Hex(address) + ": short read (" + std::to_string(count) + " of 2 bytes)");
        break;
    }
    case TwoByteRead::kWord: {
        // SMBus sends a word's low byte first: the first byte on the wire is the low one.
        const int word = kernel_->ReadWordData(fd_, reg);
        if (word < 0)
            return BusFailure(address, -word);
        // A word of 0x3412 gives 12 then 34, the same wire order as the other two ways.
        bytes[0] = static_cast<uint8_t>(word & 0xFF);
        bytes[1] = static_cast<uint8_t>((word >> 8) & 0xFF);
        break;
    }
    }
    dataBuffer[0] = bytes[0];
    dataBuffer[1] = bytes[1];
    return status::kOk;
}

// Names the address, then for example "no answer (ENXIO)".
int16_t Board::BusFailure(int address, int error) {
    return Fail(status::kBusError,
                Hex(static_cast<uint32_t>(address)) + ": " + WithCode(Reason(error), error));
}

std::string Board::AddressInUse(int address) {
    const std::string where = Hex(static_cast<uint32_t>(address)) + ": in use by ";
    // Without a known adapter number the client can't be named in sysfs, so only the code is
    // given.
    if (adapter_ < 0)
        return where + "a kernel driver (EBUSY)";
    const std::string client = ClientName(adapter_, address);
    const std::string driver = ClientDriver(sysRoot_, adapter_, address);
    // When a driver is found under sysRoot_, the message gives the unbind command that frees the
    // address.
    if (driver.empty())
        return where + "a kernel driver (EBUSY); see /sys/bus/i2c/devices/" + client;
    return where + "the kernel driver " + driver + " (EBUSY); to free it, as root: echo " + client +
           " > /sys/bus/i2c/drivers/" + driver + "/unbind";
}

Board::BusProblem Board::OpenFailure(const std::string& device, int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: {
        std::string text = device + ": no such adapter";
        const auto number = AdapterOfDevice(device);
        // The adapter without its device file: i2c-dev, which makes them, is not loaded.
        if (error == ENOENT && number && !I2cDevLoaded(sysRoot_)) {
            if (const auto name = AdapterName(sysRoot_, *number))
                text += "; the adapter i2c-" + std::to_string(*number) + " (" + *name +
                        ") has no device file: load the module i2c-dev (modprobe i2c-dev)";
        }
        return {text, {}};
    }
    case EACCES:
    case EPERM:
        return {device + ": " + WithCode("permission denied", error) +
                    "; join the group that owns it (usually i2c) or add a udev rule",
                {}};
    // This problem is not marked lasting, so LoadFirmWare still succeeds on it and the enable
    // request tries again.
    default: // a busy adapter, an interrupted call, the process out of files: may pass
        return {device + ": " + WithCode(Reason(error), error), {}, false};
    }
}

// Returns a one-line reason and, when adapters are present, extra lines listing each one as "i2c-N
// name" under a heading line.
std::pair<std::string, std::vector<std::string>> Board::NoBusSet() {
    const std::string unset = std::string("no I2C bus set (") + kBusVariable + ")";
    const auto adapters = ListAdapters(sysRoot_);
    if (adapters.empty())
        return {unset + "; no I2C adapters present", {}};
    std::string list;
    std::vector<std::string> lines{std::string("no I2C bus set: set ") + kBusVariable +
                                   " to the number of one of the adapters present:"};
    for (const auto& adapter : adapters) {
        const std::string name = "i2c-" + std::to_string(adapter.number);
        list += (list.empty() ? "" : ", ") + name + " \"" + adapter.name + "\"";
        lines.push_back("  " + name + "  " + adapter.name);
    }
    return {unset + "; adapters present: " + list, lines};
}

// Forwards to failures_ and returns the result code it gives back.
int16_t Board::Fail(int16_t result, const std::string& reason,
                    const std::vector<std::string>& lines) {
    return failures_.Fail(result, reason, lines);
}

// The result is a reference to description_, valid until the next call. An open bus shows device_;
// otherwise the setting's device, or the raw setting when it names no bus.
const std::string& Board::Description() {
    std::string bus;
    if (fd_ >= 0) {
        bus = device_;
    } else {
        const std::string setting = BusSetting();
        if (setting.empty())
            bus = std::string("not set (") + kBusVariable + ")";
        else
            bus = BusDevice(setting).value_or(std::string(kBusVariable) + "=\"" + setting + "\"");
    }
    std::string detail;
    // The adapter number comes from the open bus when the kernel gave one, otherwise from the
    // device name; a path not of the form /dev/i2c-N gives no detail.
    const auto number =
        fd_ >= 0 && adapter_ >= 0 ? std::optional<int>(adapter_) : AdapterOfDevice(bus);
    if (number) {
        const auto name = AdapterName(sysRoot_, *number);
        detail = name ? " (" + *name : " (not present";
        // The way two-byte reads are made is shown only while the bus is open, because
        // twoByteRead_ is set only by OpenBus.
        if (fd_ >= 0)
            detail += twoByteRead_ == TwoByteRead::kI2c     ? "; two-byte reads as plain I2C"
                      : twoByteRead_ == TwoByteRead::kBlock ? "; two-byte reads as SMBus blocks"
                                                            : "; two-byte reads as SMBus words";
        detail += ")";
    }
    description_ = "I2C bus " + bus + detail + ": KT5820 at " +
                   Hex(static_cast<uint32_t>(kKT5820Address)) + ", KT5821 at " +
                   Hex(static_cast<uint32_t>(kKT5821Address));
    return description_;
}

// Can be called at any time: the descriptor is closed only when one is open, and all three members
// return to their closed values.
void Board::CloseBus() {
    if (fd_ >= 0)
        kernel_->Close(fd_);
    fd_ = -1;
    device_.clear();
    adapter_ = -1;
}

} // namespace kt::i2c
