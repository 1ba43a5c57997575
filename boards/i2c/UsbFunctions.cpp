// The board library's functions for a KT5820 and a KT5821 on a Linux I2C bus.

#include "board/BoardExports.h"
#include "boards/i2c/Board.h"

#include <cstdlib>
#include <memory>

namespace {

struct Library {
    using Board = kt::i2c::Board;
    static std::unique_ptr<Board> Make() {
        return std::make_unique<Board>(
            kt::i2c::LinuxKernel(), [](const char* name) { return std::getenv(name); },
            kt::board::FailureLog::StandardError());
    }
    static constexpr int16_t kDownloadFailed = -1;
    static constexpr int16_t kRequestFailed = kt::i2c::status::kNoBus;
    static constexpr const char* kName = "I2C bus";
};

} // namespace

KT_BOARD_EXPORTS(Library);
