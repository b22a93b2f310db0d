#pragma once

#include <cstdint>
#include <random>

namespace sim {

// Seeded random numbers that come out the same on every platform: only the raw 64-bit engine
// output is used, never the library's distributions, whose results are not standardised.
class SimRandom {
  public:
    explicit SimRandom(std::uint64_t seed) : engine_(seed) {}

    std::uint64_t next() { return engine_(); }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    // Inclusive range; the modulo bias is far below anything a traffic picture could show.
    int integer(int low, int high) {
        return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool chance(double probability) { return uniform() < probability; }

  private:
    std::mt19937_64 engine_;
};

}  // namespace sim
