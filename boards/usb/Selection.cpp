/*
 * Parses the user's choice of board and picks one board from those a bus scan found, building
 * messages that name the candidates and tell how to choose among them. ParseBoardChoice turns the
 * setting into either a place in canonical form or a serial number. PickBoard compares that choice
 * with each FoundBoard's place, running flag and serial, and returns either an index into the
 * caller's list or an error. The anonymous helpers sort, filter and list boards for those errors.
 */
#include "boards/usb/Selection.h"

#include <algorithm>

namespace kt::usbboard {

namespace {

// A number from 1 to 255 in decimal, without a sign.
std::optional<int> ParsePart(std::string_view digits) {
    // At most three digits keep the value below 1000 before the range test; leading zeros pass, so
    // "007" gives 7.
    if (digits.empty() || digits.size() > 3)
        return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 255)
        return std::nullopt;
    return value;
}

bool ByPlace(const FoundBoard& a, const FoundBoard& b) {
    return a.place < b.place;
}

// The boards by place, for messages.
std::string Listed(std::vector<FoundBoard> boards) {
    // Sorting a copy leaves the caller's order unchanged, and the indexes in BoardPick depend on
    // that order.
    std::sort(boards.begin(), boards.end(), ByPlace);
    std::string list;
    for (const FoundBoard& board : boards)
        list += (list.empty() ? "" : ", ") + board.Text();
    return list;
}

std::string Shown(const BoardChoice& choice) {
    return std::string(kSelectVariable) + "=" + choice.Text();
}

// How to choose one of `boards`, the first by place as the example.
std::string HowToChoose(const std::vector<FoundBoard>& boards, bool bySerialToo) {
    // Every caller passes at least two boards here, so min_element never returns the end.
    const FoundBoard& example = *std::min_element(boards.begin(), boards.end(), ByPlace);
    std::string how = "choose one by its place on the bus";
    if (bySerialToo)
        how += " or its serial number";
    how += ", as " + std::string(kSelectVariable) + "=" + example.place;
    // The serial example is offered only when the first board by place has a serial to show.
    if (bySerialToo && !example.serial.empty())
        how += " or " + std::string(kSelectVariable) + "=" + kSerialPrefix + example.serial;
    return how + ", in a settings file (usb-board.conf) or the environment";
}

// The indexes of the boards that `take` accepts.
template <typename Take>
std::vector<int> Matching(const std::vector<FoundBoard>& boards, Take take) {
    std::vector<int> found;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        if (take(boards[i]))
            found.push_back(static_cast<int>(i));
    }
    return found;
}

std::vector<FoundBoard> Subset(const std::vector<FoundBoard>& boards,
                               const std::vector<int>& indexes) {
    std::vector<FoundBoard> subset;
    for (const int i : indexes)
        subset.push_back(boards[static_cast<std::size_t>(i)]);
    return subset;
}

} // namespace

std::string BoardChoice::Text() const {
    switch (by) {
    case By::Any:
        return {};
    case By::Place:
        return value;
    case By::Serial:
        return kSerialPrefix + value;
    }
    // Reached only for a value of By outside its three named ones.
    return {};
}

std::optional<BoardChoice> ParseBoardChoice(std::string_view text) {
    // sizeof counts the terminating null, so minus one gives the prefix length; substr clips a
    // shorter text, which then fails the comparison.
    if (text.substr(0, sizeof kSerialPrefix - 1) == kSerialPrefix) {
        const std::string_view serial = text.substr(sizeof kSerialPrefix - 1);
        if (serial.empty())
            return std::nullopt;
        return BoardChoice{BoardChoice::By::Serial, std::string(serial)};
    }
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto bus = ParsePart(text.substr(0, dash));
    if (!bus)
        return std::nullopt;
    uint8_t ports[kMaxPortDepth];
    int depth = 0;
    std::string_view rest = text.substr(dash + 1);
    for (;;) {
        const std::size_t dot = rest.find('.');
        // With no dot, substr(0, npos) takes the whole rest; an empty part, as in "1-2..3" or
        // "1-2.", fails ParsePart.
        const auto port = ParsePart(rest.substr(0, dot));
        // The depth test comes before the store, so an eighth port is refused rather than written
        // past the array.
        if (!port || depth == kMaxPortDepth)
            return std::nullopt;
        ports[depth++] = static_cast<uint8_t>(*port);
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    // Rebuilding the name makes "1-02.3" and "1-2.3" the same value, so it compares equal to a
    // place that PlaceName made from libusb's numbers.
    return BoardChoice{BoardChoice::By::Place, PlaceName(*bus, ports, depth)};
}

// With depth 0 only the bus and the dash remain, as in "1-".
std::string PlaceName(int bus, const uint8_t* ports, int depth) {
    std::string place = std::to_string(bus) + "-";
    for (int i = 0; i < depth; ++i)
        place += (i > 0 ? "." : "") + std::to_string(ports[i]);
    return place;
}

std::string FoundBoard::Text() const {
    return place + " (" + (running ? "running" : "before its firmware runs") + ", " +
           (serial.empty() ? noSerial : "serial " + serial) + ")";
}

BoardPick PickBoard(const std::vector<FoundBoard>& boards, const BoardChoice& choice) {
    if (boards.empty())
        return {};
    const auto one = [&](const std::vector<int>& found) -> std::optional<BoardPick> {
        if (found.size() == 1)
            return BoardPick{found.front(), {}};
        return std::nullopt;
    };
    const auto noMatch = [&] {
        return BoardPick{-1, Shown(choice) + " matches no board; there are " + Listed(boards)};
    };

    switch (choice.by) {
    case BoardChoice::By::Any:
        if (boards.size() == 1)
            return {0, {}};
        return {-1, "several boards with the configured IDs: " + Listed(boards) + "; " +
                        HowToChoose(boards, true)};
    case BoardChoice::By::Place: {
        const auto found =
            Matching(boards, [&](const FoundBoard& board) { return board.place == choice.value; });
        if (found.empty())
            return noMatch();
        // A place holds one device; two at once is the moment of a re-enumeration.
        return BoardPick{found.front(), {}};
    }
    case BoardChoice::By::Serial: {
        const auto withSerial = [&](bool running) {
            return Matching(boards, [&](const FoundBoard& board) {
                return board.running == running && board.serial == choice.value;
            });
        };
        // Running boards are tried before loaders. A group with exactly one match is taken, and a
        // group with several is refused at once, without looking at the next group.
        for (const bool running : {true, false}) {
            const std::vector<int> found = withSerial(running);
            if (auto pick = one(found))
                return *pick;
            if (found.size() > 1) {
                const std::vector<FoundBoard> same = Subset(boards, found);
                return {-1, Shown(choice) + " matches several boards: " + Listed(same) + "; " +
                                HowToChoose(same, false)};
            }
        }
        // A board before its firmware runs may show no serial number yet.
        const std::vector<int> unknown = Matching(
            boards, [](const FoundBoard& board) { return !board.running && board.serial.empty(); });
        // Reached when no board, running or not, shows the serial. For example, one running board
        // with another serial plus one loader with no serial gives the loader.
        if (auto pick = one(unknown))
            return *pick;
        if (unknown.size() > 1) {
            const std::vector<FoundBoard> loaders = Subset(boards, unknown);
            return {-1, Shown(choice) + ": no running board has that serial number, and " +
                            "the boards before their firmware runs show none: " + Listed(loaders) +
                            "; " + HowToChoose(loaders, false)};
        }
        return noMatch();
    }
    }
    return {};
}

} // namespace kt::usbboard
