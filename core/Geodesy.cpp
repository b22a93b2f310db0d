#include "core/Geodesy.h"

#include <cmath>

namespace {
constexpr double kEarthDiameterMeters = 12745590.0;  // twice the 6372795 m mean radius
constexpr double kDegToRad = M_PI / 180.0;
}  // namespace

double bearingDeg(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = lat1 * kDegToRad;
    const double phi2 = lat2 * kDegToRad;
    const double dLambda = (lon2 - lon1) * kDegToRad;
    const double theta =
        std::atan2(std::sin(dLambda) * std::cos(phi2),
                   std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
    double deg = theta / kDegToRad + 360.0;
    deg -= 360.0 * std::floor(deg / 360.0);
    // Rounding can leave a value a hair below 0 turn into exactly 360.
    if (deg >= 360.0) deg -= 360.0;
    return deg;
}

double distanceMeters(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = lat1 * kDegToRad;
    const double phi2 = lat2 * kDegToRad;
    const double sinHalfDPhi = std::sin((phi2 - phi1) / 2);
    const double sinHalfDLambda = std::sin((lon2 - lon1) * kDegToRad / 2);
    double a = sinHalfDPhi * sinHalfDPhi + std::cos(phi1) * std::cos(phi2) * sinHalfDLambda * sinHalfDLambda;
    if (a > 1.0) a = 1.0;  // rounding near antipodes
    return std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * kEarthDiameterMeters;
}
