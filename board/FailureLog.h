#pragma once
// The reason of a board library's last failure, kept for BoardLastError and written to stderr
// once: a board that stops answering fails every request the same way, and says so once.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kt::board {

class FailureLog {
  public:
    // Takes one line for stderr, without its line end.
    using Print = std::function<void(const std::string&)>;

    // Each printed line starts with `prefix` ("USB board: "). Without `print` nothing is
    // printed; StandardError() writes to stderr.
    explicit FailureLog(std::string prefix = {}, Print print = {});

    static Print StandardError();

    // Keeps `reason` and prints it, or `lines` in its place, unless exactly that was printed
    // last since the last success. Returns `result`.
    int16_t Fail(int16_t result, std::string reason, const std::vector<std::string>& lines = {});
    // A call succeeded: the next failure is news again, even when its reason is the same. The
    // reason stays until the next failure.
    void Succeeded() { printed_.clear(); }
    // The board starts afresh (a firmware download): nothing has failed yet.
    void Restart();

    // Empty when nothing has failed.
    const std::string& Reason() const { return reason_; }

  private:
    std::string prefix_;
    Print print_;
    std::string reason_;
    std::string printed_; // what was printed last, one line after another
};

} // namespace kt::board
