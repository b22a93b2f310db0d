#pragma once

// Small-distance navigation on a spherical earth, enough to move simulated aircraft.
namespace sim {

constexpr double kEarthRadiusKm = 6371.0;
constexpr double kKmPerNauticalMile = 1.852;

struct GeoPoint {
    double lat = 0;
    double lon = 0;
};

double distanceKm(GeoPoint a, GeoPoint b);
double bearingDegrees(GeoPoint from, GeoPoint to);  // 0 to 360, clockwise from north
GeoPoint destination(GeoPoint from, double bearingDeg, double distanceKm);
double normalizeDegrees(double degrees);           // into [0, 360)
double headingDifference(double from, double to);  // signed turn from `from` to `to`, -180 to 180

}  // namespace sim
