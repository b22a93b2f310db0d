/*
 * Holds the constant tables of the deflate encoder: symbol counts and code-length limits, the base
 * value and extra-bit count of each length and distance code, and the order in which a dynamic
 * header stores code-length code lengths.
 */
#pragma once

#include <array>
#include <cstdint>

// Length and distance codes of deflate (RFC 1951 section 3.2.5).
constexpr unsigned kFirstLengthCode = 257;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kNumLiteralLengthCodes = 286;
constexpr unsigned kNumDistanceCodes = 30;
constexpr unsigned kNumCodeLengthCodes = 19;
constexpr unsigned kMinMatchLength = 3;
constexpr unsigned kMaxMatchLength = 258;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxCodeLengthCodeLength = 7;

// Indexed by length code minus 257: code 266 is base 13 with one extra bit, which covers lengths
// 13 and 14.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Each distance base plus two to the power of its extra bits gives the next base: code 4 is 5 with
// one extra bit, covering 5 and 6, and code 5 starts at 7.
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtraBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Order in which the code-length code lengths are stored in a dynamic block header.
constexpr std::array<uint8_t, kNumCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
