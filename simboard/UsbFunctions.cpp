// The two exported functions of the board library, answered by the simulated board.

#include "board/UsbFunctions.h"
#include "simboard/Board.h"

#include <chrono>
#include <type_traits>

namespace {

int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

kt::sim::Board& TheBoard() {
    static kt::sim::Board board(SteadyMilliseconds, kt::sim::SettingsFromEnvironment);
    return board;
}

} // namespace

// Nothing may leave a C function as an exception; a board that can't answer fails the call.

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(const char* FirmwareFile) {
    try {
        return TheBoard().LoadFirmWare(FirmwareFile);
    } catch (...) {
        return kt::sim::download::kUnreadable;
    }
}

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL
VendorIORequest(int16_t RequestCode, int32_t RequestValue, int32_t RequestIndex, int16_t Direction,
                int16_t DataLength, uint8_t* DataBuffer) {
    try {
        return TheBoard().VendorIORequest(RequestCode, RequestValue, RequestIndex, Direction,
                                          DataLength, DataBuffer);
    } catch (...) {
        return kt::sim::status::kNotReady;
    }
}

// The exports have exactly the types the program resolves them as.
static_assert(std::is_same_v<decltype(&LoadFirmWare), LoadFirmWareFunction>);
static_assert(std::is_same_v<decltype(&VendorIORequest), VendorIORequestFunction>);
