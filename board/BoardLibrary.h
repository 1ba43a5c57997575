#pragma once
// The board library as the program calls it: the two functions of the contract, and the two
// optional ones when the library has them, held in a small object so that tests can hand in
// a scripted board instead of the real library.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace kt {

struct BoardLibrary {
    std::function<int16_t(const char* firmwareFile)> LoadFirmWare;
    std::function<int16_t(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                          int16_t direction, int16_t dataLength, uint8_t* dataBuffer)>
        VendorIORequest;
    // Empty when the library doesn't export them.
    std::function<QString()> Description;
    std::function<QString()> LastError;
};

// The platform's file name of the board library USBFunctions (libUSBFunctions.so here).
QString BoardLibraryFileName();

struct BoardLibraryLoad {
    BoardLibrary library; // both functions set when `error` is empty
    QString error;        // what was looked for and why it failed
    QString note;         // when the library runs in the board host: which host, and why
};

struct BoardLibraryOptions {
    // Runs the library in the board host even when the program could load it itself.
    bool host = false;
    // Where the board hosts are; empty: the program's own folder.
    QString hostFolder;
};

// Loads USBFunctions from `folder` only (the program's own folder, or a board's folder in
// it), never from the current directory or a search path, and resolves its functions. A
// Windows library of the other bitness (the maker's 32-bit DLL in the 64-bit program) runs in
// the board host of its bitness instead (board/BoardHost.h), as does any library when asked.
BoardLibraryLoad LoadBoardLibrary(const QString& folder, const BoardLibraryOptions& options = {});

// The environment setting that asks for the board host for any library, as --board-host does:
// set to anything but "" or "0".
inline constexpr char kBoardHostVariable[] = "KT_BOARD_HOST";
bool BoardHostAskedByEnvironment();

// The file name of the board host for a library made for `machine` (pe::...; 0: the
// program's own); empty when there is none for that machine.
QString BoardHostFileName(uint16_t machine = 0);

// Board libraries chosen by name live in boards/NAME/ under the program's own folder.
inline constexpr char kBoardsFolder[] = "boards";

// The names of the boards installed under the program's folder, sorted.
QStringList InstalledBoards(const QString& programFolder);

struct BoardFolderChoice {
    QString folder; // set when `error` is empty
    QString error;  // why the name can't be used, with the names that can
};

// The machine a Windows library or program is made for, from its PE header's Machine field;
// 0 when the file can't be read or is no PE image. A 64-bit program can't load a 32-bit DLL,
// so the program reads this first, and runs such a library in the board host.
namespace pe {
inline constexpr uint16_t kI386 = 0x014C;
inline constexpr uint16_t kAmd64 = 0x8664;
inline constexpr uint16_t kArm64 = 0xAA64;
} // namespace pe
uint16_t PortableExecutableMachine(const QString& path);
// "32-bit Windows (x86)" and the like; the number in hex for a machine without a name.
QString MachineName(uint16_t machine);

// The folder to load the board library and its firmware file from: the program's own folder
// for an empty name, else boards/NAME under it. A name is lower-case letters, digits and '-',
// so that it can't lead out of the program's folder.
BoardFolderChoice ChooseBoardFolder(const QString& programFolder, const QString& name);

} // namespace kt
