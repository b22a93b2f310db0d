#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

// Frame lengths in bytes: a Mode A/C reply, a short and a long Mode-S frame.
constexpr uint32_t kModeAcFrame = 2;
constexpr uint32_t kShortFrame = 7;
constexpr uint32_t kLongFrame = 14;

// Replaces the bytes of `target` with `count` bytes from `bytes`. Frames follow one another
// with the same few lengths: a vector already long enough is shortened in place and the bytes
// copied over, without the general assign's bookkeeping.
inline void assignFrameBytes(std::vector<uint8_t>& target, const uint8_t* bytes, std::size_t count) {
    if (count > target.size()) {
        target.assign(bytes, bytes + count);
        return;
    }
    target.resize(count);
    if (count >= 8 && count <= 16) {
        // Two overlapping word copies cover every frame length from 8 to 16.
        std::memcpy(target.data(), bytes, 8);
        std::memcpy(target.data() + count - 8, bytes + count - 8, 8);
    } else if (count != 0) {
        std::memcpy(target.data(), bytes, count);
    }
}
