#include "boards/usb/Settings.h"

#include <cstdio>

namespace kt::usbboard {

namespace {

std::optional<uint16_t> ParseHex16(std::string_view digits) {
    if (digits.empty() || digits.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<uint16_t>(value);
}

// A whole number, decimal or 0x-prefixed hex, from `low` to `high`.
std::optional<long> ParseNumber(std::string_view text, long low, long high) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    long value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

std::string UsbId::Text() const {
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return text;
}

std::optional<UsbId> ParseUsbId(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto vendor = ParseHex16(text.substr(0, colon));
    const auto product = ParseHex16(text.substr(colon + 1));
    if (!vendor || !product)
        return std::nullopt;
    return UsbId{*vendor, *product};
}

SettingsRead ReadSettings(const std::function<const char*(const char*)>& lookup,
                          std::string_view defaultLoaderId, std::string_view defaultBoardId) {
    SettingsRead read;
    Settings& settings = read.settings;
    const auto value = [&](const char* name) -> std::string_view {
        const char* text = lookup(name);
        return text != nullptr ? text : "";
    };
    const auto fail = [&](const char* name, std::string_view text, const char* wanted) {
        if (read.error.empty())
            read.error = std::string(name) + "=" + std::string(text) + ": " + wanted;
    };

    const auto id = [&](const char* name, std::string_view fallback, std::optional<UsbId>& target) {
        const std::string_view text = value(name).empty() ? fallback : value(name);
        if (text.empty())
            return;
        target = ParseUsbId(text);
        if (!target)
            fail(name, text, "not a USB ID vvvv:pppp (vendor and product in hex)");
    };
    id(kLoaderIdVariable, defaultLoaderId, settings.loader);
    id(kBoardIdVariable, defaultBoardId, settings.board);
    if (settings.loader && settings.board && *settings.loader == *settings.board)
        fail(kBoardIdVariable, settings.board->Text(),
             "the same as KT_USB_LOADER_ID; the board shows other IDs once its firmware runs");

    const auto number = [&](const char* name, long low, long high, const char* wanted,
                            auto& target) {
        const std::string_view text = value(name);
        if (text.empty())
            return;
        if (const auto parsed = ParseNumber(text, low, high))
            target = static_cast<std::remove_reference_t<decltype(target)>>(*parsed);
        else
            fail(name, text, wanted);
    };
    number(kResetRegisterVariable, 0, 0xFFFF, "not an address from 0 to 0xFFFF",
           settings.resetRegister);
    number(kChunkBytesVariable, 1, kMaxChunkBytes, "not a byte count from 1 to 4096",
           settings.chunkBytes);
    number(kWaitMsVariable, 0, kMaxWaitMs, "not a time in milliseconds from 0 to 60000",
           settings.waitMs);
    return read;
}

} // namespace kt::usbboard
