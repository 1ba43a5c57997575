// The exported functions of the board library, answered by the simulated board.

#include "board/BoardExports.h"
#include "simboard/Board.h"

#include <chrono>
#include <memory>

namespace {

int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    // The steady clock isn't moved by changes to the wall clock, so the board's times only go
    // forward.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Bundles what KT_BOARD_EXPORTS is given: how to make the board, two failure codes and the board's
// name.
struct Library {
    using Board = kt::sim::Board;
    static std::unique_ptr<Board> Make() {
        // The board receives the clock and the settings reader as functions, not as values taken
        // now.
        return std::make_unique<Board>(SteadyMilliseconds, kt::sim::SettingsFromEnvironment);
    }
    static constexpr int16_t kDownloadFailed = kt::sim::download::kUnreadable;
    static constexpr int16_t kRequestFailed = kt::sim::status::kNotReady;
    static constexpr const char* kName = "Simulated board";
};

} // namespace

KT_BOARD_EXPORTS(Library);
