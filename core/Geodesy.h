#pragma once

// Great-circle helpers on a spherical Earth; all angles in degrees.

// Initial bearing from point 1 to point 2, in [0, 360).
double bearingDeg(double lat1, double lon1, double lat2, double lon2);

// The sine and cosine of a latitude, kept by a caller that asks for bearings from or to the
// same point again: the bearing from them is the one above, to the last bit.
struct LatitudeTrig {
    double sin = 0;
    double cos = 1;
};
LatitudeTrig latitudeTrig(double lat);
double bearingDeg(const LatitudeTrig& from, double lon1, const LatitudeTrig& to, double lon2);

// Distance in metres (haversine, Earth radius 6372795 m).
double distanceMeters(double lat1, double lon1, double lat2, double lon2);

// Distances are shown in kilometres with the "metric" option and in nautical miles without:
// the factor that turns metres into the unit shown.
constexpr double kMetersToKm = 0.001;
constexpr double kMetersToNm = 0.0005399568;
constexpr double metersToShownUnit(bool metric) {
    return metric ? kMetersToKm : kMetersToNm;
}

// A cheap bound that distanceMeters never exceeds: the way along the meridian and then along
// the parallel nearer the pole is no shorter than the great circle; with room for rounding.
// Lets a caller that only compares a distance with a limit skip the trigonometry when the
// bound is within it.
double distanceUpperBoundMeters(double lat1, double lon1, double lat2, double lon2);

// A cheap bound that distanceMeters never falls below: the haversine with the cosines taken at
// the latitude farther from the equator and each sine replaced by the start of its series,
// with room for rounding.
double distanceLowerBoundMeters(double lat1, double lon1, double lat2, double lon2);
