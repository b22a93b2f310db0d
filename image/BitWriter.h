#pragma once

#include <cstdint>
#include <vector>

// Appends a deflate bit stream to a byte buffer: bits fill each byte from its least significant bit.
// Bits are gathered in a 64-bit word and stored four bytes at a time; flush() writes the rest.
class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

    // Header fields and extra values: least significant bit first. bitCount at most 32.
    void pngWriteBits(uint32_t value, unsigned bitCount) {
        pending_ |= static_cast<uint64_t>(value & lowMask(bitCount)) << pendingBits_;
        pendingBits_ += bitCount;
        if (pendingBits_ >= 32) {
            storeWord();
        }
    }

    // Huffman codes: most significant code bit first. length at most 16.
    void pngWriteBitsReversed(uint32_t code, unsigned length) {
        pngWriteBits(reverseBits(code, length), length);
    }

    // Writes the bits still held, the last byte padded with zero bits.
    void flush();

    static uint32_t reverseBits(uint32_t code, unsigned length);

  private:
    static uint32_t lowMask(unsigned bitCount) {
        return bitCount >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << bitCount) - 1u;
    }
    void storeWord();

    std::vector<uint8_t>& out_;
    uint64_t pending_ = 0;
    unsigned pendingBits_ = 0;
};
