#pragma once
// Where the simulated chips' temperatures come from.

#include "simboard/Settings.h"

#include <cstdint>

namespace kt::sim {

// The room the board stands in, in degrees Celsius, `seconds` after power-on, as seen by
// chip `chip` (0 = KT5820, 1 = KT5821, which sits a little cooler and runs ahead). It swings
// between 22 and 27 degrees over five minutes, and every ten minutes a warm spell lifts the
// peak past 30 degrees for about a minute, so the power-on upper limit is crossed now and then.
double RoomTemperature(double seconds, int chip);

// A little conversion noise, up to 0.2 degrees either way; the same for the same conversion.
double ConversionNoise(int chip, int64_t conversion);

// The temperature the `conversion`-th conversion since power-on (from 0) yields, taken
// `msSincePowerOn` after power-on: the script's entry (its last one once it runs out), the
// fixed temperature, or the room's course with noise.
double ConversionTemperature(const Settings& settings, int chip, int64_t conversion,
                             int64_t msSincePowerOn);

// The 10-bit two's-complement code of quarter degrees for a temperature: rounded to the
// nearest quarter (halves away from zero), limited to -128.00 .. +127.75 (-512 .. 511).
int QuarterDegreeCode(double celsius);

} // namespace kt::sim
