// The exported functions of the board library, answered by the simulated board.

#include "board/UsbFunctions.h"
#include "simboard/Board.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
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

// The reason of the last failed call, for BoardLastError. The program calls the library from
// one thread only.
std::string lastError;

std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value) & 0xFFFF);
    return text;
}

void NoteDownload(int16_t result, const char* file) {
    namespace download = kt::sim::download;
    const std::string path = file ? file : "(none)";
    struct stat info {};
    switch (result) {
    case download::kUnreadable:
        lastError = file && ::stat(file, &info) != 0 ? "firmware file " + path + " not found"
                                                     : "firmware file " + path + " can't be read";
        break;
    case download::kMalformed:
        lastError = "firmware file " + path + " is not well-formed Intel HEX";
        break;
    case download::kInjected:
        lastError = "firmware download failed as asked (KT_SIM_FAIL_FIRMWARE)";
        break;
    default:
        break;
    }
}

void NoteRequest(int16_t result, int16_t code, int32_t address, int32_t index) {
    namespace status = kt::sim::status;
    switch (result) {
    case status::kNotReady:
        lastError = "request " + Hex(code) + " before the firmware runs and the bus is enabled";
        break;
    case status::kBadRequest:
        lastError = "request " + Hex(code) + " with these arguments is not understood";
        break;
    case status::kNoAnswer:
        lastError = "no answer from " + Hex(address) + " at register " + Hex(index & 0xFF);
        break;
    case status::kInjected:
        lastError = "request " + Hex(code) +
                    " failed as asked (KT_SIM_FAIL_BUS_ENABLES or KT_SIM_FAIL_TRANSFER)";
        break;
    default:
        break;
    }
}

} // namespace

// Nothing may leave a C function as an exception; a board that can't answer fails the call.

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(const char* FirmwareFile) {
    int16_t result = kt::sim::download::kUnreadable;
    try {
        result = TheBoard().LoadFirmWare(FirmwareFile);
    } catch (...) {
    }
    NoteDownload(result, FirmwareFile);
    return result;
}

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL
VendorIORequest(int16_t RequestCode, int32_t RequestValue, int32_t RequestIndex, int16_t Direction,
                int16_t DataLength, uint8_t* DataBuffer) {
    int16_t result = kt::sim::status::kNotReady;
    try {
        result = TheBoard().VendorIORequest(RequestCode, RequestValue, RequestIndex, Direction,
                                            DataLength, DataBuffer);
    } catch (...) {
    }
    NoteRequest(result, RequestCode, RequestValue, RequestIndex);
    return result;
}

extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardDescription() {
    return "Simulated board: KT5820 at 0x4A, KT5821 at 0x49";
}

extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardLastError() {
    return lastError.c_str();
}

// The exports have exactly the types the program resolves them as.
static_assert(std::is_same_v<decltype(&LoadFirmWare), LoadFirmWareFunction>);
static_assert(std::is_same_v<decltype(&VendorIORequest), VendorIORequestFunction>);
static_assert(std::is_same_v<decltype(&BoardDescription), BoardDescriptionFunction>);
static_assert(std::is_same_v<decltype(&BoardLastError), BoardLastErrorFunction>);
