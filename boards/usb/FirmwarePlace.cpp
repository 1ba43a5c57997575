/*
 * Tells a user what to do about a firmware path that does not exist: nothing for an empty or
 * existing path, else to put the file there. When the path is a link chain leading nowhere, it
 * follows the chain to its last target and names that file and its folder, adding when the folder
 * must be made first.
 */
#include "boards/usb/FirmwarePlace.h"

#include <filesystem>
#include <system_error>

namespace kt::usbboard {

namespace fs = std::filesystem;

std::string MissingFirmwareAdvice(const std::string& path) {
    std::error_code error;
    // exists follows links, so a link to a missing file counts as missing; a failing check counts
    // as missing too.
    if (path.empty() || fs::exists(path, error))
        return {};
    const std::string put = "put the board's firmware file (it comes with the board) there";

    // The kernel follows at most 40 links in a row; a longer chain leads nowhere either.
    fs::path end = path;
    bool linked = false;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(end, error)); ++hops) {
        const fs::path target = fs::read_symlink(end, error);
        if (error)
            break;
        // A relative target is resolved against the folder of the link holding it.
        end = (target.is_absolute() ? target : end.parent_path() / target).lexically_normal();
        linked = true;
    }
    if (!linked)
        return put;
    const fs::path folder = end.parent_path();
    return "it is a link to " + end.string() + ": " + put + ", into the folder " + folder.string() +
           (fs::is_directory(folder, error) ? "" : " (which does not exist yet: make it first)");
}

} // namespace kt::usbboard
