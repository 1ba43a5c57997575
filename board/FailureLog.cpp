/*
 * Keeps the reason of the last failure and prints each failure's lines, each line after the
 * prefix, skipping a failure whose lines match what was printed last; Succeeded and Restart clear
 * that record.
 */
#include "board/FailureLog.h"

#include <cstdio>
#include <utility>

namespace kt::board {

FailureLog::FailureLog(std::string prefix, Print print)
    : prefix_(std::move(prefix)), print_(std::move(print)) {}

FailureLog::Print FailureLog::StandardError() {
    return [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
}

int16_t FailureLog::Fail(int16_t result, std::string reason,
                         const std::vector<std::string>& lines) {
    reason_ = std::move(reason);
    // With no lines given, the reason itself is the one line shown.
    const std::vector<std::string>& shown = lines.empty() ? std::vector{reason_} : lines;
    std::string all;
    for (const auto& line : shown)
        all += line + '\n';
    if (print_ && all != printed_) {
        for (const auto& line : shown)
            print_(prefix_ + line);
        printed_ = std::move(all);
    }
    return result;
}

void FailureLog::Restart() {
    reason_.clear();
    printed_.clear();
}

} // namespace kt::board
