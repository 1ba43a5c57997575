#pragma once
// One board of several with the same IDs: the user picks it by its place on the bus or by its
// serial number (setting KT_USB_SELECT). Without a choice, one board is taken and several are
// refused, naming them; a choice that matches none is refused the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::usbboard {

inline constexpr char kSelectVariable[] = "KT_USB_SELECT";
// The prefix of a choice by serial number.
inline constexpr char kSerialPrefix[] = "serial:";

// The most ports between the root hub and a device (USB allows seven tiers below it).
inline constexpr int kMaxPortDepth = 7;

// The user's choice of one board.
struct BoardChoice {
    enum class By { Any, Place, Serial };
    By by = By::Any;
    // The place in its canonical form ("1-2.3"), or the serial number; empty for Any.
    std::string value;

    bool operator==(const BoardChoice&) const = default;
    // As it is written in the setting: "1-2.3", "serial:ABC", "" for Any.
    std::string Text() const;
};

// Reads a place on the bus, "BUS-PORT[.PORT]...", as sysfs and `lsusb -t` name a device: bus 1
// to 255, then up to seven port numbers from 1 to 255 joined by dots (1-2.3: bus 1, port 2 of
// the root hub, port 3 of the hub there); or "serial:TEXT", a board whose serial number
// (iSerialNumber) is TEXT. Nothing else.
std::optional<BoardChoice> ParseBoardChoice(std::string_view text);

// The place of a device from its bus number and the port numbers from the root hub down.
std::string PlaceName(int bus, const uint8_t* ports, int depth);

// A device with one of the board's two pairs of IDs, as one look at the bus found it.
struct FoundBoard {
    std::string place;    // "1-2.3"
    bool running = false; // it shows the running board's IDs, else the loader's
    std::string serial;   // empty when it has none or it can't be read
    std::string noSerial; // why `serial` is empty: "no serial number", "serial number not ..."

    // "1-2.3 (running, serial KT5820-0001)", for messages.
    std::string Text() const;
};

struct BoardPick {
    int index = -1; // the board taken from the list; -1 for none
    // Why none is taken although there are boards, and what to do; empty when one is taken
    // and when there are none (the caller tells which IDs it looked for).
    std::string error;
};

// Picks the board to use. Without a choice: the only board. By place: the board there. By
// serial: the running board with that serial number; failing that the loader with it, or else
// the only loader that shows no serial number (the firmware may give it one; the caller checks
// once it runs).
BoardPick PickBoard(const std::vector<FoundBoard>& boards, const BoardChoice& choice);

} // namespace kt::usbboard
