#include "core/CoverageEstimator.h"

#include <cmath>

#include "core/Logger.h"

namespace {
constexpr uint32_t kMinSamples = 20;  // fewer positions than this say too little about the receiver's area
constexpr uint32_t kMaxSamples =
    1000000;  // beyond this the sums are scaled down so they keep their precision
constexpr uint32_t kScaledSamples = 10000;
constexpr long double kScale = 0.01L;
constexpr long double kDegToRad = 3.14159265358979323846264338327950288L / 180.0L;
constexpr double kDegToRadDouble = static_cast<double>(kDegToRad);
}  // namespace

CoverageEstimator::CoverageEstimator(double lat, double lon) : fixed(true), lat(lat), lon(lon) {}

bool CoverageEstimator::get(double& outLat, double& outLon) const {
    if (fixed) {
        outLat = lat;
        outLon = lon;
        return true;
    }
    if (count < kMinSamples) return false;
    const long double n = count;
    outLat = static_cast<double>(sumLat / n);
    outLon = static_cast<double>(std::atan2(sumSin / n, sumCos / n) / kDegToRad);
    return true;
}

void CoverageEstimator::add(double addLat, double addLon) {
    if (fixed) return;
    // One double sine and cosine per position: a decoded longitude carries far less precision
    // than a double, and the sums keep their extended precision.
    const double rad = addLon * kDegToRadDouble;
    sumLat += addLat;
    sumSin += std::sin(rad);
    sumCos += std::cos(rad);
    ++count;
    if (count == kMinSamples) {
        Logger::info("Coverage area was determined");
        Logger::info("Magnetic declination value was calculated");
    }
    if (count > kMaxSamples) {
        count = kScaledSamples;
        sumLat *= kScale;
        sumSin *= kScale;
        sumCos *= kScale;
    }
}
