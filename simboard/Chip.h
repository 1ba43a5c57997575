#pragma once
// One simulated sensor chip on the board's bus: its registers, its conversions and, for the
// KT5820, its limit flags and alert pin.

#include "simboard/Settings.h"

#include <array>
#include <cstdint>

namespace kt::sim {

enum class ChipType { KT5820, KT5821 };

class Chip {
  public:
    explicit Chip(ChipType type) : type_(type) {}

    // Power-on state: configuration 0x00, THIGH 30, TLOW 10, flags and alert clear. With
    // conversions in real time the first one completes at once, the next one a period later;
    // with one conversion per read the temperature register holds 0 until the first read.
    // `settings` must outlive the chip's use.
    void PowerOn(const Settings& settings, int64_t nowMs);

    bool HasRegister(int reg) const;

    // The register's bytes as the chip sends them: the temperature register's two, or a
    // one-byte register's byte twice (the chip repeats it when the master reads on).
    // The conversions that fell due are made first. With one conversion per read, a two-byte
    // read of the temperature register converts first; a one-byte read does not, so that
    // the program's word-then-high-byte read of a cycle sees one conversion.
    std::array<uint8_t, 2> Read(int reg, bool twoBytes, int64_t nowMs);

    // Writes a register; false for the read-only temperature register.
    bool Write(int reg, uint8_t value, int64_t nowMs);

  private:
    bool HasAlert() const { return type_ == ChipType::KT5820; }
    bool Running() const;
    bool AlertPinHigh() const;
    void CatchUp(int64_t nowMs);
    void Convert(int64_t atMs);

    ChipType type_;
    const Settings* settings_ = nullptr;
    uint8_t configuration_ = 0;
    uint8_t tHigh_ = 0;
    uint8_t tLow_ = 0;
    int code_ = 0; // latest conversion, quarter degrees
    bool tHighFlag_ = false;
    bool tLowFlag_ = false;
    bool alertLatched_ = false;
    int64_t powerOnMs_ = 0;
    int64_t nextConversionMs_ = 0;
    int64_t conversions_ = 0; // since power-on
};

} // namespace kt::sim
