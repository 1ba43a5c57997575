// The number-to-text rule and the lenient number reader: text to number to text, checking
// the rule's own properties on every number the reader makes of the input.

#include "common/NumberText.h"
#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using kt::fuzz::Require;

namespace {

// The rule's form: " " or "-", then digits with at most one "." and no exponent, no zero
// before the point below 1 and no trailing zero after it; at most `digits` significant digits.
void CheckForm(const std::string& text, int digits) {
    if (text == "NaN" || text == " Inf" || text == "-Inf")
        return;
    Require(text.size() >= 2 && (text[0] == ' ' || text[0] == '-'), "a sign place", text);
    const std::string body = text.substr(1);
    Require(body.find_first_not_of("0123456789.") == std::string::npos, "digits and a point only",
            text);
    const std::size_t point = body.find('.');
    Require(point == std::string::npos || body.find('.', point + 1) == std::string::npos,
            "one point at most", text);
    if (point != std::string::npos) {
        Require(point + 1 < body.size() && body.back() != '0', "no trailing zero", text);
        Require(body[0] != '0', "no zero before the point", text);
    } else {
        Require(body == "0" || body[0] != '0', "no leading zero", text);
    }
    if (body == "0")
        Require(text[0] == ' ', "zero has no minus", text);
    // Significant digits: from the first non-zero digit to the last non-zero one.
    std::string all;
    for (const char c : body)
        if (c != '.')
            all += c;
    const std::size_t first = all.find_first_not_of('0');
    const std::size_t last = all.find_last_not_of('0');
    const int significant = first == std::string::npos ? 0 : static_cast<int>(last - first + 1);
    Require(significant <= digits, "significant digits within the type's", text);
}

// The value of one unit in the last of seven significant digits of a text of the rule's form
// (" 1234.5", "-.00012", " 10000000"): the text's first digit fixes the scale.
double LastDigitUnit(const std::string& text) {
    const std::string body = text.substr(1);
    const std::size_t point = std::min(body.find('.'), body.size());
    const int first =
        point > 0 ? static_cast<int>(point) - 1 : -static_cast<int>(body.find_first_not_of('0', 1));
    return std::pow(10.0, first - 6);
}

void CheckRoundTrip(double value) {
    const std::string text = kt::FormatDouble(value);
    CheckForm(text, 15);
    if (!std::isfinite(value))
        return;
    // Read back, the number formats to the same text: the rule is a fixed point.
    const std::optional<double> back = kt::ReadLeadingNumber(text);
    Require(back.has_value(), "a formatted number reads back", text);
    Require(kt::FormatDouble(*back) == text, "text to number to text", text);
    const double relative = value == 0 ? std::fabs(*back) : std::fabs(*back / value - 1);
    Require(relative < 1e-14, "the number read back is the number", text);

    const float single = static_cast<float>(value);
    const std::string singleText = kt::FormatSingle(single);
    CheckForm(singleText, 7);
    if (std::isfinite(single)) {
        const std::optional<double> singleBack = kt::ReadLeadingNumber(singleText);
        Require(singleBack.has_value(), "a formatted single reads back", singleText);
        // Seven digits do not always name a single (that takes nine): next to a power of ten,
        // where singles are sparse, the text's number made a single again can be the single
        // below the power, whose text is a unit lower ("1e28" and "9.999999e27"). What holds
        // is that the text is the single rounded to seven digits: within half a unit, a tie
        // included, with room for the rounding of the text's number to a double (764253.8).
        Require(std::fabs(*singleBack - single) <=
                    LastDigitUnit(singleText) / 2 + std::fabs(*singleBack) * 1e-15,
                "the single rounded to seven digits", singleText);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<double> read = kt::ReadLeadingNumber(text);
    Require(kt::ReadNumberLeniently(text) == read.value_or(0) || (read && std::isnan(*read)),
            "the lenient reader agrees", text);
    if (read)
        CheckRoundTrip(*read);
    // The input's first bytes as a number of each width, whatever it is.
    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        CheckRoundTrip(value);
        float single;
        std::memcpy(&single, data, sizeof single);
        CheckForm(kt::FormatSingle(single), 7);
    }
    return 0;
}
