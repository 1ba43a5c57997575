#include "common/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace kt {
namespace {

// Writes |value| rounded to `digits` significant digits in plain decimal notation.
std::string FormatSignificant(double value, int digits) {
    if (!std::isfinite(value))
        return std::isnan(value) ? "NaN" : (value < 0 ? "-Inf" : " Inf");
    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    std::string text = negative ? "-" : " ";
    if (magnitude == 0)
        return text + "0";

    // Scientific notation rounds to the wanted significant digits ("d.ddde+XX", the same
    // digits as printf's "%.*e", with no locale in it); the digits and the exponent are then
    // laid out without an exponent. (std::to_chars: snprintf and a reading back cost tens of
    // microseconds here, on every reading shown and every line logged.)
    char buffer[64];
    const char* const end =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific,
                      digits - 1)
            .ptr;
    const char* const e = std::find(static_cast<const char*>(buffer), end, 'e');
    std::string mantissa;
    for (const char* p = buffer; p != e; ++p)
        if (*p != '.')
            mantissa += *p;
    int exponent = 0;
    const char* const exponentText = e + 1 < end && e[1] == '+' ? e + 2 : e + 1;
    std::from_chars(exponentText, end, exponent);
    // The few numbers next to the largest double round up past it, to a text that would read
    // back as an infinity: they take the text a digit below instead, which reads back as the
    // largest double.
    double back = 0;
    if (exponent >= std::numeric_limits<double>::max_exponent10 &&
        std::from_chars(buffer, end, back).ec == std::errc::result_out_of_range) {
        size_t last = mantissa.size() - 1;
        for (; mantissa[last] == '0'; --last)
            mantissa[last] = '9';
        --mantissa[last];
    }
    while (mantissa.size() > 1 && mantissa.back() == '0')
        mantissa.pop_back();

    const int pointAt = exponent + 1; // digits before the decimal point
    if (pointAt <= 0) {
        text += '.';
        text.append(static_cast<size_t>(-pointAt), '0');
        text += mantissa;
    } else if (pointAt >= static_cast<int>(mantissa.size())) {
        text += mantissa;
        text.append(static_cast<size_t>(pointAt) - mantissa.size(), '0');
    } else {
        text += mantissa.substr(0, static_cast<size_t>(pointAt));
        text += '.';
        text += mantissa.substr(static_cast<size_t>(pointAt));
    }
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::string FormatSingle(float value) {
    return FormatSignificant(value, 7);
}

std::string FormatDouble(double value) {
    return FormatSignificant(value, 15);
}

double ReadNumberLeniently(std::string_view text) {
    return ReadLeadingNumber(text).value_or(0);
}

std::optional<double> ReadLeadingNumber(std::string_view text) {
    std::string compact;
    for (char c : text)
        if (!IsBlank(c))
            compact += c;

    // The longest prefix of the form [+-]digits[.digits][(e|E)[+-]digits].
    size_t i = 0;
    const auto digitsFrom = [&](size_t at) {
        size_t j = at;
        while (j < compact.size() && std::isdigit(static_cast<unsigned char>(compact[j])))
            ++j;
        return j;
    };
    if (i < compact.size() && (compact[i] == '+' || compact[i] == '-'))
        ++i;
    const size_t intEnd = digitsFrom(i);
    size_t end = intEnd;
    bool anyDigit = intEnd > i;
    if (end < compact.size() && compact[end] == '.') {
        const size_t fracEnd = digitsFrom(end + 1);
        anyDigit = anyDigit || fracEnd > end + 1;
        end = fracEnd;
    }
    if (!anyDigit)
        return std::nullopt;
    if (end < compact.size() && (compact[end] == 'e' || compact[end] == 'E')) {
        size_t k = end + 1;
        if (k < compact.size() && (compact[k] == '+' || compact[k] == '-'))
            ++k;
        const size_t expEnd = digitsFrom(k);
        if (expEnd > k)
            end = expEnd;
    }
    // strtod takes its decimal point from the locale, so it is handed a text without one:
    // all digits, then an exponent that puts the point back ("12.5e1" becomes "125e0").
    std::string digits;
    long exponent = 0;
    bool seenPoint = false;
    size_t j = 0;
    bool negative = false;
    if (compact[j] == '+' || compact[j] == '-')
        negative = compact[j++] == '-';
    for (; j < end; ++j) {
        const char c = compact[j];
        if (c == '.') {
            seenPoint = true;
        } else if (c == 'e' || c == 'E') {
            const long written =
                std::strtol(compact.substr(j + 1, end - j - 1).c_str(), nullptr, 10);
            exponent += std::clamp(written, -100000L, 100000L);
            break;
        } else {
            digits += c;
            if (seenPoint)
                --exponent;
        }
    }
    const std::string plain = digits + "e" + std::to_string(exponent);
    const double magnitude = std::strtod(plain.c_str(), nullptr);
    return negative ? -magnitude : magnitude;
}

double RoundHalfEven(double value) {
    // nearbyint rounds in the current mode; to-nearest is the default and is what is wanted.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(mode);
    return rounded;
}

double RoundHalfEven(double value, int places) {
    const double scale = std::pow(10.0, places);
    const double scaled = value * scale;
    if (!std::isfinite(scaled))
        return value;
    return RoundHalfEven(scaled) / scale;
}

} // namespace kt
