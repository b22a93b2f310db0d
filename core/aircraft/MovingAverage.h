#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// Every filter in the system keeps this many samples and trusts the first kAverageWarmup.
constexpr std::size_t kAverageCapacity = 11;
constexpr int32_t kAverageWarmup = 10;

// A running average over the last samples that also tells outliers apart: a sample too far
// from the average so far is rejected (it still enters the average) and `lastAccepted` keeps
// the previous good one.
template <typename T>
class MovingAverage {
  public:
    explicit MovingAverage(T threshold, int32_t warmup = kAverageWarmup)
        : threshold(threshold), warmup(warmup) {}

    bool add(T x) {
        if (samples < warmup) {
            ++samples;
            append(x);
            lastAccepted = x;
            return true;
        }
        const T prev = static_cast<T>(average);  // truncated toward zero for integers
        append(x);
        if (distance(x, prev) > threshold) return false;
        lastAccepted = x;
        return true;
    }

    std::size_t size() const { return count; }

    double average = 0;
    T lastAccepted = 0;
    T threshold;
    int32_t warmup;
    int32_t samples = 0;

  private:
    // Integers are compared in 64 bits so that far-off samples cannot wrap around.
    using Wide = std::conditional_t<std::is_integral<T>::value, int64_t, T>;
    static Wide distance(T a, T b) {
        const Wide d = static_cast<Wide>(a) - static_cast<Wide>(b);
        return d < 0 ? -d : d;
    }

    void append(T x) {
        // Ring of the last kAverageCapacity samples; a full ring overwrites its oldest.
        if (count < kAverageCapacity) {
            ring[(first + count) % kAverageCapacity] = x;
            ++count;
        } else {
            ring[first] = x;
            first = (first + 1) % kAverageCapacity;
        }
        if (count == kAverageCapacity) {
            const double front = static_cast<double>(ring[first]);
            average += (static_cast<double>(x) - front) / static_cast<double>(kAverageCapacity - 1);
        } else {
            average += (static_cast<double>(x) - average) / static_cast<double>(count);
        }
    }

    std::array<T, kAverageCapacity> ring{};
    uint8_t first = 0;
    uint8_t count = 0;
};

using MovingAverageInt = MovingAverage<int32_t>;
using MovingAverageDouble = MovingAverage<double>;
