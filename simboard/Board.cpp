/*
 * Answers the board library's firmware download and vendor requests as a simulated board with two
 * chips on its bus. Each entry point works out a result code, traces it and records it in the
 * failure log. KT_SIM_AWAY is a window of time counted from the board's construction: inside it,
 * every download and request fails. A request made after the window, against a download made
 * before the window ended, finds the firmware gone. A request succeeds only after a download that
 * succeeded and then a bus enable. The failure injection counts requests from the last download.
 */
#include "simboard/Board.h"

#include "board/Hex.h"
#include "board/RequestDecoder.h"
#include "boards/hex/IntelHex.h"
#include "sensor/Registers.h"
#include "simboard/Trace.h"

#include <string>
#include <sys/stat.h>
#include <utility>

namespace kt::sim {

// The initializers run in member declaration order: clock_ before firstUseMs_ calls it, and
// settingsSource_ before settings_ calls it.
Board::Board(Clock clock, SettingsSource settings)
    : clock_(std::move(clock)), firstUseMs_(clock_()), downloadMs_(firstUseMs_),
      settingsSource_(std::move(settings)), settings_(settingsSource_()) {
    const int64_t now = firstUseMs_;
    // The chips keep a pointer to settings_, which lives as long as the board; LoadFirmWare
    // assigns it in place, so the pointer still holds.
    kt5820_.PowerOn(settings_, now);
    kt5821_.PowerOn(settings_, now);
}

int16_t Board::LoadFirmWare(const char* firmwareFile) {
    failures_.Restart();
    // Read before the chips power up, so they start with the new conversion period and temperature
    // settings.
    settings_ = settingsSource_();
    firmwareRunning_ = false;
    busEnabled_ = false;
    busEnableRequests_ = 0;
    transferRequests_ = 0;
    const int64_t now = clock_();
    downloadMs_ = now;
    kt5820_.PowerOn(settings_, now);
    kt5821_.PowerOn(settings_, now);

    // While unplugged, the firmware file is not looked at.
    const int16_t result = IsAway(now) ? download::kAway : Download(firmwareFile);
    firmwareRunning_ = result >= 0;
    AppendTraceLine(settings_.tracePath, LoadFirmWareLine(firmwareFile, result));
    NoteDownload(result, firmwareFile);
    return result;
}

int16_t Board::Download(const char* firmwareFile) {
    if (settings_.failFirmware)
        return download::kInjected;
    // kMalformed is returned after the switch, so an error value outside these cases also counts
    // as malformed.
    switch (firmware::ReadHexFile(firmwareFile).error) {
    case firmware::HexError::None:
        return download::kOk;
    case firmware::HexError::Unreadable:
        return download::kUnreadable;
    case firmware::HexError::Malformed:
        break;
    }
    return download::kMalformed;
}

int16_t Board::VendorIORequest(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                               int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
    const int16_t result =
        Handle(requestCode, requestValue, requestIndex, direction, dataLength, dataBuffer);
    if (!settings_.tracePath.empty())
        AppendTraceLine(settings_.tracePath,
                        VendorIORequestLine(requestCode, requestValue, requestIndex, direction,
                                            dataLength, result, dataBuffer));
    NoteRequest(result, requestCode, requestValue, requestIndex);
    return result;
}

void Board::NoteDownload(int16_t result, const char* firmwareFile) {
    const std::string path = firmwareFile ? firmwareFile : "(none)";
    struct stat info {};
    switch (result) {
    case download::kUnreadable:
        // A null path and a file that stat finds both give "can't be read"; only a failing stat
        // gives "not found".
        failures_.Fail(result, firmwareFile && ::stat(firmwareFile, &info) != 0
                                   ? "firmware file " + path + " not found"
                                   : "firmware file " + path + " can't be read");
        break;
    case download::kMalformed:
        failures_.Fail(result, "firmware file " + path + " is not well-formed Intel HEX");
        break;
    case download::kInjected:
        failures_.Fail(result, "firmware download failed as asked (KT_SIM_FAIL_FIRMWARE)");
        break;
    case download::kAway:
        failures_.Fail(result, "no board: unplugged as asked (KT_SIM_AWAY)");
        break;
    default:
        break;
    }
}

void Board::NoteRequest(int16_t result, int16_t requestCode, int32_t requestValue,
                        int32_t requestIndex) {
    // The texts are made only for a failure: a success is most requests.
    const auto request = [&] {
        return "request " + board::Hex(static_cast<uint16_t>(requestCode));
    };
    switch (result) {
    case status::kOk:
        failures_.Succeeded();
        break;
    case status::kNotReady:
        failures_.Fail(result, request() + " before the firmware runs and the bus is enabled");
        break;
    case status::kBadRequest:
        failures_.Fail(result, request() + " with these arguments is not understood");
        break;
    case status::kNoAnswer:
        // The request value is taken as the chip's address and the index's low byte as the
        // register.
        failures_.Fail(result, "no answer from " + board::Hex(static_cast<uint16_t>(requestValue)) +
                                   " at register " + board::Hex(requestIndex & 0xFF));
        break;
    case status::kInjected:
        failures_.Fail(result, request() + " failed as asked (KT_SIM_FAIL_BUS_ENABLES or "
                                           "KT_SIM_FAIL_TRANSFER)");
        break;
    case status::kAway:
        failures_.Fail(result, request() + ": the board is gone, unplugged as asked (KT_SIM_AWAY)");
        break;
    default:
        break;
    }
}

// Example: firstUseMs_ 1000, startMs 60000, durationMs 5000 give an unplugged window from 61000 up
// to but not including 66000.
bool Board::IsAway(int64_t now) const {
    if (!settings_.away)
        return false;
    const int64_t start = firstUseMs_ + settings_.away->startMs;
    return now >= start && now < start + settings_.away->durationMs;
}

void Board::LoseFirmwareIfUnplugged(int64_t now) {
    if (!settings_.away)
        return;
    const int64_t start = firstUseMs_ + settings_.away->startMs;
    // A download at 66000 or later, after the window, keeps the firmware; any earlier download
    // loses it once the window has begun.
    if (now >= start && downloadMs_ < start + settings_.away->durationMs) {
        firmwareRunning_ = false;
        busEnabled_ = false;
    }
}

Chip* Board::ChipAt(int32_t address) {
    if (address == kKT5820Address)
        return &kt5820_;
    if (address == kKT5821Address)
        return &kt5821_;
    return nullptr;
}

int16_t Board::Handle(int16_t requestCode, int32_t requestValue, int32_t requestIndex,
                      int16_t direction, int16_t dataLength, uint8_t* dataBuffer) {
    using Kind = board::DecodedRequest::Kind;
    using Transfer = board::DecodedRequest::Transfer;
    const board::DecodedRequest request = board::DecodeRequest(
        requestCode, requestValue, requestIndex, direction, dataLength, dataBuffer);

    // An unplugged board answers nothing and comes back without its firmware.
    const int64_t now = clock_();
    // Done before the away check, so the first request after the window finds no firmware and gets
    // kNotReady.
    LoseFirmwareIfUnplugged(now);
    if (IsAway(now))
        return status::kAway;

    if (request.kind == Kind::BusEnable) {
        // The count rises even on failures: with failBusEnables 2, the first two bus enables since
        // the download fail and the third can succeed.
        if (++busEnableRequests_ <= settings_.failBusEnables)
            return status::kInjected;
        if (!firmwareRunning_)
            return status::kNotReady;
        if (!request.shapeFits || !request.hasBuffer || !request.busArguments)
            return status::kBadRequest;
        busEnabled_ = true;
        return status::kOk;
    }

    // Unknown requests are not counted as transfers.
    if (request.kind == Kind::Unknown)
        return firmwareRunning_ ? status::kBadRequest : status::kNotReady;

    ++transferRequests_;
    // With failTransferFrom 3, the third and every later transfer since the download fail, ahead
    // of all other checks.
    if (settings_.failTransferFrom > 0 && transferRequests_ >= settings_.failTransferFrom)
        return status::kInjected;
    if (!firmwareRunning_)
        return status::kNotReady;
    if (!request.shapeFits || !request.hasBuffer || !request.registerFits)
        return status::kBadRequest;
    if (!busEnabled_)
        return status::kNotReady;

    // Any address but the two chips' goes unanswered, as on a bus.
    Chip* chip = ChipAt(request.address);
    // The KT5821 has no THIGH or TLOW, so those registers go unanswered there.
    if (chip == nullptr || !chip->HasRegister(request.reg))
        return status::kNoAnswer;

    if (request.transfer == Transfer::WriteByte)
        return chip->Write(request.reg, request.data, now) ? status::kOk : status::kNoAnswer;
    const bool word = request.transfer == Transfer::ReadWord;
    const auto bytes = chip->Read(request.reg, word, now);
    dataBuffer[0] = bytes[0];
    // A byte read fills only the first byte of the buffer; the second is left as it was.
    if (word)
        dataBuffer[1] = bytes[1];
    return status::kOk;
}

} // namespace kt::sim
