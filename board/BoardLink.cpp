#include "board/BoardLink.h"

#include "board/UsbFunctions.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <optional>
#include <thread>

namespace kt {
namespace {

// The firmware path as the board library takes it: the platform's 8-bit form of each
// character. On Windows that is the ANSI code page, one byte a character; elsewhere the file
// system's own bytes for the name (UTF-8), since any other form would name another file.
// Empty when a character has no such code.
std::optional<QByteArray> PathBytes(const QString& text) {
#if defined(_WIN32)
    QByteArray bytes;
    for (const QChar c : text) {
        const QByteArray one = QString(c).toLocal8Bit();
        if (one.size() != 1 || QString::fromLocal8Bit(one) != QString(c))
            return std::nullopt;
        bytes += one;
    }
#else
    const QByteArray bytes = QFile::encodeName(text);
    if (QFile::decodeName(bytes) != text || text.contains(QChar::ReplacementCharacter) ||
        bytes.contains('\0'))
        return std::nullopt;
#endif
    return bytes;
}

} // namespace

QString FatalMessage(int16_t code) {
    switch (code) {
    case fatal::kFirmwareDownload:
        return QStringLiteral("Firmware failed to download - Check USB connections");
    case fatal::kInitialConnection:
        return QStringLiteral("Initial Connection Failed - Check USB connections");
    case fatal::kCommunications:
        return QStringLiteral("Communications Interrupted - Check USB connections");
    default:
        return {};
    }
}

QString FirmwarePathFor(const QString& programFolder) {
    return programFolder + QDir::separator() + QStringLiteral("KT5820FW.Hex");
}

BoardLink::BoardLink(BoardLibrary library, BoardHooks hooks)
    : library_(std::move(library)), hooks_(std::move(hooks)) {}

void BoardLink::Open(const QString& programFolder) {
    StopIfAsked();
    if (LoadBoardFirmware(programFolder) < 0)
        ReportFatalError(fatal::kFirmwareDownload);

    for (int attempt = 1; attempt <= kBusEnableAttempts; ++attempt) {
        StopIfAsked();
        uint8_t noData = 0;
        const int16_t result =
            library_.VendorIORequest(usb::kBusEnable, usb::kBusEnableValue, usb::kBusEnableIndex,
                                     usb::kDirectionOut, 0, &noData);
        hooks_.attemptCounted(attempt);
        DelayMs(kBusEnableWaitMs);
        hooks_.eventPass();
        if (result == 0)
            return;
    }
    ReportFatalError(fatal::kInitialConnection);
}

int16_t BoardLink::LoadBoardFirmware(const QString& programFolder) {
    FirmwarePath = FirmwarePathFor(programFolder);
    CopyPathToBuffer(FirmwarePath);
    return library_.LoadFirmWare(reinterpret_cast<const char*>(PathBuffer.data()));
}

void BoardLink::CopyPathToBuffer(const QString& text) {
    const std::optional<QByteArray> bytes = PathBytes(text);
    if (!bytes)
        Fail(fatal::kUnusablePath,
             QStringLiteral("The path of the firmware file holds a character that can't be "
                            "handed to the board library:\n%1")
                 .arg(text));
    if (bytes->size() > kMaxPathBytes)
        Fail(fatal::kUnusablePath,
             QStringLiteral("The path of the firmware file is longer than %1 bytes and can't "
                            "be handed to the board library:\n%2")
                 .arg(kMaxPathBytes)
                 .arg(text));
    std::copy(bytes->begin(), bytes->end(), PathBuffer.begin());
    PathBuffer[static_cast<size_t>(bytes->size())] = 0;
}

std::array<uint8_t, 2> BoardLink::ReadRegisterWord(int32_t address, int32_t reg) {
    StopIfAsked();
    if (library_.VendorIORequest(usb::kReadWord, address, reg, usb::kDirectionIn, 2,
                                 TransferBuffer.data()) != 0)
        ReportFatalError(fatal::kCommunications);
    return {TransferBuffer[0], TransferBuffer[1]};
}

uint8_t BoardLink::ReadRegisterByte(int32_t address, int32_t reg) {
    StopIfAsked();
    TransferBuffer[0] = 0;
    if (library_.VendorIORequest(usb::kByteTransfer, address, reg, usb::kDirectionIn, 1,
                                 TransferBuffer.data()) != 0)
        ReportFatalError(fatal::kCommunications);
    return TransferBuffer[0];
}

void BoardLink::WriteRegisterByte(int32_t address, int32_t reg, int32_t value) {
    StopIfAsked();
    if (value > 255)
        value = 255;
    // value × 256 + register in 32-bit two's complement: a negative value leaves its low byte
    // in bits 8 to 15 of the index.
    const auto index =
        static_cast<int32_t>(static_cast<uint32_t>(value) * 256u + static_cast<uint32_t>(reg));
    uint8_t noData = 0;
    if (library_.VendorIORequest(usb::kByteTransfer, address, index, usb::kDirectionOut, 0,
                                 &noData) != 0)
        ReportFatalError(fatal::kCommunications);
}

QString BoardLink::Description() const {
    return library_.Description ? library_.Description() : QString();
}

void BoardLink::ReportFatalError(int16_t code) {
    Fail(code, FatalMessage(code));
}

void BoardLink::Fail(int16_t code, const QString& message) {
    throw BoardFailure{code, message, library_.LastError ? library_.LastError() : QString()};
}

void BoardLink::StopIfAsked() const {
    if (hooks_.stopRequested && hooks_.stopRequested())
        throw BoardStopped{};
}

void BoardLink::DelayMs(float ms) {
    // The clock falls back to 0 at midnight; each fall adds a day, so the wait still ends.
    constexpr double kDay = 24 * 60 * 60;
    // Between two readings the thread sleeps for the time still to go, and at least this
    // long: late in the day the single-precision end moves in steps of 1/128 s.
    constexpr double kShortestPause = 0.001;
    const double start = hooks_.clock();
    const auto end = static_cast<float>(start + ms / 1000.0);
    double previous = start;
    double days = 0;
    for (;;) {
        const double reading = hooks_.clock();
        if (reading < previous)
            days += kDay;
        previous = reading;
        if (static_cast<float>(reading + days) > end)
            return;
        StopIfAsked();
        double pause = std::max(kShortestPause, double(end) - (reading + days));
        if (hooks_.stopRequested)
            pause = std::min(pause, kStopCheckSeconds);
        hooks_.sleep(pause);
    }
}

} // namespace kt
