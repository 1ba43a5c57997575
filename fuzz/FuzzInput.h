#pragma once
// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kt::fuzz {

// The input's parts between NUL bytes: an argument vector, or the values of several settings.
inline std::vector<std::string> SplitOnNul(const uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

// Ends the run with a message when a property that must hold does not: libFuzzer keeps the
// input that broke it.
inline void Require(bool holds, const char* what, std::string_view detail = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s [%.*s]\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

} // namespace kt::fuzz
