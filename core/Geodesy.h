#pragma once

// Great-circle helpers on a spherical Earth; all angles in degrees.

// Initial bearing from point 1 to point 2, in [0, 360).
double bearingDeg(double lat1, double lon1, double lat2, double lon2);

// Distance in metres (haversine, Earth radius 6372795 m).
double distanceMeters(double lat1, double lon1, double lat2, double lon2);
