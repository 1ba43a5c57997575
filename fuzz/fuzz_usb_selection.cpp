// The USB board's settings and its choice of a board: environment values and a settings file
// from the input, then the choice read from them applied to a bus of boards that the input
// also describes. The input's parts, between NUL bytes: the settings file, then the values of
// KT_USB_SELECT, KT_USB_LOADER_ID, KT_USB_BOARD_ID, KT_USB_RESET_REGISTER,
// KT_USB_CHUNK_BYTES, KT_USB_WAIT_MS, then one part per board found on the bus ("place,
// serial"; a leading "r" for a running board).

#include "boards/settings/SettingsFiles.h"
#include "boards/usb/Selection.h"
#include "boards/usb/Settings.h"
#include "fuzz/FuzzInput.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using kt::fuzz::Require;
using namespace kt::usbboard;

namespace {

const char* const kNames[] = {kSelectVariable,        kLoaderIdVariable,   kBoardIdVariable,
                              kResetRegisterVariable, kChunkBytesVariable, kWaitMsVariable};

// One file for every run, in memory when the system has a RAM file system; removed once read.
const std::string& SettingsFile() {
    static const std::string path = [] {
        const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return std::string(folder) + "/kt-fuzz-usb-" + std::to_string(getpid()) + ".conf";
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<std::string> parts = kt::fuzz::SplitOnNul(data, size);
    const std::string& path = SettingsFile();
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(parts[0].data(), 1, parts[0].size(), file);
        std::fclose(file);
    }
    const kt::boards::Getenv getenv = [&](const char* name) -> const char* {
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            if (std::strcmp(name, kNames[i]) == 0)
                return i + 1 < parts.size() ? parts[i + 1].c_str() : nullptr;
        return nullptr;
    };
    const SettingsRead read = ReadSettings(getenv, {path, path + ".absent"}, "", "");
    std::remove(path.c_str());
    if (read.error.empty()) {
        const Settings& s = read.settings;
        Require(s.chunkBytes >= 1 && s.chunkBytes <= kMaxChunkBytes, "chunk size in range");
        Require(s.waitMs >= 0 && s.waitMs <= kMaxWaitMs, "wait in range");
        if (s.loader)
            Require(ParseUsbId(s.loader->Text()) == s.loader, "loader IDs read back");
        if (s.board)
            Require(ParseUsbId(s.board->Text()) == s.board, "board IDs read back");
        Require(ParseBoardChoice(s.select.Text()).value_or(BoardChoice{}) == s.select ||
                    s.select.by == BoardChoice::By::Any,
                "the choice reads back from its text");
    }

    // The choice on its own, and applied to the boards the input lists.
    const std::string& selectText = parts.size() > 1 ? parts[1] : parts[0];
    const std::optional<BoardChoice> choice = ParseBoardChoice(selectText);
    if (choice && choice->by != BoardChoice::By::Any)
        Require(ParseBoardChoice(choice->Text()) == choice, "a choice reads back", selectText);
    std::vector<FoundBoard> boards;
    for (std::size_t i = 1 + std::size(kNames); i < parts.size(); ++i) {
        FoundBoard board;
        std::string_view text = parts[i];
        board.running = !text.empty() && text.front() == 'r';
        if (board.running)
            text.remove_prefix(1);
        const std::size_t comma = text.find(',');
        board.place = std::string(text.substr(0, comma));
        if (comma != std::string_view::npos)
            board.serial = std::string(text.substr(comma + 1));
        else
            board.noSerial = "no serial number";
        boards.push_back(board);
    }
    const BoardPick pick = PickBoard(boards, choice.value_or(BoardChoice{}));
    Require(pick.index >= -1 && pick.index < static_cast<int>(boards.size()), "a board listed");
    if (pick.index >= 0)
        Require(pick.error.empty(), "no error beside a board taken");
    else if (boards.size() > 0)
        Require(!pick.error.empty(), "no board taken says why");
    return 0;
}
