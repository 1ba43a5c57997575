/*
 * Reads the USB board's settings into a Settings value. ReadSettings asks FindSettings for every
 * name in the two tables plus the selection variable. It then parses each found value with its own
 * parser and stores it through a member pointer or a store function. Values found nowhere keep the
 * build's default IDs or the struct's default numbers. Only the first problem becomes the error,
 * and an error from FindSettings itself comes before any parse error.
 */
#include "boards/usb/Settings.h"

#include <cstdio>

namespace kt::usbboard {

namespace {

std::optional<uint16_t> ParseHex16(std::string_view digits) {
    // At most four hex digits keep the value within 16 bits, so the cast below loses nothing;
    // "4b4" gives 0x04B4.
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
    // The prefix counts only when a digit can follow it: "0x" alone stays decimal and then fails
    // on the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // The length is limited before the digits are read; "0x400" for KT_USB_CHUNK_BYTES reads as
    // 1024, inside 1 to 4096.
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
    // Nine characters for "ffff:ffff", plus the terminating null.
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
    return text;
}

std::optional<UsbId> ParseUsbId(std::string_view text) {
    // Only the first colon splits the text; a second one lands in the product part and fails
    // there.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto vendor = ParseHex16(text.substr(0, colon));
    const auto product = ParseHex16(text.substr(colon + 1));
    if (!vendor || !product)
        return std::nullopt;
    return UsbId{*vendor, *product};
}

namespace {

// The member pointer lets one loop fill either optional ID in Settings.
struct IdSetting {
    const char* name;
    std::optional<UsbId> Settings::*member;
};

const IdSetting kIds[] = {
    {kLoaderIdVariable, &Settings::loader},
    {kBoardIdVariable, &Settings::board},
};

struct NumberSetting {
    const char* name;
    long low;
    long high;
    const char* wanted;
    void (*store)(Settings&, long);
};

// Each store lambda captures nothing, so it converts to the plain function pointer; the range
// checked beforehand keeps each cast lossless.
const NumberSetting kNumbers[] = {
    {kResetRegisterVariable, 0, 0xFFFF, "not an address from 0 to 0xFFFF",
     [](Settings& s, long value) { s.resetRegister = static_cast<uint16_t>(value); }},
    {kChunkBytesVariable, 1, kMaxChunkBytes, "not a byte count from 1 to 4096",
     [](Settings& s, long value) { s.chunkBytes = static_cast<int>(value); }},
    {kWaitMsVariable, 0, kMaxWaitMs, "not a time in milliseconds from 0 to 60000",
     [](Settings& s, long value) { s.waitMs = static_cast<int>(value); }},
};

} // namespace

SettingsRead ReadSettings(const boards::Getenv& getenv, const std::vector<std::string>& files,
                          std::string_view defaultLoaderId, std::string_view defaultBoardId) {
    // The names come from the tables, so a setting added to either table is also looked up.
    std::vector<std::string_view> names;
    for (const IdSetting& id : kIds)
        names.push_back(id.name);
    for (const NumberSetting& number : kNumbers)
        names.push_back(number.name);
    names.push_back(kSelectVariable);
    const boards::FoundSettings found = boards::FindSettings(getenv, files, names);

    SettingsRead read;
    read.error = found.error;
    Settings& settings = read.settings;
    const auto fail = [&](const char* name, const boards::Setting& setting, const char* wanted) {
        // Keeps the first error: a later one never replaces it, and an error from FindSettings is
        // never replaced either.
        if (read.error.empty())
            read.error = setting.Shown(name) + ": " + wanted;
    };

    // Indexed in step with kIds: the loader first, then the running board.
    const std::string_view defaults[] = {defaultLoaderId, defaultBoardId};
    std::string boardOrigin; // where the running board's IDs, the last of kIds, came from
    for (std::size_t i = 0; i < std::size(kIds); ++i) {
        const boards::Setting* setting = found.Find(kIds[i].name);
        const boards::Setting fallback{std::string(defaults[i]), "the build's default"};
        if (setting == nullptr)
            setting = &fallback;
        // An empty value, even one set in the environment or a file, leaves the ID unset; the
        // build's default is used only when the name is found nowhere.
        if (setting->value.empty())
            continue;
        auto& target = settings.*kIds[i].member;
        target = ParseUsbId(setting->value);
        if (!target)
            fail(kIds[i].name, *setting, "not a USB ID vvvv:pppp (vendor and product in hex)");
        // Because the board entry comes last, boardOrigin ends as its origin whenever it is set,
        // which the check below requires.
        boardOrigin = setting->origin;
    }
    if (settings.loader && settings.board && *settings.loader == *settings.board)
        fail(kBoardIdVariable, {settings.board->Text(), boardOrigin},
             "the same as KT_USB_LOADER_ID; the board shows other IDs once its firmware runs");

    for (const NumberSetting& number : kNumbers) {
        const boards::Setting* setting = found.Find(number.name);
        if (setting == nullptr)
            continue;
        if (const auto parsed = ParseNumber(setting->value, number.low, number.high))
            number.store(settings, *parsed);
        else
            fail(number.name, *setting, number.wanted);
    }

    if (const boards::Setting* setting = found.Find(kSelectVariable)) {
        if (const auto choice = ParseBoardChoice(setting->value))
            settings.select = *choice;
        else
            fail(kSelectVariable, *setting,
                 "not a place on the bus BUS-PORT[.PORT]... (as /sys/bus/usb/devices and lsusb -t "
                 "name it, for example 1-2.3) nor serial:SERIAL (the board's serial number)");
    }
    return read;
}

} // namespace kt::usbboard
