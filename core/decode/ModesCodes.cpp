#include "core/decode/ModesCodes.h"

namespace {

inline uint32_t bitAt(uint32_t code, int bit) {
    return (code >> bit) & 1;
}

// Bit positions of the pulses in the 13-bit layout.
enum Pulse : int {
    C1 = 12,
    A1 = 11,
    C2 = 10,
    A2 = 9,
    C4 = 8,
    A4 = 7,
    B1 = 5,
    D1 = 4,
    B2 = 3,
    D2 = 2,
    B4 = 1,
    D4 = 0
};

// Gray code to binary for codes of up to 8 bits.
uint32_t grayToBinary(uint32_t gray) {
    gray ^= gray >> 4;
    gray ^= gray >> 2;
    gray ^= gray >> 1;
    return gray;
}

// Six-bit character set of identification fields: '@' stands for index 0, blanks for the unused ones.
constexpr char kCallsignChars[65] = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ                     0123456789      ";

}  // namespace

bool gillhamAltitude(uint32_t code13, int32_t& feet) {
    // 100-foot steps: C1 C2 C4 in a reflected Gray code whose valid values are 1 to 4 and 7 (for 5).
    uint32_t hundreds = grayToBinary((bitAt(code13, C1) << 2) | (bitAt(code13, C2) << 1) | bitAt(code13, C4));
    if (hundreds == 0 || hundreds == 5 || hundreds == 6) {
        return false;
    }
    if (hundreds == 7) {
        hundreds = 5;
    }
    // 500-foot steps: D2 D4 A1 A2 A4 B1 B2 B4 in Gray code (D1 would sit above D2 and is never used).
    const uint32_t fiveHundredsGray = (bitAt(code13, D2) << 7) | (bitAt(code13, D4) << 6) |
                                      (bitAt(code13, A1) << 5) | (bitAt(code13, A2) << 4) |
                                      (bitAt(code13, A4) << 3) | (bitAt(code13, B1) << 2) |
                                      (bitAt(code13, B2) << 1) | bitAt(code13, B4);
    const uint32_t fiveHundreds = grayToBinary(fiveHundredsGray);
    // The 100-foot code runs backwards in every odd 500-foot band.
    if (fiveHundreds & 1) {
        hundreds = 6 - hundreds;
    }
    feet = static_cast<int32_t>(500 * fiveHundreds + 100 * hundreds) - 1300;
    return true;
}

int32_t identityToSquawk(uint32_t code13) {
    const uint32_t a = (bitAt(code13, A4) << 2) | (bitAt(code13, A2) << 1) | bitAt(code13, A1);
    const uint32_t b = (bitAt(code13, B4) << 2) | (bitAt(code13, B2) << 1) | bitAt(code13, B1);
    const uint32_t c = (bitAt(code13, C4) << 2) | (bitAt(code13, C2) << 1) | bitAt(code13, C1);
    const uint32_t d = (bitAt(code13, D4) << 2) | (bitAt(code13, D2) << 1) | bitAt(code13, D1);
    return static_cast<int32_t>((a << 12) | (b << 8) | (c << 4) | d);
}

bool decodeCallsignChars(const uint8_t* six, std::string& out) {
    const uint64_t bits = (uint64_t{six[0]} << 40) | (uint64_t{six[1]} << 32) | (uint64_t{six[2]} << 24) |
                          (uint64_t{six[3]} << 16) | (uint64_t{six[4]} << 8) | uint64_t{six[5]};
    if (bits == 0) {
        return false;
    }
    char text[8];
    for (int i = 0; i < 8; ++i) {
        text[i] = kCallsignChars[(bits >> (42 - 6 * i)) & 0x3F];
    }
    int first = 0;
    int end = 8;
    while (first < end && text[first] == ' ') {
        ++first;
    }
    while (end > first && text[end - 1] == ' ') {
        --end;
    }
    out.assign(text + first, static_cast<std::size_t>(end - first));
    return true;
}
