#pragma once

#include <cstdint>

// Knows where a receiver is: either given by the operator or learned as the mean of the
// positions decoded from its stream.
class CoverageEstimator {
  public:
    // A learning estimator.
    CoverageEstimator() = default;
    // A fixed estimator at the given position (degrees).
    CoverageEstimator(double lat, double lon);

    // Whether a position is known; the outputs are untouched when not.
    bool get(double& lat, double& lon) const;
    // Adds one decoded position (degrees); a fixed estimator ignores it.
    void add(double lat, double lon);

    bool isFixed() const { return fixed; }
    uint32_t sampleCount() const { return count; }

  private:
    long double sumLat = 0;
    long double sumSin = 0;
    long double sumCos = 0;
    uint32_t count = 0;
    bool fixed = false;
    double lat = 0;
    double lon = 0;
};
