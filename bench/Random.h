#pragma once

// A small fixed-seed generator, so every benchmark run sees the same traffic.

#include <cstdint>

namespace bench {

class Random {
  public:
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
    double uniform(double low, double high) { return low + (high - low) * (next() / 4294967296.0); }

  private:
    uint64_t state = 0x5EED;
};

}  // namespace bench
