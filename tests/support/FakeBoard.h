#pragma once
// A scripted board for tests: records every request in order and answers from a table.

#include "board/BoardLink.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kt::test {

struct Request {
    int16_t code;
    int32_t value;
    int32_t index;
    int16_t direction;
    int16_t length;
    bool operator==(const Request&) const = default;
};

inline QString Describe(const Request& r) {
    return QStringLiteral("%1 %2 %3 dir %4 len %5")
        .arg(r.code, 0, 16)
        .arg(r.value, 0, 16)
        .arg(r.index)
        .arg(r.direction)
        .arg(r.length);
}

struct FakeBoard {
    int16_t firmwareResult = 0;
    std::string firmwarePath;
    std::vector<Request> requests;
    // Register bytes by (address, register): what reads return and writes change.
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> registers;
    // Two-byte reads answered differently from the register's bytes (a conversion in between).
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> wordReads;
    // Requests after which the board stops answering: the n-th request (from 1) and later fail.
    int failFrom = 0;
    int busEnableFailures = 0; // the first n bus enables fail
    // Bytes that ReadRegisterByte found in the buffer when it made its request.
    std::vector<uint8_t> bufferSeen;
    // What the optional exports say; an unset one is taken as absent.
    std::optional<QString> description;
    std::optional<QString> lastError;
    // Told the number of requests so far as each one comes in.
    std::function<void(std::size_t count)> onRequest;

    int16_t Request_(int16_t code, int32_t value, int32_t index, int16_t direction, int16_t length,
                     uint8_t* buffer) {
        requests.push_back({code, value, index, direction, length});
        if (onRequest)
            onRequest(requests.size());
        bufferSeen.push_back(buffer[0]);
        if (failFrom > 0 && static_cast<int>(requests.size()) >= failFrom)
            return 1;
        if (code == 0xDD)
            return busEnableFailures-- > 0 ? 1 : 0;
        const auto low16 = static_cast<uint16_t>(index);
        if (direction == 0) {
            registers[{value, low16 & 0xFF}] = {static_cast<uint8_t>(low16 >> 8)};
            return 0;
        }
        auto it = registers.find({value, index});
        if (code == 0xDC && wordReads.count({value, index}))
            it = wordReads.find({value, index});
        else if (it == registers.end())
            return 2;
        for (int i = 0; i < length && i < static_cast<int>(it->second.size()); ++i)
            buffer[i] = it->second[static_cast<size_t>(i)];
        return 0;
    }

    BoardLibrary Library() {
        BoardLibrary library{[this](const char* path) {
                                 firmwarePath = path;
                                 return firmwareResult;
                             },
                             [this](int16_t c, int32_t v, int32_t i, int16_t d, int16_t l,
                                    uint8_t* b) { return Request_(c, v, i, d, l, b); },
                             {},
                             {}};
        // Asked at each call, so that a test may set them after the link is made.
        library.Description = [this] { return description.value_or(QString()); };
        library.LastError = [this] { return lastError.value_or(QString()); };
        return library;
    }
};

// A board link on a scripted board, for code that only makes register transfers.
struct FakeLink {
    FakeBoard board;
    BoardLink link{board.Library(), BoardHooks{[] { return 0.0; }}};
};

// A clock that moves on by `step` seconds at every reading and by the time slept in a wait,
// and wraps at midnight.
struct SteppingClock {
    double now = 0;
    double step = 0.001;
    int readings = 0;
    double slept = 0;
    double operator()() {
        const double reading = now;
        Advance(step);
        ++readings;
        return reading;
    }
    void Sleep(double seconds) {
        slept += seconds;
        Advance(seconds);
    }
    void Advance(double seconds) {
        now += seconds;
        if (now >= 86400)
            now -= 86400;
    }
};

} // namespace kt::test
