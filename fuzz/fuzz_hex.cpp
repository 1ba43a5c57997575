// The Intel HEX reader: firmware files as the simulated board, the USB board's loader and the
// emulated board read them, whole in memory and handed out a few bytes at a time.

#include "boards/hex/IntelHex.h"
#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>

using kt::fuzz::Require;
using namespace kt::firmware;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const HexImage whole = ParseHexText(text);

    // The same bytes in pieces of a size taken from the input: the reader's buffer boundaries
    // must not change what it finds.
    const std::size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
    std::size_t at = 0;
    const HexImage pieces = ReadHexBytes([&](char* buffer, std::size_t room) -> long long {
        const std::size_t n = std::min({room, piece, size - at});
        std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<long long>(n);
    });
    Require(whole.error == pieces.error, "same verdict in pieces", text);
    Require(whole.line == pieces.line, "same faulty line in pieces", text);
    Require(whole.reason == pieces.reason, "same reason in pieces", whole.reason);
    Require(whole.data.size() == pieces.data.size(), "same records in pieces");
    for (std::size_t i = 0; i < whole.data.size(); ++i) {
        Require(whole.data[i].address == pieces.data[i].address, "same address in pieces");
        Require(whole.data[i].bytes == pieces.data[i].bytes, "same bytes in pieces");
    }

    if (whole.error == HexError::None) {
        Require(!whole.data.empty(), "a good image holds data");
        Require(whole.reason.empty(), "a good image has no reason");
    } else {
        Require(!whole.reason.empty(), "a refused image says why");
    }

    // Each line on its own, as the record reader sees it.
    std::size_t start = 0;
    while (start <= size) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = size;
        HexRecord record;
        std::string reason;
        if (ParseHexRecord(text.substr(start, end - start), record, reason)) {
            Require(record.type >= 0 && record.type <= 5, "record type 00 to 05");
            Require(record.data.size() <= 255, "at most 255 data bytes");
        } else {
            Require(!reason.empty(), "a refused record says why");
        }
        start = end + 1;
    }
    return 0;
}
