#pragma once
// An argument vector from a fuzz input, as the command line hands it to Qt: the program's name,
// then each part between NUL bytes as a system's 8-bit text.

#include "fuzz/FuzzInput.h"

#include <QStringList>

namespace kt::fuzz {

inline QStringList ArgumentsFrom(const uint8_t* data, std::size_t size, const char* program) {
    QStringList arguments{QString::fromLatin1(program)};
    for (const std::string& part : SplitOnNul(data, size))
        arguments << QString::fromLocal8Bit(part.data(), static_cast<qsizetype>(part.size()));
    return arguments;
}

} // namespace kt::fuzz
