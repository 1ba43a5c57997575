/*
 * Rounds a limit half to even and clamps it into the range a limit register write can carry.
 */
#include "sensor/Registers.h"

#include "common/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kt {

int32_t EncodeLimit(double degrees) {
    const double rounded = RoundHalfEven(degrees);
    if (std::isnan(rounded))
        return 0;
    return static_cast<int32_t>(
        std::clamp<double>(rounded, std::numeric_limits<int32_t>::min(), 255));
}

} // namespace kt
