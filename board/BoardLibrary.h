#pragma once
// The board library as the program calls it: the two functions of the contract, held in a
// small object so that tests can hand in a scripted board instead of the real library.

#include <QString>

#include <cstdint>
#include <functional>

namespace kt {

struct BoardLibrary {
    std::function<int16_t(const char* firmwareFile)> LoadFirmWare;
    std::function<int16_t(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                          int16_t direction, int16_t dataLength, uint8_t* dataBuffer)>
        VendorIORequest;
};

// The platform's file name of the board library USBFunctions (libUSBFunctions.so here).
QString BoardLibraryFileName();

struct BoardLibraryLoad {
    BoardLibrary library; // both functions set when `error` is empty
    QString error;        // what was looked for and why it failed
};

// Loads USBFunctions from `folder` only (the program's own folder), never from the
// current directory or a search path, and resolves its two functions.
BoardLibraryLoad LoadBoardLibrary(const QString& folder);

} // namespace kt
