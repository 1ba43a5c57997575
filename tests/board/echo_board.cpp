// A board library for the board host's tests that shows what reached it: the firmware
// download's result is the path's length, a transfer's the sum of the bytes it was handed, and the
// bytes it hands back are the request value plus their place. Two request codes do what a closed
// library might do to its host:
//   0x77  ends the process at once, as a crash would;
//   0x78  prints to standard output, where the host's answers go, and then answers.
#include "board/UsbFunctions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#endif

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(const char* file) {
    return int16_t(std::strlen(file));
}

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL VendorIORequest(
    int16_t code, int32_t value, int32_t, int16_t direction, int16_t length, uint8_t* buffer) {
    if (code == 0x77) {
#if defined(_WIN32)
        TerminateProcess(GetCurrentProcess(), 0xC0000005);
#else
        std::raise(SIGKILL);
#endif
    }
    if (code == 0x78) {
        std::printf("a library's own output\n");
        std::fflush(stdout);
    }
    int sum = 0;
    for (int i = 0; i < length; ++i)
        sum += buffer[i];
    if (direction == 1) {
        for (int i = 0; i < length; ++i)
            buffer[i] = uint8_t(value + i);
    }
    return int16_t(sum);
}

extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardLastError() {
    return "the echo board's last error";
}

extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardDescription() {
    return "Echo board";
}
