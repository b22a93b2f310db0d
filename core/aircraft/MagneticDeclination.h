#pragma once

#include <cstdint>

constexpr int kDeclinationRows = 181;     // latitude -90..90, row r is latitude r - 90
constexpr int kDeclinationColumns = 361;  // longitude -180..180, column c is longitude c - 180

// Magnetic declination in tenths of a degree, east positive, at every whole degree.
// The column of longitude -180 holds 0; the one of +180 holds real values.
extern const int32_t magneticDeclinationGrid[kDeclinationRows][kDeclinationColumns];

// Declination in degrees at the whole degree toward zero of the position; 0 off the grid.
float declinationAt(float lat, float lon);
