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

#include "board/UsbFunctions.h"
#include "simboard/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <regex>
#include <string>

namespace {

constexpr int16_t kFailed = 4;

struct Forward {
    LoadFirmWareFunction load = nullptr;
    VendorIORequestFunction request = nullptr;
};

const Forward& Simulated() {
    static const Forward forward = [] {
        Forward f;
        if (void* handle = dlopen(SIMBOARD_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
            f.load = reinterpret_cast<LoadFirmWareFunction>(dlsym(handle, "LoadFirmWare"));
            f.request = reinterpret_cast<VendorIORequestFunction>(dlsym(handle, "VendorIORequest"));
        }
        return f;
    }();
    return forward;
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct Plan {
    std::regex pattern;
    bool armed = false;
    long occurrence = 1;
    long seen = 0;
    bool failing = false;
};

std::mutex planLock;
Plan plan;

// Read again at each firmware download, like the simulated board's own variables.
void ReadPlan() {
    plan = Plan{};
    const std::string pattern = Variable("KT_E2E_FAIL_REQUEST");
    if (pattern.empty())
        return;
    try {
        plan.pattern = std::regex(pattern);
        plan.armed = true;
    } catch (const std::regex_error&) {
        return;
    }
    const std::string occurrence = Variable("KT_E2E_FAIL_OCCURRENCE");
    if (!occurrence.empty())
        plan.occurrence = std::strtol(occurrence.c_str(), nullptr, 10);
}

// The request as the trace writes it, without its result.
std::string RequestText(int16_t code, int32_t value, int32_t index, int16_t direction,
                        int16_t length) {
    const std::string line =
        kt::sim::VendorIORequestLine(code, value, index, direction, length, 0, nullptr);
    const std::string prefix = "VendorIORequest ";
    return line.substr(prefix.size(), line.rfind(" -> ") - prefix.size());
}

} // namespace

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(const char* FirmwareFile) {
    {
        const std::lock_guard lock(planLock);
        ReadPlan();
    }
    return Simulated().load ? Simulated().load(FirmwareFile) : -1;
}

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL
VendorIORequest(int16_t RequestCode, int32_t RequestValue, int32_t RequestIndex, int16_t Direction,
                int16_t DataLength, uint8_t* DataBuffer) {
    const bool transfer =
        RequestCode == kt::usb::kReadWord || RequestCode == kt::usb::kByteTransfer;
    bool fail = false;
    if (transfer) {
        const std::lock_guard lock(planLock);
        if (plan.armed && !plan.failing &&
            std::regex_match(
                RequestText(RequestCode, RequestValue, RequestIndex, Direction, DataLength),
                plan.pattern) &&
            ++plan.seen >= plan.occurrence)
            plan.failing = true;
        fail = plan.failing;
    }
    if (fail) {
        kt::sim::AppendTraceLine(Variable("KT_SIM_TRACE"),
                                 kt::sim::VendorIORequestLine(RequestCode, RequestValue,
                                                              RequestIndex, Direction, DataLength,
                                                              kFailed, nullptr));
        return kFailed;
    }
    if (!Simulated().request)
        return 1;
    return Simulated().request(RequestCode, RequestValue, RequestIndex, Direction, DataLength,
                               DataBuffer);
}
