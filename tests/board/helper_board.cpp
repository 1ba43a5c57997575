// A board library that needs a DLL of its own (board_helper.dll, in the same folder): every
// register read answers with the helper's number.
#include "board/UsbFunctions.h"

extern "C" __declspec(dllimport) int BoardHelperNumber();

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(const char*) {
    return 0;
}

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL VendorIORequest(int16_t, int32_t, int32_t,
                                                                         int16_t, int16_t length,
                                                                         uint8_t* data) {
    for (int16_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(BoardHelperNumber());
    return 0;
}
