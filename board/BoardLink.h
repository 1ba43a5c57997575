#pragma once
// The board link: the program's only road to the evaluation board. It opens the link at
// start-up and carries out the three register transfers. A failure of the board is thrown as
// a BoardFailure, which the session catches at the edge of each operation and tick and turns
// into its failure signal. No transfer is retried: when a transfer returns, it succeeded.

#include "board/BoardLibrary.h"
#include "common/Clock.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

namespace kt {

// Fatal error codes and what each one tells the user.
namespace fatal {
inline constexpr int16_t kFirmwareDownload = 0;
inline constexpr int16_t kInitialConnection = 2;
inline constexpr int16_t kCommunications = 3;
// Not a board failure: the firmware path cannot be handed to the board library.
inline constexpr int16_t kUnusablePath = -1;
} // namespace fatal

// The message of a board's fatal error code; empty for an unknown code.
QString FatalMessage(int16_t code);

// A failure of the board: the fatal error code, its message, and the board library's own
// reason for it when the library tells one (else empty).
struct BoardFailure {
    int16_t code;
    QString message;
    QString detail;
};

// A stop was asked for (the hooks' stopRequested): the operation under way ends before its
// next request to the board or in the middle of a wait, and tells no failure.
struct BoardStopped {};

struct BoardHooks {
    TimeOfDay clock = SystemSecondsSinceMidnight;
    // Lets the window system process its pending events once (after each bus-enable attempt).
    std::function<void()> eventPass = [] {};
    // Told the number of each bus-enable attempt as it is counted.
    std::function<void(int attempt)> attemptCounted = [](int) {};
    // The pause between two readings of the clock in a wait; a test's moves its clock on.
    Sleep sleep = SleepSeconds;
    // Asked before every request to the board and between the pauses of a wait: true ends
    // the operation with a BoardStopped. Unset: never.
    std::function<bool()> stopRequested{};
};

// With a stopRequested hook, a wait looks for a stop at least this often.
inline constexpr double kStopCheckSeconds = 0.01;

inline constexpr int kBusEnableAttempts = 20;
inline constexpr float kBusEnableWaitMs = 200;
inline constexpr int kMaxPathBytes = 512;

class BoardLink {
  public:
    BoardLink(BoardLibrary library, BoardHooks hooks);

    // Opens the link: firmware download from `programFolder`, then up to 20 bus-enable
    // attempts 200 ms apart. Returns only when the link is open; may be called again to open
    // it anew after a failure. A stop asked for meanwhile ends it with a BoardStopped.
    void Open(const QString& programFolder);

    // Hands the firmware file beside the program to the board; the library's result unchanged.
    int16_t LoadBoardFirmware(const QString& programFolder);
    // The text as 8-bit characters and a zero byte into PathBuffer; a failure with a message
    // of its own if the text can't be passed (more than 512 bytes, or a character without
    // code).
    void CopyPathToBuffer(const QString& text);

    // The register's two bytes in the order the sensor sent them.
    std::array<uint8_t, 2> ReadRegisterWord(int32_t address, int32_t reg);
    uint8_t ReadRegisterByte(int32_t address, int32_t reg);
    // A value above 255 is written as 255; a negative one as its two's complement byte.
    void WriteRegisterByte(int32_t address, int32_t reg, int32_t value);

    // Throws the BoardFailure of `code` with its message and the library's reason.
    [[noreturn]] void ReportFatalError(int16_t code);

    // What the board library says it is, as of now (a library may tell more once the board is
    // open); empty when it says nothing.
    QString Description() const;
    // A wait that processes no events and ends after its time across midnight too. It sleeps
    // between its readings of the clock instead of spinning; a stop ends it with a
    // BoardStopped.
    void DelayMs(float ms);

    QString FirmwarePath;
    std::array<uint8_t, kMaxPathBytes + 1> PathBuffer{};

  private:
    [[noreturn]] void Fail(int16_t code, const QString& message);
    // Throws a BoardStopped when a stop was asked for.
    void StopIfAsked() const;

    // Receives the data of register reads; every read overwrites it.
    std::array<uint8_t, 65> TransferBuffer{};

    BoardLibrary library_;
    BoardHooks hooks_;
};

// The firmware file's full path for a program folder, with the platform's separator.
QString FirmwarePathFor(const QString& programFolder);

} // namespace kt
