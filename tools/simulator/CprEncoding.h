#pragma once

#include <cstdint>

// Compact Position Reporting encoder for airborne and surface position squitters.
namespace sim {

struct CprFields {
    std::uint32_t lat = 0;  // 17-bit YZ
    std::uint32_t lon = 0;  // 17-bit XZ
};

// Number of longitude zones at a latitude (NZ = 15).
int cprLongitudeZones(double lat);

CprFields encodeAirborneCpr(double lat, double lon, bool odd);
CprFields encodeSurfaceCpr(double lat, double lon, bool odd);

}  // namespace sim
