#!/usr/bin/python3
"""Writes the magnetic declination grid used by the aircraft update.

The grid holds the declination of the World Magnetic Model 2015 (main field and
secular variation to degree 12) at 2016-10-01, on the WGS 84 ellipsoid surface,
for every whole degree of latitude (-90..90) and longitude (-180..180), in tenths
of a degree (truncated toward zero), east positive. The column for longitude -180 is kept at 0, as the
table's readers expect.

Run:  /usr/bin/python3 tools/declination/generate.py > core/aircraft/MagneticDeclinationGrid.cpp
Standard library only.
"""

import math
import sys

MODEL_EPOCH = 2015.0
# 2016-10-01 as a decimal year: day 275 of a 366-day year.
MODEL_DATE = 2016.0 + 274.0 / 366.0
MAX_DEGREE = 12

EARTH_REFERENCE_RADIUS_KM = 6371.2
WGS84_A_KM = 6378.137
WGS84_F = 1.0 / 298.257223563
WGS84_E2 = WGS84_F * (2.0 - WGS84_F)

# How close to a pole the poles themselves are evaluated: there the east
# component has a removable 0/0, taken as its limit along the column's meridian.
POLE_OFFSET_DEG = 1e-5

# World Magnetic Model 2015 Gauss coefficients (nT) and secular variation (nT/year):
# n, m, g, h, g-dot, h-dot.
COEFFICIENTS = """
1 0 -29438.5 0 10.7 0
1 1 -1501.1 4796.2 17.9 -26.8
2 0 -2445.3 0 -8.6 0
2 1 3012.5 -2845.6 -3.3 -27.1
2 2 1676.6 -642 2.4 -13.3
3 0 1351.1 0 3.1 0
3 1 -2352.3 -115.3 -6.2 8.4
3 2 1225.6 245 -0.4 -0.4
3 3 581.9 -538.3 -10.4 2.3
4 0 907.2 0 -0.4 0
4 1 813.7 283.4 0.8 -0.6
4 2 120.3 -188.6 -9.2 5.3
4 3 -335 180.9 4 3
4 4 70.3 -329.5 -4.2 -5.3
5 0 -232.6 0 -0.2 0
5 1 360.1 47.4 0.1 0.4
5 2 192.4 196.9 -1.4 1.6
5 3 -141 -119.4 0 -1.1
5 4 -157.4 16.1 1.3 3.3
5 5 4.3 100.1 3.8 0.1
6 0 69.5 0 -0.5 0
6 1 67.4 -20.7 -0.2 0
6 2 72.8 33.2 -0.6 -2.2
6 3 -129.8 58.8 2.4 -0.7
6 4 -29 -66.5 -1.1 0.1
6 5 13.2 7.3 0.3 1
6 6 -70.9 62.5 1.5 1.3
7 0 81.6 0 0.2 0
7 1 -76.1 -54.1 -0.2 0.7
7 2 -6.8 -19.4 -0.4 0.5
7 3 51.9 5.6 1.3 -0.2
7 4 15 24.4 0.2 -0.1
7 5 9.3 3.3 -0.4 -0.7
7 6 -2.8 -27.5 -0.9 0.1
7 7 6.7 -2.3 0.3 0.1
8 0 24 0 0 0
8 1 8.6 10.2 0.1 -0.3
8 2 -16.9 -18.1 -0.5 0.3
8 3 -3.2 13.2 0.5 0.3
8 4 -20.6 -14.6 -0.2 0.6
8 5 13.3 16.2 0.4 -0.1
8 6 11.7 5.7 0.2 -0.2
8 7 -16 -9.1 -0.4 0.3
8 8 -2 2.2 0.3 0
9 0 5.4 0 0 0
9 1 8.8 -21.6 -0.1 -0.2
9 2 3.1 10.8 -0.1 -0.1
9 3 -3.1 11.7 0.4 -0.2
9 4 0.6 -6.8 -0.5 0.1
9 5 -13.3 -6.9 -0.2 0.1
9 6 -0.1 7.8 0.1 0
9 7 8.7 1 0 -0.2
9 8 -9.1 -3.9 -0.2 0.4
9 9 -10.5 8.5 -0.1 0.3
10 0 -1.9 0 0 0
10 1 -6.5 3.3 0 0.1
10 2 0.2 -0.3 -0.1 -0.1
10 3 0.6 4.6 0.3 0
10 4 -0.6 4.4 -0.1 0
10 5 1.7 -7.9 -0.1 -0.2
10 6 -0.7 -0.6 -0.1 0.1
10 7 2.1 -4.1 0 -0.1
10 8 2.3 -2.8 -0.2 -0.2
10 9 -1.8 -1.1 -0.1 0.1
10 10 -3.6 -8.7 -0.2 -0.1
11 0 3.1 0 0 0
11 1 -1.5 -0.1 0 0
11 2 -2.3 2.1 -0.1 0.1
11 3 2.1 -0.7 0.1 0
11 4 -0.9 -1.1 0 0.1
11 5 0.6 0.7 0 0
11 6 -0.7 -0.2 0 0
11 7 0.2 -2.1 0 0.1
11 8 1.7 -1.5 0 0
11 9 -0.2 -2.5 0 -0.1
11 10 0.4 -2 -0.1 0
11 11 3.5 -2.3 -0.1 -0.1
12 0 -2 0 0.1 0
12 1 -0.3 -1 0 0
12 2 0.4 0.5 0 0
12 3 1.3 1.8 0.1 -0.1
12 4 -0.9 -2.2 -0.1 0
12 5 0.9 0.3 0 0
12 6 0.1 0.7 0.1 0
12 7 0.5 -0.1 0 0
12 8 -0.4 0.3 0 0
12 9 -0.4 0.2 0 0
12 10 0.2 -0.9 0 0
12 11 -0.9 -0.2 0 0
12 12 0 0.7 0 0
"""


def load_coefficients(t):
    g = [[0.0] * (MAX_DEGREE + 1) for _ in range(MAX_DEGREE + 1)]
    h = [[0.0] * (MAX_DEGREE + 1) for _ in range(MAX_DEGREE + 1)]
    for line in COEFFICIENTS.strip().splitlines():
        n, m, gnm, hnm, gdot, hdot = line.split()
        n, m = int(n), int(m)
        g[n][m] = float(gnm) + (t - MODEL_EPOCH) * float(gdot)
        h[n][m] = float(hnm) + (t - MODEL_EPOCH) * float(hdot)
    return g, h


def schmidt_legendre(theta):
    """Schmidt semi-normalised P(n, m)(cos theta) and their derivatives in theta."""
    size = MAX_DEGREE + 1
    p = [[0.0] * size for _ in range(size)]
    dp = [[0.0] * size for _ in range(size)]
    s, c = math.sin(theta), math.cos(theta)
    p[0][0] = 1.0
    for n in range(1, size):
        # Sectoral term from the previous one.
        k = 1.0 if n == 1 else math.sqrt((2.0 * n - 1.0) / (2.0 * n))
        p[n][n] = k * s * p[n - 1][n - 1]
        dp[n][n] = k * (c * p[n - 1][n - 1] + s * dp[n - 1][n - 1])
        for m in range(0, n):
            root = math.sqrt(n * n - m * m)
            previous = math.sqrt((n - 1) * (n - 1) - m * m) if n - 1 > m else 0.0
            p2 = p[n - 2][m] if n - 2 >= m else 0.0
            dp2 = dp[n - 2][m] if n - 2 >= m else 0.0
            p[n][m] = ((2 * n - 1) * c * p[n - 1][m] - previous * p2) / root
            dp[n][m] = ((2 * n - 1) * (c * dp[n - 1][m] - s * p[n - 1][m]) - previous * dp2) / root
    return p, dp


def declination(lat_deg, lon_deg, g, h):
    """Declination in degrees, east positive, on the ellipsoid at the given point."""
    phi = math.radians(lat_deg)
    lam = math.radians(lon_deg)
    # Geodetic to geocentric spherical coordinates (height 0).
    rc = WGS84_A_KM / math.sqrt(1.0 - WGS84_E2 * math.sin(phi) ** 2)
    p_xy = rc * math.cos(phi)
    z = rc * (1.0 - WGS84_E2) * math.sin(phi)
    r = math.hypot(p_xy, z)
    phi_c = math.asin(z / r)
    theta = math.pi / 2.0 - phi_c

    p, dp = schmidt_legendre(theta)
    north = east = down = 0.0
    for n in range(1, MAX_DEGREE + 1):
        ratio = (EARTH_REFERENCE_RADIUS_KM / r) ** (n + 2)
        for m in range(0, n + 1):
            cos_m, sin_m = math.cos(m * lam), math.sin(m * lam)
            cosine_part = g[n][m] * cos_m + h[n][m] * sin_m
            # d/d(latitude) = -d/d(colatitude)
            north += ratio * cosine_part * dp[n][m]
            east += ratio * m * (g[n][m] * sin_m - h[n][m] * cos_m) * p[n][m]
            down -= (n + 1) * ratio * cosine_part * p[n][m]
    east /= math.sin(theta)

    # Back from the geocentric to the geodetic frame: only north and down mix.
    psi = phi_c - phi
    x = north * math.cos(psi) - down * math.sin(psi)
    return math.degrees(math.atan2(east, x))


def tenths(value):
    # Tenths are truncated toward zero, not rounded.
    return int(value * 10.0)


def grid():
    g, h = load_coefficients(MODEL_DATE)
    rows = []
    for lat in range(-90, 91):
        at = lat
        if lat == 90:
            at = 90.0 - POLE_OFFSET_DEG
        elif lat == -90:
            at = -90.0 + POLE_OFFSET_DEG
        row = [0]
        for lon in range(-179, 181):
            value = tenths(declination(at, lon, g, h))
            row.append(max(-1799, min(1800, value)))
        rows.append(row)
    return rows


def main():
    out = sys.stdout
    out.write("// Generated by tools/declination/generate.py: do not edit by hand.\n")
    out.write("// World Magnetic Model 2015 declination at 2016-10-01, tenths of a degree, east positive.\n")
    out.write('#include "core/aircraft/MagneticDeclination.h"\n\n')
    out.write("// clang-format off\n")
    out.write("const int32_t magneticDeclinationGrid[kDeclinationRows][kDeclinationColumns] = {\n")
    for row in grid():
        out.write("{" + ",".join(str(v) for v in row) + "},\n")
    out.write("};\n")
    out.write("// clang-format on\n")


if __name__ == "__main__":
    main()
