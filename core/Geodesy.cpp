#include "core/Geodesy.h"

#include <algorithm>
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

namespace {
// cos of every whole degree from 0 to 90, a little low and a little high: bounds of cos over
// the degree below and the degree above.
struct CosineBounds {
    double low[91];
    double high[91];
    CosineBounds() {
        for (int d = 0; d <= 90; ++d) {
            low[d] = std::max(0.0, std::cos(d * kDegToRad) - 1e-12);
            high[d] = std::min(1.0, std::cos(d * kDegToRad) + 1e-12);
        }
    }
};
const CosineBounds& cosineBounds() {
    static const CosineBounds bounds;
    return bounds;
}
constexpr double kMetersPerDegree = kEarthDiameterMeters / 2 * kDegToRad;
}  // namespace

double distanceUpperBoundMeters(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRoom = 1.001;
    const double dLat = std::fabs(lat2 - lat1);
    const double dLon = std::fabs(lon2 - lon1);
    // Not numbers, or off the globe: no claim beyond the trivial one.
    if (!(std::fabs(lat1) <= 90.0) || !(std::fabs(lat2) <= 90.0) || !(dLon <= 360.0))
        return (dLat + dLon) * kMetersPerDegree * kRoom;
    // The parallel nearer the pole is the shorter one to walk.
    const double highest = std::max(std::fabs(lat1), std::fabs(lat2));
    const double cosCeiling = cosineBounds().high[static_cast<int>(highest)];
    return (dLat + dLon * cosCeiling) * kMetersPerDegree * kRoom;
}

double distanceLowerBoundMeters(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kRoom = 0.999;
    const double dLat = std::fabs(lat2 - lat1);
    double dLon = std::fabs(lon2 - lon1);
    if (!(dLat <= 180.0) || !(dLon <= 360.0)) return 0.0;  // far apart or not numbers: no claim
    if (dLon > 180.0) dLon = 360.0 - dLon;
    const double highest = std::max(std::fabs(lat1), std::fabs(lat2));
    const double cosFloor = highest >= 90.0 ? 0.0 : cosineBounds().low[static_cast<int>(std::ceil(highest))];
    // The haversine's a is at least sin^2(dLat/2) + cos^2(highest) sin^2(dLon/2), the distance at
    // least 2R sqrt(a), and sin(x/2) at least (x/2)(1 - x^2/24) for x >= 0 (radians).
    const double y = dLat * kDegToRad;
    const double x = dLon * kDegToRad;
    const double north = y * (1.0 - y * y / 24.0);
    const double east = cosFloor * x * (1.0 - x * x / 24.0);
    return std::sqrt(north * north + east * east) * (kEarthDiameterMeters / 2) * kRoom;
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
