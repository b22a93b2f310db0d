#pragma once

// Test helpers: readers that turn frames back into values, only to check what the encoder
// wrote, and scratch file names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "tools/simulator/CprEncoding.h"
#include "tools/simulator/Geodesy.h"
#include "tools/simulator/ModeSEncoding.h"

namespace simtest {

// A scratch file name of this process, so parallel runs of the suite never share files.
inline std::string scratchPath(const std::string& name) {
    return testing::TempDir() + "skyloom-sim-" + std::to_string(getpid()) + "-" + name;
}

inline sim::ModeSFrame fromHex(const std::string& hex) {
    sim::ModeSFrame frame;
    frame.length = hex.size() / 2;
    for (std::size_t i = 0; i < frame.length; ++i) {
        frame.bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
    return frame;
}

// Locally unambiguous reading of one CPR report near a reference position (span 360 for
// airborne, 90 for surface reports).
inline sim::GeoPoint cprNear(const sim::ModeSFrame& frame, double span, sim::GeoPoint ref) {
    const std::uint8_t* f = frame.bytes.data();
    const int i = static_cast<int>(sim::getBits(f, 54, 1));
    const double yz = sim::getBits(f, 55, 17) / 131072.0;
    const double xz = sim::getBits(f, 72, 17) / 131072.0;
    const double dLat = span / (60 - i);
    const double latZone = std::floor(ref.lat / dLat) +
                           std::floor(0.5 + (ref.lat - dLat * std::floor(ref.lat / dLat)) / dLat - yz);
    const double lat = dLat * (latZone + yz);
    const int zones = sim::cprLongitudeZones(lat) - i;
    const double dLon = zones > 0 ? span / zones : span;
    const double lonZone = std::floor(ref.lon / dLon) +
                           std::floor(0.5 + (ref.lon - dLon * std::floor(ref.lon / dLon)) / dLon - xz);
    return {lat, dLon * (lonZone + xz)};
}

// Altitude of a 12-bit airborne or 13-bit reply altitude code with the Q bit set.
inline int altitudeFromCode12(std::uint32_t code) {
    const std::uint32_t n = ((code >> 5) << 4) | (code & 0x0F);
    return static_cast<int>(n) * 25 - 1000;
}

}  // namespace simtest
