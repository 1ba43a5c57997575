#include "simboard/Chip.h"

#include "sensor/Registers.h"
#include "simboard/Temperature.h"

#include <algorithm>

namespace kt::sim {

namespace {

// After a long gap without requests, only this many of the conversions that fell due are
// made (a whole warm spell of the room's course at the default period), so a request after
// days costs no more than one after ten minutes.
constexpr int64_t kMaxCatchUpConversions = 6000;

constexpr uint8_t kPowerOnTHigh = 30;
constexpr uint8_t kPowerOnTLow = 10;

} // namespace

void Chip::PowerOn(const Settings& settings, int64_t nowMs) {
    settings_ = &settings;
    configuration_ = 0x00;
    tHigh_ = kPowerOnTHigh;
    tLow_ = kPowerOnTLow;
    code_ = 0;
    tHighFlag_ = tLowFlag_ = alertLatched_ = false;
    powerOnMs_ = nowMs;
    conversions_ = 0;
    if (settings.conversionMs > 0) {
        Convert(nowMs);
        nextConversionMs_ = nowMs + settings.conversionMs;
    }
}

bool Chip::HasRegister(int reg) const {
    switch (reg) {
    case reg::kTemperature:
    case reg::kConfiguration:
        return true;
    case reg::kTHigh:
    case reg::kTLow:
        return type_ == ChipType::KT5820;
    default:
        return false;
    }
}

bool Chip::Running() const {
    return (configuration_ & config::kPowerDown) == 0;
}

// Bit 5 of the temperature register reads the alert pin's level: the pin sits at its active
// level (high for polarity 1, low for polarity 0) while an alert is latched and alerts are
// enabled, and at the other level otherwise.
bool Chip::AlertPinHigh() const {
    const bool active = alertLatched_ && (configuration_ & config::kAlertDisable) == 0;
    const bool activeHigh = (configuration_ & config::kAlertPolarity) != 0;
    return active == activeHigh;
}

void Chip::CatchUp(int64_t nowMs) {
    const int64_t period = settings_ != nullptr ? settings_->conversionMs : 0;
    if (period <= 0 || !Running() || nowMs < nextConversionMs_)
        return;
    int64_t due = (nowMs - nextConversionMs_) / period + 1;
    if (due > kMaxCatchUpConversions) {
        const int64_t skipped = due - kMaxCatchUpConversions;
        conversions_ += skipped;
        nextConversionMs_ += skipped * period;
        due = kMaxCatchUpConversions;
    }
    for (; due > 0; --due) {
        Convert(nextConversionMs_);
        nextConversionMs_ += period;
    }
}

void Chip::Convert(int64_t atMs) {
    const int chip = type_ == ChipType::KT5820 ? 0 : 1;
    code_ =
        QuarterDegreeCode(ConversionTemperature(*settings_, chip, conversions_, atMs - powerOnMs_));
    ++conversions_;
    if (!HasAlert())
        return;
    // The flags follow every conversion: THIGH while above the upper limit, TLOW while below
    // the lower limit (limits are whole degrees, the code quarter degrees).
    tHighFlag_ = code_ > static_cast<int8_t>(tHigh_) * 4;
    tLowFlag_ = code_ < static_cast<int8_t>(tLow_) * 4;
    // Every conversion that finds a flag on latches the alert, while alerts are enabled.
    if ((tHighFlag_ || tLowFlag_) && (configuration_ & config::kAlertDisable) == 0)
        alertLatched_ = true;
}

std::array<uint8_t, 2> Chip::Read(int reg, bool twoBytes, int64_t nowMs) {
    if (settings_ == nullptr)
        return {0, 0};
    CatchUp(nowMs);
    switch (reg) {
    case reg::kTemperature: {
        if (settings_->conversionMs == 0 && twoBytes && Running())
            Convert(nowMs);
        const unsigned code = static_cast<unsigned>(code_) & 0x3FFu;
        auto second = static_cast<uint8_t>((code & 0x3u) << 6);
        if (HasAlert()) {
            second |= AlertPinHigh() ? flag::kAlert : 0;
            second |= tHighFlag_ ? flag::kTHigh : 0;
            second |= tLowFlag_ ? flag::kTLow : 0;
        }
        return {static_cast<uint8_t>(code >> 2), second};
    }
    case reg::kConfiguration:
        return {configuration_, configuration_};
    case reg::kTHigh:
        return {tHigh_, tHigh_};
    case reg::kTLow:
        return {tLow_, tLow_};
    default:
        return {0, 0};
    }
}

bool Chip::Write(int reg, uint8_t value, int64_t nowMs) {
    if (settings_ == nullptr)
        return false;
    CatchUp(nowMs);
    switch (reg) {
    case reg::kConfiguration: {
        const bool wasRunning = Running();
        // Clear Alert and One-Shot act once and are never stored.
        configuration_ = value & static_cast<uint8_t>(~(config::kClearAlert | config::kOneShot));
        if ((value & config::kClearAlert) != 0 || (configuration_ & config::kAlertDisable) != 0)
            alertLatched_ = false;
        if (!wasRunning && Running())
            nextConversionMs_ = nowMs + settings_->conversionMs;
        if (!Running() && (value & config::kOneShot) != 0)
            Convert(nowMs);
        return true;
    }
    case reg::kTHigh:
        tHigh_ = value;
        return true;
    case reg::kTLow:
        tLow_ = value;
        return true;
    default:
        return false;
    }
}

} // namespace kt::sim
