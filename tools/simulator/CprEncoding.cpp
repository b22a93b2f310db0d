#include "tools/simulator/CprEncoding.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLatitudeZones = 15;
constexpr int kFieldBits = 17;

double positiveMod(double x, double y) {
    return x - y * std::floor(x / y);
}

// span: 360 degrees for airborne reports, 90 for surface reports. A surface report is the
// low 17 bits of a 19-bit encoding over the airborne zones, which is the same as 17 bits over
// zones a quarter the size.
CprFields encode(double lat, double lon, bool odd, double span) {
    const int i = odd ? 1 : 0;
    const double scale = std::ldexp(1.0, kFieldBits);
    const double dLat = span / (4 * kLatitudeZones - i);
    const double yz = std::floor(scale * positiveMod(lat, dLat) / dLat + 0.5);
    // The longitude zone follows from the latitude the receiver will reconstruct.
    const double rLat = dLat * (yz / scale + std::floor(lat / dLat));
    const int zones = cprLongitudeZones(rLat) - i;
    const double dLon = zones > 0 ? span / zones : span;
    const double xz = std::floor(scale * positiveMod(lon, dLon) / dLon + 0.5);
    const std::uint32_t mask = (1u << kFieldBits) - 1;
    return CprFields{static_cast<std::uint32_t>(yz) & mask, static_cast<std::uint32_t>(xz) & mask};
}

}  // namespace

int cprLongitudeZones(double lat) {
    const double a = std::fabs(lat);
    if (a == 0) {
        return 4 * kLatitudeZones - 1;
    }
    if (a == 87) {
        return 2;
    }
    if (a > 87) {
        return 1;
    }
    const double c = std::cos(kPi / 180 * a);
    const double inner = 1 - (1 - std::cos(kPi / (2 * kLatitudeZones))) / (c * c);
    return static_cast<int>(std::floor(2 * kPi / std::acos(std::clamp(inner, -1.0, 1.0))));
}

CprFields encodeAirborneCpr(double lat, double lon, bool odd) {
    return encode(lat, lon, odd, 360);
}

CprFields encodeSurfaceCpr(double lat, double lon, bool odd) {
    return encode(lat, lon, odd, 90);
}

}  // namespace sim
