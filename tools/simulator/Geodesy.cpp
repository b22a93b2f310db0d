/*
 * Great-circle helpers for a spherical earth: distance by the haversine formula, the initial
 * bearing from one point to another, and the point reached after a given distance along a bearing.
 * Each works in radians internally and returns degrees. Angles are wrapped by normalizeDegrees, so
 * bearings stay in [0, 360). headingDifference uses the same wrapping to give the shorter signed
 * turn, in (-180, 180].
 */
#include "tools/simulator/Geodesy.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180;

}  // namespace

double distanceKm(GeoPoint a, GeoPoint b) {
    const double dLat = (b.lat - a.lat) * kRad;
    const double dLon = (b.lon - a.lon) * kRad;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(a.lat * kRad) *
                                                                   std::cos(b.lat * kRad) *
                                                                   std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can push sqrt(h) a hair above 1 for nearly antipodal points; the min keeps the asin
    // argument inside its domain.
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h)));
}

double bearingDegrees(GeoPoint from, GeoPoint to) {
    const double dLon = (to.lon - from.lon) * kRad;
    const double y = std::sin(dLon) * std::cos(to.lat * kRad);
    const double x = std::cos(from.lat * kRad) * std::sin(to.lat * kRad) -
                     std::sin(from.lat * kRad) * std::cos(to.lat * kRad) * std::cos(dLon);
    return normalizeDegrees(std::atan2(y, x) / kRad);
}

GeoPoint destination(GeoPoint from, double bearingDeg, double km) {
    const double d = km / kEarthRadiusKm;
    const double b = bearingDeg * kRad;
    const double lat1 = from.lat * kRad;
    const double lat2 = std::asin(std::sin(lat1) * std::cos(d) + std::cos(lat1) * std::sin(d) * std::cos(b));
    const double lon2 = from.lon * kRad + std::atan2(std::sin(b) * std::sin(d) * std::cos(lat1),
                                                     std::cos(d) - std::sin(lat1) * std::sin(lat2));
    GeoPoint to{lat2 / kRad, lon2 / kRad};
    // Shifting by 180 before wrapping and back afterwards puts longitude in [-180, 180): 190
    // becomes normalizeDegrees(370) - 180 = 10 - 180 = -170.
    to.lon = normalizeDegrees(to.lon + 180) - 180;
    return to;
}

double normalizeDegrees(double degrees) {
    const double d = std::fmod(degrees, 360.0);
    const double wrapped = d < 0 ? d + 360 : d;
    return wrapped >= 360 ? 0 : wrapped;  // a tiny negative remainder rounds up to 360
}

double headingDifference(double from, double to) {
    const double d = normalizeDegrees(to - from);
    // This takes the shorter way round: from 350 to 10 gives normalizeDegrees(-340) = 20, a right
    // turn of 20, and an exact reversal gives +180.
    return d > 180 ? d - 360 : d;
}

}  // namespace sim
