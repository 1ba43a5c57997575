// The board library's exports, answered by the evaluation board on USB.

#include "board/UsbFunctions.h"
#include "boards/usb/UsbBoard.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

#ifndef KT_USB_DEFAULT_LOADER_ID
#define KT_USB_DEFAULT_LOADER_ID ""
#endif
#ifndef KT_USB_DEFAULT_BOARD_ID
#define KT_USB_DEFAULT_BOARD_ID ""
#endif
#ifndef KT_USB_RULE_FILE
#define KT_USB_RULE_FILE "70-kt5820-usb.rules"
#endif

namespace {

// The udev rule file that the build puts beside this library, by its full path when it is
// there; an installed library may have it elsewhere, and then only its name is told.
std::string RulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&RulePath), &info) != 0 && info.dli_fname != nullptr) {
        const std::string library = info.dli_fname;
        const std::size_t slash = library.rfind('/');
        if (slash != std::string::npos) {
            const std::string path = library.substr(0, slash + 1) + KT_USB_RULE_FILE;
            if (access(path.c_str(), R_OK) == 0)
                return path;
        }
    }
    return KT_USB_RULE_FILE;
}

kt::usbboard::UsbBoard& TheBoard() {
    static kt::usbboard::UsbBoard board([](const char* name) { return std::getenv(name); },
                                        KT_USB_DEFAULT_LOADER_ID, KT_USB_DEFAULT_BOARD_ID,
                                        RulePath());
    return board;
}

} // namespace

// Nothing may leave a C function as an exception; a board that can't answer fails the call.

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL LoadFirmWare(const char* FirmwareFile) {
    try {
        return TheBoard().LoadFirmWare(FirmwareFile);
    } catch (...) {
        return kt::usbboard::download::kLibusb;
    }
}

extern "C" USBFUNCTIONS_EXPORT int16_t USBFUNCTIONS_CALL
VendorIORequest(int16_t RequestCode, int32_t RequestValue, int32_t RequestIndex, int16_t Direction,
                int16_t DataLength, uint8_t* DataBuffer) {
    try {
        return TheBoard().VendorIORequest(RequestCode, RequestValue, RequestIndex, Direction,
                                          DataLength, DataBuffer);
    } catch (...) {
        return kt::usbboard::status::kOther;
    }
}

extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardDescription() {
    try {
        return TheBoard().Description();
    } catch (...) {
        return "USB evaluation board";
    }
}

extern "C" USBFUNCTIONS_EXPORT const char* USBFUNCTIONS_CALL BoardLastError() {
    try {
        return TheBoard().LastError();
    } catch (...) {
        return "";
    }
}

// The exports have exactly the types the program resolves them as.
static_assert(std::is_same_v<decltype(&LoadFirmWare), LoadFirmWareFunction>);
static_assert(std::is_same_v<decltype(&VendorIORequest), VendorIORequestFunction>);
static_assert(std::is_same_v<decltype(&BoardDescription), BoardDescriptionFunction>);
static_assert(std::is_same_v<decltype(&BoardLastError), BoardLastErrorFunction>);
