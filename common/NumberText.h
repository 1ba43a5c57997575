#pragma once
// Numbers to text and back, the same way in every locale.

#include <optional>
#include <string>
#include <string_view>

namespace kt {

// A number as the gauge caption and the log file show it: " 23.25", "-.5", " 0", " 30".
// One leading space for zero and positive numbers, "-" for negative ones, "." as the decimal
// point, no zero before the point below 1, no trailing zeros, never an exponent.
// A 32-bit float keeps 7 significant digits, a 64-bit float 15.
std::string FormatSingle(float value);
std::string FormatDouble(double value);

// Reads the number at the start of a text as a lenient reader would: blanks anywhere are
// ignored, "." is the decimal point, reading stops at the first character that cannot
// continue a number, and a text without a leading number is 0 ("250ms" is 250, "abc" is 0).
// A number too large for a double gives an infinity.
double ReadNumberLeniently(std::string_view text);
// The same, but nothing for a text without a leading number ("abc", "", "-").
std::optional<double> ReadLeadingNumber(std::string_view text);

// Rounds to the nearest whole number, an exact half going to the even neighbour.
double RoundHalfEven(double value);

// Rounds to the given number of decimal places, an exact half going to the even neighbour.
double RoundHalfEven(double value, int places);

} // namespace kt
