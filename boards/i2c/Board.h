#pragma once
// A KT5820 and a KT5821 on a Linux I2C bus behind the board library's functions: the bus
// enable opens the adapter that KT_I2C_BUS names, and each register transfer becomes one
// transaction on it. No firmware is involved.

#include "board/FailureLog.h"
#include "board/RequestDecoder.h"
#include "boards/i2c/Kernel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kt::i2c {

// Results of VendorIORequest.
namespace status {
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kNoBus = 1;      // no bus set, the adapter missing or unusable, or a
                                          // transfer before a bus enable succeeded
inline constexpr int16_t kBadRequest = 2; // unknown code, or arguments that do not fit it
inline constexpr int16_t kBusError = 3;   // the transaction failed on the bus
} // namespace status

// Results of LoadFirmWare.
namespace download {
inline constexpr int16_t kOk = 0;
// The bus setting can never work: none, no bus named, no such adapter, no access to it, or an
// adapter that can't make the sensors' transfers.
inline constexpr int16_t kNoBus = -1;
} // namespace download

// The environment variable naming the bus.
inline constexpr char kBusVariable[] = "KT_I2C_BUS";

// The device file a KT_I2C_BUS setting names: "3", "i2c-3" and "/dev/i2c-3" all name
// /dev/i2c-3; another absolute path is taken as it is. Nothing for text that names no bus.
std::optional<std::string> BusDevice(const std::string& setting);

// One thread at a time: the board library's exports hold one lock around every call.
class Board {
  public:
    // getenv, or a test's table.
    using Lookup = std::function<const char*(const char*)>;
    // Takes one line for stderr, without its line end.
    using Print = board::FailureLog::Print;

    Board(std::unique_ptr<Kernel> kernel, Lookup lookup, Print print, std::string sysRoot = "/sys");
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // There is no firmware: the file is not read. Closes the bus, and tries to open it once:
    // a bus setting that can never work fails here, with its reason, so that no bus-enable
    // attempts are spent on it. A failure that may pass (the adapter busy, say) is left to the
    // bus enable.
    int16_t LoadFirmWare(const char* firmwareFile);

    int16_t VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                            int16_t direction, int16_t dataLength, uint8_t* dataBuffer);

    // The bus and the sensors' addresses, in one line.
    const std::string& Description();
    // The reason of the latest failure; empty when nothing has failed.
    const std::string& LastError() const { return failures_.Reason(); }
    board::FailureLog& Failures() { return failures_; }

  private:
    enum class TwoByteRead { kI2c, kBlock, kWord };

    int16_t Handle(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                   int16_t direction, int16_t dataLength, uint8_t* dataBuffer);
    // Why the bus can't be opened: the reason in one line, the lines to print in its place
    // (none: the reason), and whether trying again can't help.
    struct BusProblem {
        std::string reason;
        std::vector<std::string> lines;
        bool lasting = true;
    };

    // KT_I2C_BUS as set, without spaces around it; empty when it is not set.
    std::string BusSetting() const;
    // Opens the bus that the setting names and checks that it can make the sensors' transfers.
    std::optional<BusProblem> OpenBus();
    int16_t EnableBus();
    int16_t Transfer(const board::DecodedRequest& request, uint8_t* dataBuffer);
    int16_t ReadTwoBytes(int address, uint8_t reg, uint8_t* dataBuffer);
    // Records the reason as the last error and prints it, or `lines` in its place, on stderr.
    int16_t Fail(int16_t result, const std::string& reason,
                 const std::vector<std::string>& lines = {});
    int16_t BusFailure(int address, int error);
    std::string AddressInUse(int address);
    BusProblem OpenFailure(const std::string& device, int error);
    // The reason in one line, and the lines that list the adapters present.
    std::pair<std::string, std::vector<std::string>> NoBusSet();
    void CloseBus();

    std::unique_ptr<Kernel> kernel_;
    Lookup lookup_;
    std::string sysRoot_;

    int fd_ = -1;
    std::string device_; // of the open bus
    int adapter_ = -1;   // its number, -1 when unknown
    TwoByteRead twoByteRead_ = TwoByteRead::kI2c;

    board::FailureLog failures_;
    std::string description_;
};

} // namespace kt::i2c
