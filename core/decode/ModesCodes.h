#pragma once

#include <cstdint>
#include <string>

// Code conversions shared by the surveillance replies, the extended squitters and Comm-B.
//
// 13-bit altitude and identity codes are laid out, from bit 12 down to bit 0, as
// C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4; in an altitude code X is the M bit and D1 the Q bit.

// Feet of a Gillham (100-foot, Mode C) altitude code in the 13-bit layout. False when the
// code names no altitude (a 100-foot group of 0, 5 or 6, which includes the all-zero code).
bool gillhamAltitude(uint32_t code13, int32_t& feet);

// The 12-bit altitude field of an airborne position (no M bit) in the 13-bit layout.
inline uint32_t altitude12To13(uint32_t code12) {
    return ((code12 & 0xFC0) << 1) | (code12 & 0x3F);
}

// The 11 value bits of a 25-foot altitude code (13-bit layout without M and Q).
inline uint32_t altitude25FootValue(uint32_t code13) {
    return ((code13 & 0x1F80) >> 2) | ((code13 & 0x20) >> 1) | (code13 & 0xF);
}

// Four octal identity digits A B C D in four nibbles (7700 becomes 0x7700).
int32_t identityToSquawk(uint32_t code13);

// Eight 6-bit characters from six bytes, leading and trailing blanks removed.
// False, and out untouched, when all 48 bits are zero.
bool decodeCallsignChars(const uint8_t* six, std::string& out);
