// The board library's exports, answered by the evaluation board on USB.

#include "board/BoardExports.h"
#include "boards/usb/UsbBoard.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <memory>
#include <string>

#ifndef KT_USB_DEFAULT_LOADER_ID
#define KT_USB_DEFAULT_LOADER_ID ""
#endif
#ifndef KT_USB_DEFAULT_BOARD_ID
#define KT_USB_DEFAULT_BOARD_ID ""
#endif
#ifndef KT_SYSTEM_CONFIG_DIR
#define KT_SYSTEM_CONFIG_DIR "/etc"
#endif
#ifndef KT_USB_RULE_FILE
#define KT_USB_RULE_FILE "70-kt5820-usb.rules"
#endif

namespace {

#if defined(_WIN32)
// Windows has no udev: a board without access needs the WinUSB driver instead (UsbBoard).
std::string RulePath() {
    return KT_USB_RULE_FILE;
}
#else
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
#endif

struct Library {
    using Board = kt::usbboard::UsbBoard;
    static std::unique_ptr<Board> Make() {
        const kt::boards::Getenv getenv = [](const char* name) { return std::getenv(name); };
#if defined(_WIN32)
        // The system's settings are every user's application data, as Windows keeps them.
        const std::string systemFolder = kt::boards::ProgramDataFolder(getenv);
#else
        const std::string systemFolder = KT_SYSTEM_CONFIG_DIR;
#endif
        return std::make_unique<Board>(getenv, systemFolder, KT_USB_DEFAULT_LOADER_ID,
                                       KT_USB_DEFAULT_BOARD_ID, RulePath());
    }
    static constexpr int16_t kDownloadFailed = kt::usbboard::download::kLibusb;
    static constexpr int16_t kRequestFailed = kt::usbboard::status::kOther;
    static constexpr const char* kName = "USB evaluation board";
};

} // namespace

KT_BOARD_EXPORTS(Library);
