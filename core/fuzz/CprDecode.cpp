// Arbitrary report sequences must never yield a position outside the globe or crash the cache.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/decode/Cpr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kReportBytes = 7;
    CprCache cache;
    uint32_t time = 1000;
    for (size_t i = 0; i + kReportBytes <= size; i += kReportBytes) {
        const uint8_t* r = data + i;
        // Only four addresses are used, so reports land on the same cache entries and odd and even
        // frames pair up.
        const uint32_t icao = r[0] & 3;
        const bool odd = r[1] & 1;
        const bool surface = r[1] & 2;
        const bool refValid = r[1] & 4;
        // Time grows by 0 to 3 seconds per report.
        time += (r[1] >> 3) & 3;
        const int32_t lat17 = ((r[2] << 9) | (r[3] << 1) | (r[4] >> 7)) & 0x1FFFF;
        const int32_t lon17 = ((r[4] << 10) | (r[5] << 2) | (r[6] >> 6)) & 0x1FFFF;
        // Reference latitude runs from -88 to 88.4 in 2.8-degree steps.
        const double refLat = (r[6] & 0x3F) * 2.8 - 88.0;
        // Reference longitude runs from -179 to 178 in 1.4-degree steps.
        const double refLon = r[0] * 1.4 - 179.0;
        double lat = 0;
        double lon = 0;
        if (cache.decodePosition(icao, odd, lat17, lon17, time, refLat, refLon, refValid, surface, lat,
                                 lon)) {
            // Written as negated comparisons so that a NaN coordinate also traps.
            if (!(std::fabs(lat) <= 90.0) || !(lon >= -180.0 && lon < 180.0)) {
                std::fprintf(stderr, "position %.9f %.9f surface %d\n", lat, lon, surface);
                __builtin_trap();
            }
        }
    }
    return 0;
}
