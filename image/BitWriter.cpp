/*
 * Backs BitWriter with a compile-time table holding each byte's bits in reverse order, used to
 * flip Huffman codes, and with the two steps that move gathered bits out to the byte buffer.
 */
#include "image/BitWriter.h"

#include <array>

#include "image/GrowableBuffer.h"

namespace {

constexpr std::array<uint8_t, 256> makeByteReversal() {
    std::array<uint8_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            r |= ((n >> bit) & 1u) << (7 - bit);
        }
        table[n] = static_cast<uint8_t>(r);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kByteReversal = makeByteReversal();

}  // namespace

uint32_t BitWriter::reverseBits(uint32_t code, unsigned length) {
    const uint32_t reversed16 =
        (uint32_t{kByteReversal[code & 0xFFu]} << 8) | kByteReversal[(code >> 8) & 0xFFu];
    // Reverses all 16 low bits, then drops the unused ones: code 0b011 with length 3 gives 0xC000
    // >> 13 = 0b110.
    return reversed16 >> (16 - length);
}

void BitWriter::storeWord() {
    reserveGrowing(out_, out_.size() + 4);
    for (int i = 0; i < 4; ++i) {
        out_.push_back(static_cast<uint8_t>(pending_));
        // Four shifts of 8 bring any bits held past 32 down to the bottom of pending_.
        pending_ >>= 8;
    }
    pendingBits_ -= 32;
}

void BitWriter::flush() {
    reserveGrowing(out_, out_.size() + (pendingBits_ + 7) / 8);
    while (pendingBits_ > 0) {
        out_.push_back(static_cast<uint8_t>(pending_));
        pending_ >>= 8;
        pendingBits_ = pendingBits_ > 8 ? pendingBits_ - 8 : 0;
    }
    pending_ = 0;
}
