// The board library's functions for a KT5820 and a KT5821 on a Linux I2C bus.

#include "board/UsbFunctions.h"
#include "boards/i2c/Board.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>

namespace {

std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

kt::i2c::Board& TheBoard() {
    static kt::i2c::Board board(
        kt::i2c::LinuxKernel(), [](const char* name) { return std::getenv(name); },
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    return board;
}

} // namespace

// Nothing may leave a C function as an exception: a board that can't answer fails the call.

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(const char* FirmwareFile) {
    try {
        const std::lock_guard lock(Mutex());
        return TheBoard().LoadFirmWare(FirmwareFile);
    } catch (...) {
        return -1;
    }
}

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL
VendorIORequest(int16_t RequestCode, int32_t RequestValue, int32_t RequestIndex, int16_t Direction,
                int16_t DataLength, uint8_t* DataBuffer) {
    try {
        const std::lock_guard lock(Mutex());
        return TheBoard().VendorIORequest(RequestCode, RequestValue, RequestIndex, Direction,
                                          DataLength, DataBuffer);
    } catch (...) {
        return kt::i2c::status::kNoBus;
    }
}

extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardDescription() {
    try {
        const std::lock_guard lock(Mutex());
        return TheBoard().Description().c_str();
    } catch (...) {
        return "I2C bus";
    }
}

extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardLastError() {
    try {
        const std::lock_guard lock(Mutex());
        return TheBoard().LastError().c_str();
    } catch (...) {
        return "";
    }
}

// The exports have exactly the types the program resolves them as.
static_assert(std::is_same_v<decltype(&LoadFirmWare), LoadFirmWareFunction>);
static_assert(std::is_same_v<decltype(&VendorIORequest), VendorIORequestFunction>);
static_assert(std::is_same_v<decltype(&BoardDescription), BoardDescriptionFunction>);
static_assert(std::is_same_v<decltype(&BoardLastError), BoardLastErrorFunction>);
