#pragma once
// Where the board's firmware file must be put when it is missing. An install's firmware entry
// is a symbolic link to a file that the administrator puts in place: writing through a link
// that leads nowhere fails, so the user must be told the place at the link's end.

#include <string>

namespace kt::usbboard {

// What to do about a firmware file that is not at `path`, to follow the reason in a message:
// for a symbolic link (or a chain of them), the file at its end and that file's folder, and
// whether the folder is there. Empty when `path` leads to an existing file.
std::string MissingFirmwareAdvice(const std::string& path);

} // namespace kt::usbboard
