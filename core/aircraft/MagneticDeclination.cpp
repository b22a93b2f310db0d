#include "core/aircraft/MagneticDeclination.h"

#include <cmath>

float declinationAt(float lat, float lon) {
    // NaN and far-off values would be undefined as integers: they are off the grid.
    if (!(std::fabs(lat) < 1000.0f) || !(std::fabs(lon) < 1000.0f)) return 0.0f;
    const int row = static_cast<int>(lat) + 90;
    const int column = static_cast<int>(lon) + 180;
    if (row < 0 || row >= kDeclinationRows || column < 0 || column >= kDeclinationColumns) return 0.0f;
    return static_cast<float>(magneticDeclinationGrid[row][column] * 0.1);
}
