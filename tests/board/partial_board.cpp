// A board library with LoadFirmWare only, to show what the program says when one is missing.
#include "board/UsbFunctions.h"

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(const char*) {
    return 0;
}
