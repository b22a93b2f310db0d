#pragma once

#include <cstdint>

struct ModesData;

// The 56-bit MB field of a Comm-B reply. The reply does not say which register it holds,
// so the register is inferred from the field's own structure: status bits that must be set
// for any value behind them, reserved bits that must be zero, and value ranges.
// Bits are numbered 1 (most significant bit of the first byte) to 56.
class CommB {
  public:
    // mb: the seven bytes of the field.
    explicit CommB(const uint8_t* mb);

    // Tries the registers in a fixed order and stores the values of the first that fits,
    // with its flag. False when none fits.
    bool infer(ModesData& data) const;

    bool bit(int n) const { return (field >> (56 - n)) & 1; }
    // Unsigned number formed by bits first to last (first most significant).
    uint32_t bits(int first, int last) const {
        return static_cast<uint32_t>((field >> (56 - last)) & ((uint64_t{1} << (last - first + 1)) - 1));
    }
    bool clean(int first, int last) const { return bits(first, last) == 0; }
    // Bits first to last minus 2^(their count) when the sign bit is set.
    int32_t signedBits(int sign, int first, int last) const {
        const int32_t value = static_cast<int32_t>(bits(first, last));
        return bit(sign) ? value - (int32_t{1} << (last - first + 1)) : value;
    }

  private:
    bool meteorologicalRoutineReport(ModesData& data) const;
    bool selectedVerticalIntention(ModesData& data) const;
    bool trackAndTurnReport(ModesData& data) const;
    // Roll, speeds and the gap between true airspeed and ground speed within what an aircraft flies.
    bool trackAndTurnPlausible() const;
    bool headingAndSpeedReport(ModesData& data) const;
    bool identification(ModesData& data) const;

    // A status bit that is clear promises a clean value field behind it.
    bool statusConsistent(int status, int first, int last) const { return bit(status) || clean(first, last); }

    const uint8_t* bytes;
    uint64_t field;
};
