#include "core/Geodesy.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kEarthDiameterMeters = 12745590.0;  // twice the 6372795 m mean radius
constexpr double kDegToRad = M_PI / 180.0;
}  // namespace

LatitudeTrig latitudeTrig(double lat) {
    const double phi = lat * kDegToRad;
    return LatitudeTrig{std::sin(phi), std::cos(phi)};
}

double bearingDeg(const LatitudeTrig& from, double lon1, const LatitudeTrig& to, double lon2) {
    const double dLambda = (lon2 - lon1) * kDegToRad;
    const double theta =
        std::atan2(std::sin(dLambda) * to.cos, from.cos * to.sin - from.sin * to.cos * std::cos(dLambda));
    double deg = theta / kDegToRad + 360.0;
    deg -= 360.0 * std::floor(deg / 360.0);
    // Rounding can leave a value a hair below 0 turn into exactly 360.
    if (deg >= 360.0) deg -= 360.0;
    return deg;
}

double bearingDeg(double lat1, double lon1, double lat2, double lon2) {
    return bearingDeg(latitudeTrig(lat1), lon1, latitudeTrig(lat2), lon2);
}

namespace {
// Table steps per degree of latitude: the cosine changes little enough over one step for the
// bounds below to settle nearly every comparison with a threshold.
constexpr int kStepsPerDegree = 10;
constexpr int kSteps = 90 * kStepsPerDegree;
// cos at every step from 0 to 90 degrees, a little low and a little high.
struct CosineBounds {
    double low[kSteps + 1];
    double high[kSteps + 1];
    CosineBounds() {
        for (int i = 0; i <= kSteps; ++i) {
            const double c = std::cos(i * kDegToRad / kStepsPerDegree);
            low[i] = std::max(0.0, c - 1e-12);
            high[i] = std::min(1.0, c + 1e-12);
        }
    }
};
const CosineBounds kCosineBounds;
constexpr double kEarthRadiusMeters = kEarthDiameterMeters / 2;
constexpr double kMetersPerDegree = kEarthRadiusMeters * kDegToRad;
// Room for the rounding of the haversine, whose angles come from degrees another way.
constexpr double kRelativeRoom = 1e-9;
constexpr double kAbsoluteRoomMeters = 1e-6;
}  // namespace

double distanceUpperBoundMeters(double lat1, double lon1, double lat2, double lon2) {
    const double dLat = std::fabs(lat2 - lat1);
    double dLon = std::fabs(lon2 - lon1);
    // Not numbers, or off the globe: no claim beyond the trivial one.
    if (!(std::fabs(lat1) <= 90.0) || !(std::fabs(lat2) <= 90.0) || !(dLon <= 360.0))
        return (dLat + dLon) * kMetersPerDegree * 1.001;
    if (dLon > 180.0) dLon = 360.0 - dLon;
    // The haversine's a is at most b = (y/2)^2 + cos^2(lowest) (x/2)^2, as sin^2 t <= t^2 and
    // each cosine is at most that of the latitude nearer the equator; the distance 2R asin(sqrt a)
    // is then at most 2R sqrt(b) / sqrt(1 - b), and 1 / sqrt(1 - b) at most 1 + b for b <= 1/2.
    const double lowest = std::min(std::fabs(lat1), std::fabs(lat2));
    const double cosCeiling = kCosineBounds.high[static_cast<int>(lowest * kStepsPerDegree)];
    const double y = dLat * kDegToRad;
    const double x = dLon * kDegToRad * cosCeiling;
    const double q = y * y + x * x;
    if (q == 0.0) return 0.0;
    const double b = q / 4;
    if (b > 0.5) return kEarthRadiusMeters * M_PI * (1 + kRelativeRoom);  // half the globe at most
    return std::sqrt(q) * kEarthRadiusMeters * (1 + b) * (1 + kRelativeRoom) + kAbsoluteRoomMeters;
}

double distanceLowerBoundMeters(double lat1, double lon1, double lat2, double lon2) {
    const double dLat = std::fabs(lat2 - lat1);
    double dLon = std::fabs(lon2 - lon1);
    if (!(dLat <= 180.0) || !(dLon <= 360.0)) return 0.0;  // far apart or not numbers: no claim
    if (dLon > 180.0) dLon = 360.0 - dLon;
    const double highest = std::max(std::fabs(lat1), std::fabs(lat2));
    const double cosFloor =
        highest >= 90.0 ? 0.0 : kCosineBounds.low[static_cast<int>(std::ceil(highest * kStepsPerDegree))];
    // The haversine's a is at least sin^2(dLat/2) + cos^2(highest) sin^2(dLon/2), the distance at
    // least 2R sqrt(a), and sin(x/2) at least (x/2)(1 - x^2/24) for x >= 0 (radians).
    const double y = dLat * kDegToRad;
    const double x = dLon * kDegToRad;
    const double north = y * (1.0 - y * y / 24.0);
    const double east = cosFloor * x * (1.0 - x * x / 24.0);
    const double bound = std::sqrt(north * north + east * east) * kEarthRadiusMeters * (1 - kRelativeRoom) -
                         kAbsoluteRoomMeters;
    return bound > 0.0 ? bound : 0.0;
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
