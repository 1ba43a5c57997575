// A board library for the end-to-end tests: it hands every call to the simulated board until a
// chosen request comes; that request and every register transfer after it then fail, as a board
// unplugged in the middle of a user's command would. Unlike the simulated board's own count of
// transfers, this hits one request of a command whatever the polling did before it.
//
// KT_E2E_FAIL_REQUEST     regular expression (ECMAScript) matched against the whole request as
//                         the trace writes it, e.g. "DE 4A 0001 1 1"
// KT_E2E_FAIL_OCCURRENCE  which matching request fails first (1 = the first one; default 1)
//
// The failed requests never reach the simulated board; they are added to its trace file
// (KT_SIM_TRACE) in its own format with the result 4.

#include "board/BoardExports.h"
#include "simboard/Trace.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <regex>
#include <string>

namespace {

constexpr int16_t kFailed = 4;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The request as the trace writes it, without its result.
std::string RequestText(int16_t code, int32_t value, int32_t index, int16_t direction,
                        int16_t length) {
    const std::string line =
        kt::sim::VendorIORequestLine(code, value, index, direction, length, 0, nullptr);
    const std::string prefix = "VendorIORequest ";
    return line.substr(prefix.size(), line.rfind(" -> ") - prefix.size());
}

class FaultBoard {
  public:
    FaultBoard() {
        if (void* handle = dlopen(SIMBOARD_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
            load_ = reinterpret_cast<LoadFirmWareFunction>(dlsym(handle, "LoadFirmWare"));
            request_ = reinterpret_cast<VendorIORequestFunction>(dlsym(handle, "VendorIORequest"));
        }
    }

    int16_t LoadFirmWare(const char* firmwareFile) {
        ReadPlan();
        return load_ ? load_(firmwareFile) : -1;
    }

    int16_t VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                            int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
        const bool transfer =
            requestCode == kt::usb::kReadWord || requestCode == kt::usb::kByteTransfer;
        if (transfer && plan_.armed && !plan_.failing &&
            std::regex_match(
                RequestText(requestCode, requestValue, requestIndex, direction, dataLength),
                plan_.pattern) &&
            ++plan_.seen >= plan_.occurrence)
            plan_.failing = true;
        if (transfer && plan_.failing) {
            kt::sim::AppendTraceLine(Variable("KT_SIM_TRACE"),
                                     kt::sim::VendorIORequestLine(requestCode, requestValue,
                                                                  requestIndex, direction,
                                                                  dataLength, kFailed, nullptr));
            return kFailed;
        }
        if (!request_)
            return 1;
        return request_(requestCode, requestValue, requestIndex, direction, dataLength, dataBuffer);
    }

  private:
    struct Plan {
        std::regex pattern;
        bool armed = false;
        long occurrence = 1;
        long seen = 0;
        bool failing = false;
    };

    // Read again at each firmware download, like the simulated board's own variables.
    void ReadPlan() {
        plan_ = Plan{};
        const std::string pattern = Variable("KT_E2E_FAIL_REQUEST");
        if (pattern.empty())
            return;
        try {
            plan_.pattern = std::regex(pattern);
            plan_.armed = true;
        } catch (const std::regex_error&) {
            return;
        }
        const std::string occurrence = Variable("KT_E2E_FAIL_OCCURRENCE");
        if (!occurrence.empty())
            plan_.occurrence = std::strtol(occurrence.c_str(), nullptr, 10);
    }

    LoadFirmWareFunction load_ = nullptr;
    VendorIORequestFunction request_ = nullptr;
    Plan plan_;
};

struct Library {
    using Board = FaultBoard;
    static std::unique_ptr<Board> Make() { return std::make_unique<Board>(); }
    static constexpr int16_t kDownloadFailed = -1;
    static constexpr int16_t kRequestFailed = 1;
};

} // namespace

// The two original functions only, as a board library may have.
KT_BOARD_CONTRACT_EXPORTS(Library);
