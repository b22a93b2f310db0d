#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/BeastFraming.h"

// One Mode S frame as a receiver heard it: Beast type ('1', '2', '3'), signal, bytes.
struct RawFrame {
    char type = '3';
    uint8_t signal = 0;
    uint8_t length = 0;
    std::array<uint8_t, 14> bytes{};
};

// Frames encoded back to back as one Beast byte stream; frame i ends at ends[i].
struct BeastStream {
    std::string bytes;
    std::vector<std::size_t> ends;
};

// Stamp of warm-up frames: readers skip frames carrying it.
constexpr uint64_t kWarmUpStamp = 0xFFFFFFFFFFFFull;

// The frames of a Beast file (as skyloom-sim writes it); throws when it cannot be read.
std::vector<RawFrame> readBeastFile(const std::string& path);

// Three clean extended squitters of every address in `frames`, so that the relay trusts each
// address before the measured part: from then on every frame of the traffic passes its filter.
std::vector<RawFrame> warmUpFrames(const std::vector<RawFrame>& frames);

// Distinct addresses of the extended squitters in `frames`.
std::size_t countAddresses(const std::vector<RawFrame>& frames);

// Appends one Beast frame whose 48-bit timestamp is `stamp` (escaping 0x1a).
void appendBeast(std::string& out, const RawFrame& frame, uint64_t stamp);

// `count` frames taken from `frames` in turn, frame i stamped with i.
BeastStream stampedStream(const std::vector<RawFrame>& frames, std::size_t count);

// Reads Beast frames out of a byte stream cut anywhere, as the relay reads them; hands each
// frame's stamp to a callback.
class BeastStampReader {
  public:
    template <typename OnStamp>
    void feed(const uint8_t* data, std::size_t count, OnStamp&& onStamp) {
        reader.feed(data, count, Stamps<OnStamp>{onStamp});
    }

  private:
    template <typename OnStamp>
    struct Stamps {
        OnStamp& onStamp;
        void frame(const uint8_t* bytes, uint32_t) { onStamp(stampOf(bytes)); }
        void notAType() {}
    };
    static uint64_t stampOf(const uint8_t* frame);

    BeastFrameReader reader;
};
