/*
 * Tests decoding of compact position reports: global decoding of an even and odd pair, local
 * decoding against a known position, the latitude zone count cprNL, and CprCache, which turns each
 * aircraft's reports into tracked positions. Reports come either from published hex frames or from
 * encode, a test encoder that follows the transponder formulas. This lets any place be
 * round-tripped and checked to within metres using distanceMeters. The cache tests feed timed
 * reports to decodePosition and check the state per aircraft: NO_POSITION, then FIRST_GLOBAL while
 * the first global position is held back, then TRACKED. They also cover speed plausibility, the
 * ten-second pairing limit, the 120 s restart and idle purging.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Geodesy.h"
#include "core/decode/Cpr.h"
#include "core/model/ModesMessage.h"

namespace {

// 2 to the 17th power: the number of steps that a 17-bit field divides one zone into.
constexpr double kUnits = 131072.0;

// Number of longitude zones by the closed formula, independent of the decoder's table.
int closedFormNL(double lat) {
    const double a = std::fabs(lat);
    // Every latitude at or above 87 degrees, in either hemisphere, has a single zone.
    if (a >= 87.0) return 1;
    // At the equator the formula reduces to 2π / (π/30) = 60, which floor can take to 60 or 59
    // depending on rounding, so 59 is returned directly.
    if (a == 0.0) return 59;
    const double c = std::cos(a * M_PI / 180.0);
    return static_cast<int>(std::floor(2 * M_PI / std::acos(1 - (1 - std::cos(M_PI / 30)) / (c * c))));
}

// Remainder that stays in [0, b) for negative a as well. For example, positiveFmod(-1, 6) = -1 - 6
// × (-1) = 5.
double positiveFmod(double a, double b) {
    return a - b * std::floor(a / b);
}

// The three fields of a position report: the odd format flag and the 17-bit latitude and longitude
// counts.
struct Report {
    bool odd;
    int32_t lat17;
    int32_t lon17;
};

// Compact position report of a position, as a transponder would encode it.
Report encode(double lat, double lon, bool odd, bool surface) {
    // Surface zones are sized over 90 degrees instead of 360, so they are a quarter as large and
    // the grid repeats every 90 degrees.
    const double range = surface ? 90.0 : 360.0;
    const double dLat = range / (odd ? 59.0 : 60.0);
    // Rounded position within the latitude zone. For an even airborne report dLat = 6; at 52.5
    // degrees the remainder is 4.5, giving yz = 0.75 × 131072 = 98304.
    const double yz = std::floor(kUnits * positiveFmod(lat, dLat) / dLat + 0.5);
    // The latitude that yz stands for. It feeds the zone count, so the encoder uses the same value
    // a decoder will recover: 6 × (0.75 + 8) = 52.5 in the example above.
    const double rlat = dLat * (yz / kUnits + std::floor(lat / dLat));
    // Odd reports use one longitude zone fewer than even ones, but never fewer than one zone.
    const double dLon = range / std::max(closedFormNL(rlat) - (odd ? 1 : 0), 1);
    const double xz = std::floor(kUnits * positiveFmod(lon, dLon) / dLon + 0.5);
    // The mask wraps a yz or xz that rounds up to 131072 back to 0, keeping each field to 17 bits.
    return {odd, static_cast<int32_t>(yz) & 0x1FFFF, static_cast<int32_t>(xz) & 0x1FFFF};
}

// The report fields of a published airborne or surface position squitter.
Report fromFrame(const std::string& text) {
    uint8_t b[14];
    // Fills the 14 bytes of a 28-digit extended squitter.
    ModesMessage::hexToBytes(text.c_str(), b, 14);
    // Bit 2 of byte 6 is the format flag. Latitude takes the 2 low bits of byte 6, all of byte 7
    // and the top 7 bits of byte 8. Longitude takes the low bit of byte 8 and all of bytes 9 and
    // 10. Each field is 17 bits.
    return {((b[6] >> 2) & 1) != 0, ((b[6] & 3) << 15) + (b[7] << 7) + (b[8] >> 1),
            ((b[8] & 1) << 16) + (b[9] << 8) + b[10]};
}

double meters(double lat1, double lon1, double lat2, double lon2) {
    return distanceMeters(lat1, lon1, lat2, lon2);
}

// Decodes r as the newer report of a pair; its partner must already have been stored in s.
bool global(CprState& s, const Report& r, uint32_t time, bool surface, double refLat, double refLon,
            bool refValid, double& lat, double& lon) {
    return s.decodeGlobal(r.odd, r.lat17, r.lon17, time, surface, refLat, refLon, refValid, lat, lon);
}

TEST(CprTest, PublishedAirbornePairDecodesGlobally) {
    const Report even = fromFrame("8D40621D58C382D690C8AC2863A7");
    const Report odd = fromFrame("8D40621D58C386435CC412692AD6");
    ASSERT_FALSE(even.odd);
    ASSERT_TRUE(odd.odd);

    CprState s;
    double lat = 0;
    double lon = 0;
    // The odd report is stored at 100 and the even one decoded at 101. The result is the newer
    // report's position, which is why the reversed pair below expects slightly different values.
    s.store(true, odd.lat17, odd.lon17, 100, false);
    ASSERT_TRUE(global(s, even, 101, false, 0, 0, false, lat, lon));  // even is the newer report
    EXPECT_NEAR(lat, 52.2572, 1e-4);
    EXPECT_NEAR(lon, 3.91937, 1e-4);

    CprState t;
    t.store(false, even.lat17, even.lon17, 100, false);
    ASSERT_TRUE(global(t, odd, 101, false, 0, 0, false, lat, lon));  // odd is the newer report
    EXPECT_NEAR(lat, 52.26578, 1e-4);
    EXPECT_NEAR(lon, 3.93891, 1e-4);
}

TEST(CprTest, PublishedAirborneReportDecodesLocally) {
    const Report even = fromFrame("8D40621D58C382D690C8AC2863A7");
    CprState s;
    // Local decoding uses this own position as its reference; positionTime is set nonzero
    // alongside it.
    s.lat = 52.258;
    s.lon = 3.918;
    s.positionTime = 1;
    double lat = 0;
    double lon = 0;
    ASSERT_TRUE(s.decodeLocal(even.odd, even.lat17, even.lon17, false, lat, lon));
    EXPECT_NEAR(lat, 52.2572, 1e-4);
    EXPECT_NEAR(lon, 3.91937, 1e-4);
}

TEST(CprTest, PublishedSurfacePairDecodesNearTheReceiver) {
    const Report first = fromFrame("8C4841753AAB238733C8CD4020B1");
    const Report second = fromFrame("8C4841753A8A35323FAEBDAC702D");
    ASSERT_NE(first.odd, second.odd);
    CprState s;
    s.store(first.odd, first.lat17, first.lon17, 100, true);
    double lat = 0;
    double lon = 0;
    // A surface pair has several candidate positions 90 degrees apart, and the receiver reference
    // chooses the right one.
    ASSERT_TRUE(global(s, second, 100, true, 51.990, 4.375, true, lat, lon));
    EXPECT_NEAR(lat, 52.3206, 1e-3);
    EXPECT_NEAR(lon, 4.7347, 1e-3);
}

TEST(CprTest, ZoneCountAtBoundaries) {
    struct Case {
        double lat;
        int32_t nl;
    };
    // Transition latitudes with values just either side; for example 10.47047129 keeps 59 zones
    // and 10.4704713 drops to 58. Both signs give the same count.
    const Case cases[] = {
        {0.0, 59},         {10.47047129, 59}, {10.4704713, 58}, {-10.4704713, 58}, {14.82817437, 57},
        {14.82817436, 58}, {45.0, 42},        {-45.0, 42},      {52.2572, 36},     {85.75541620, 4},
        {85.75541621, 3},  {86.53536997, 3},  {86.53536998, 2}, {86.99, 2},        {-86.99, 2},
        {87.0, 1},         {-87.0, 1},        {89.9, 1},        {90.0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(cprNL(c.lat), c.nl) << c.lat;
}

TEST(CprTest, ZoneCountIsExactAtAndBesideEveryTransitionAndBucketEdge) {
    // The published transition latitudes: the zone count is 59 less the number at or below |lat|.
    const double published[] = {
        10.47047130, 14.82817437, 18.18626357, 21.02939493, 23.54504487, 25.82924707, 27.93898710,
        29.91135686, 31.77209708, 33.53993436, 35.22899598, 36.85025108, 38.41241892, 39.92256684,
        41.38651832, 42.80914012, 44.19454951, 45.54626723, 46.86733252, 48.16039128, 49.42776439,
        50.67150166, 51.89342469, 53.09516153, 54.27817472, 55.44378444, 56.59318756, 57.72747354,
        58.84763776, 59.95459277, 61.04917774, 62.13216659, 63.20427479, 64.26616523, 65.31845310,
        66.36171008, 67.39646774, 68.42322022, 69.44242631, 70.45451075, 71.45986473, 72.45884545,
        73.45177442, 74.43893416, 75.42056257, 76.39684391, 77.36789461, 78.33374083, 79.29428225,
        80.24923213, 81.19801349, 82.13956981, 83.07199445, 83.99173563, 84.89166191, 85.75541621,
        86.53536998, 87.0,
    };
    // Latitudes at or beyond every transition, such as 90, 91 and 180, count all 58 transitions
    // and expect 1 zone; negative zero counts none and expects 59.
    std::vector<double> lats{0.0, 90.0, 91.0, 180.0, -0.0};
    for (double t : published) {
        // Each transition, the nearest doubles below and above it, and their negatives.
        for (double d : {t, std::nextafter(t, 0.0), std::nextafter(t, 90.0)}) {
            lats.push_back(d);
            lats.push_back(-d);
        }
    }
    // The edges of every half degree and of every tenth of one.
    for (int tenth = 0; tenth <= 900; ++tenth) {
        const double edge = tenth * 0.1;
        // Each tenth of a degree from 0 to 90, with the doubles on either side of it.
        for (double d : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 90.0)}) lats.push_back(d);
    }
    for (int half = 0; half <= 180; ++half) lats.push_back(half * 0.5);
    for (double lat : lats) {
        // Starts at 59 and drops one for each transition at or below |lat|. For 45.0 that is 17
        // transitions, up to 44.19454951, which leaves 42 as in the table above.
        int32_t expected = 59;
        for (double t : published)
            if (std::fabs(lat) >= t) --expected;
        EXPECT_EQ(cprNL(lat), expected) << lat;
    }
    // NaN fails every comparison, yet a single zone is expected.
    EXPECT_EQ(cprNL(NAN), 1);
}

TEST(CprTest, ZoneCountFollowsTheClosedFormula) {
    for (int i = -8999; i <= 8999; ++i) {
        // Covers -89.989 to 89.991 in steps of 0.01 degrees.
        const double lat = i * 0.01 + 0.001;  // stays clear of the eight-decimal transition values
        EXPECT_EQ(cprNL(lat), closedFormNL(lat)) << lat;
    }
}

struct Place {
    const char* name;
    double lat;
    double lon;
};

// Airports and grid points in every quadrant, near the equator, the date line, the prime
// meridian and the 90-degree lines at which the surface grid repeats.
const Place kPlaces[] = {
    {"London", 51.4700, -0.4543},       {"Sydney", -33.9461, 151.1772},     {"New York", 40.6413, -73.7781},
    {"Sao Paulo", -23.4356, -46.4731},  {"Tokyo", 35.5494, 139.7798},       {"Singapore", 1.3644, 103.9915},
    {"Reykjavik", 63.9850, -22.6056},   {"Queenstown", -45.0211, 168.7392}, {"Honolulu", 21.3187, -157.9225},
    {"Nadi", -17.7553, 177.4431},       {"Apia", -13.8300, -171.9986},      {"Quito", -0.1292, -78.3575},
    {"Accra", 5.6052, -0.1668},         {"Greenwich", 51.4779, 0.0015},     {"Ushuaia", -54.8433, -68.2958},
    {"Longyearbyen", 78.2461, 15.4656}, {"Mc Murdo", -77.8500, 166.6667},   {"Anchorage", 61.1743, -149.9982},
    {"Cape Town", -33.9715, 18.6021},   {"Mumbai", 19.0896, 72.8656},       {"Near 90E", 10.0, 89.99},
    {"Near 90W", -10.0, -90.01},        {"Near 180", 0.5, 179.999},         {"Near -180", -0.5, -179.999},
    {"Equator", -0.001, 0.001},         {"Lat 45", 45.001, 45.0},           {"Lat -45", -44.999, -135.0},
};

TEST(CprTest, SurfacePairsDecodeInEveryQuadrant) {
    for (const Place& p : kPlaces) {
        const Report even = encode(p.lat, p.lon, false, true);
        const Report odd = encode(p.lat, p.lon, true, true);
        // Receiver some tens of kilometres away, on either side.
        for (double offset : {-0.4, 0.0, 0.35}) {
            // The clamp keeps the reference off the poles; the longitude moves the opposite way to
            // the latitude.
            const double refLat = std::clamp(p.lat + offset, -89.9, 89.9);
            const double refLon = p.lon - offset;
            for (bool oddLast : {false, true}) {
                CprState s;
                // The earlier report is stored at 200 and the other one is decoded at 203, three
                // seconds later.
                const Report& earlier = oddLast ? even : odd;
                s.store(earlier.odd, earlier.lat17, earlier.lon17, 200, true);
                double lat = 0;
                double lon = 0;
                ASSERT_TRUE(global(s, oddLast ? odd : even, 203, true, refLat, refLon, true, lat, lon))
                    << p.name << " offset " << offset;
                // An airborne latitude step is 6/131072 of a degree, about 5 m, and a surface step
                // is a quarter of that, hence the limits of 3 m here and 10 m for airborne
                // reports.
                EXPECT_LT(meters(lat, lon, p.lat, p.lon), 3.0)
                    << p.name << " offset " << offset << " decoded " << lat << "," << lon;
                EXPECT_GE(lon, -180.0);
                EXPECT_LT(lon, 180.0);
            }
        }
    }
}

TEST(CprTest, AirbornePairsDecodeInEveryQuadrant) {
    for (const Place& p : kPlaces) {
        const Report even = encode(p.lat, p.lon, false, false);
        const Report odd = encode(p.lat, p.lon, true, false);
        for (bool oddLast : {false, true}) {
            CprState s;
            const Report& earlier = oddLast ? even : odd;
            s.store(earlier.odd, earlier.lat17, earlier.lon17, 200, false);
            double lat = 0;
            double lon = 0;
            // Airborne pairs decode without any receiver reference.
            ASSERT_TRUE(global(s, oddLast ? odd : even, 201, false, 0, 0, false, lat, lon)) << p.name;
            EXPECT_LT(meters(lat, lon, p.lat, p.lon), 10.0) << p.name << " decoded " << lat << "," << lon;
            EXPECT_GE(lon, -180.0);
            EXPECT_LT(lon, 180.0);
        }
    }
}

TEST(CprTest, LocalDecodeInEveryQuadrant) {
    for (const Place& p : kPlaces) {
        for (bool surface : {false, true}) {
            for (bool odd : {false, true}) {
                CprState s;
                // Reference a few kilometres off, well inside half a zone.
                s.lat = std::clamp(p.lat + 0.02, -89.9, 89.9);
                s.lon = p.lon - 0.03;
                s.positionTime = 1;
                const Report r = encode(p.lat, p.lon, odd, surface);
                double lat = 0;
                double lon = 0;
                ASSERT_TRUE(s.decodeLocal(r.odd, r.lat17, r.lon17, surface, lat, lon));
                EXPECT_LT(meters(lat, lon, p.lat, p.lon), surface ? 3.0 : 10.0)
                    << p.name << (surface ? " surface" : " airborne") << (odd ? " odd" : " even")
                    << " decoded " << lat << "," << lon;
                EXPECT_GE(lon, -180.0);
                EXPECT_LT(lon, 180.0);
            }
        }
    }
}

TEST(CprTest, LocalDecodePastThePoleIsImplausible) {
    CprState s;
    s.state = CprState::TRACKED;
    s.lat = 89.99;
    s.lon = 0;
    s.positionTime = 1000;
    double lat = 0;
    double lon = 0;
    // 89.99 lies 5.99 degrees into its 6-degree zone. A fraction of 22/131072 is therefore nearest
    // in the next zone, which starts at 90.
    ASSERT_TRUE(s.decodeLocal(false, 22, 0, false, lat, lon));
    EXPECT_GT(lat, 90.0);  // the next latitude zone begins beyond the pole
    // Five seconds later the position past the pole is refused, while 89.999 at the same time is
    // accepted.
    EXPECT_FALSE(s.isPlausible(1005, false, lat, lon));
    EXPECT_TRUE(s.isPlausible(1005, false, 89.999, 0.0));
}

TEST(CprTest, LocalDecodeOnTheDateLineWrapsExactly) {
    CprState s;
    // The longitude sits about 0.0011 degrees short of 180, where a surface odd zone edge falls.
    s.lat = 47.288123955160884;
    s.lon = 179.99885559082028;
    s.positionTime = 1012;
    double lat = 0;
    double lon = 0;
    // The zone edge sits exactly on 180 degrees; rounding must not leave it just below -180.
    ASSERT_TRUE(s.decodeLocal(true, 0, 0, true, lat, lon));
    EXPECT_GE(lon, -180.0);
    EXPECT_LT(lon, 180.0);
    EXPECT_LT(meters(lat, lon, s.lat, s.lon), 200.0);
}

TEST(CprTest, GlobalDecodeRefusals) {
    const Report even = encode(52.0, 4.0, false, false);
    const Report odd = encode(52.0, 4.0, true, false);
    double lat = 0;
    double lon = 0;

    CprState alone;
    // No partner has been stored, so the pair cannot form.
    EXPECT_FALSE(global(alone, even, 100, false, 0, 0, false, lat, lon));  // no partner

    CprState late;
    late.store(true, odd.lat17, odd.lon17, 100, false);
    EXPECT_FALSE(global(late, even, 111, false, 0, 0, false, lat, lon));  // 11 s apart

    CprState inTime;
    inTime.store(true, odd.lat17, odd.lon17, 100, false);
    // Ten seconds still pair while eleven do not, so the limit includes 10 s.
    EXPECT_TRUE(global(inTime, even, 110, false, 0, 0, false, lat, lon));  // 10 s apart

    CprState mixed;
    const Report surfaceOdd = encode(52.0, 4.0, true, true);
    mixed.store(true, surfaceOdd.lat17, surfaceOdd.lon17, 100, true);
    // The stored partner is a surface report and the new one is airborne.
    EXPECT_FALSE(global(mixed, even, 101, false, 0, 0, false, lat, lon));  // surface and airborne

    CprState noReference;
    const Report surfaceEven = encode(52.0, 4.0, false, true);
    noReference.store(true, surfaceOdd.lat17, surfaceOdd.lon17, 100, true);
    // A surface pair needs a reference, and this state has neither its own position nor a receiver
    // position.
    EXPECT_FALSE(global(noReference, surfaceEven, 101, true, 0, 0, false, lat, lon));

    // A pair whose zone index lands at 96 degrees of latitude.
    CprState beyondPole;
    // Even latitude 0 with odd latitude 96119 gives a zone index of -44, which wraps to even zone
    // 16: 16 × 6 = 96 degrees.
    beyondPole.store(true, 96119, 1000, 100, false);
    EXPECT_FALSE(global(beyondPole, Report{false, 0, 1000}, 101, false, 0, 0, false, lat, lon));

    // Pair on two sides of a zone-count boundary.
    CprState straddle;
    // The two reports sit either side of the 10.4704713 transition, so their zone counts differ
    // and the pair is refused.
    const Report south = encode(10.4704, 20.0, true, false);
    const Report north = encode(10.4706, 20.0, false, false);
    ASSERT_NE(closedFormNL(10.4704), closedFormNL(10.4706));
    straddle.store(true, south.lat17, south.lon17, 100, false);
    EXPECT_FALSE(global(straddle, north, 101, false, 0, 0, false, lat, lon));
}

TEST(CprTest, SurfaceDecodeUsesOwnPositionBeforeTheReceiver) {
    const Report even = encode(-33.9461, 151.1772, false, true);
    const Report odd = encode(-33.9461, 151.1772, true, true);
    CprState s;
    s.lat = -33.95;
    s.lon = 151.18;
    // The aircraft's own position is 50 s older than the pair.
    s.positionTime = 50;
    s.store(true, odd.lat17, odd.lon17, 100, true);
    double lat = 0;
    double lon = 0;
    // A reference on the wrong side of the world is ignored while the aircraft has a position.
    ASSERT_TRUE(global(s, even, 101, true, 40.0, -30.0, true, lat, lon));
    EXPECT_LT(meters(lat, lon, -33.9461, 151.1772), 3.0);
}

// Aircraft flying east at about 250 m/s from (lat, lon); reports once a second, even and odd in turn.
struct Flight {
    uint32_t icao;
    double lat;
    double lon;
    double degreesPerSecond;
    bool surface = false;

    // Longitude t seconds after the start. 0.0036 degrees per second at 52 N is about 250 m/s.
    double lonAt(uint32_t t) const { return lon + degreesPerSecond * t; }
    bool report(CprCache& cache, uint32_t t, double& outLat, double& outLon, bool refValid = false,
                double refLat = 0, double refLon = 0) const {
        // Odd seconds send odd reports, and the cache sees the time as 1000 + t.
        const bool odd = t % 2 == 1;
        const Report r = encode(lat, lonAt(t), odd, surface);
        // Returns true only when the cache reports a position.
        return cache.decodePosition(icao, odd, r.lat17, r.lon17, 1000 + t, refLat, refLon, refValid, surface,
                                    outLat, outLon);
    }
};

TEST(CprTest, FirstGlobalPositionWithheldThenLocalReported) {
    CprCache cache;
    const Flight f{0x4840D6, 52.0, 4.0, 0.0036};
    double lat = 0;
    double lon = 0;
    EXPECT_FALSE(f.report(cache, 0, lat, lon));  // first report: nothing to pair
    EXPECT_FALSE(f.report(cache, 1, lat, lon));  // first pair: global position held back
    ASSERT_NE(cache.find(0x4840D6), nullptr);
    EXPECT_EQ(cache.find(0x4840D6)->state, CprState::FIRST_GLOBAL);

    ASSERT_TRUE(f.report(cache, 2, lat, lon));
    EXPECT_LT(meters(lat, lon, 52.0, f.lonAt(2)), 10.0);
    EXPECT_EQ(cache.find(0x4840D6)->state, CprState::TRACKED);
    // Once tracked, every later report decodes to within 10 m of the true track.
    for (uint32_t t = 3; t < 40; ++t) {
        ASSERT_TRUE(f.report(cache, t, lat, lon)) << t;
        EXPECT_LT(meters(lat, lon, 52.0, f.lonAt(t)), 10.0) << t;
    }
}

TEST(CprTest, SurfaceTrackStartsFromTheReceiverReference) {
    CprCache cache;
    Flight f{0x3C6586, -33.94, 151.17, 0.00005};
    f.surface = true;
    double lat = 0;
    double lon = 0;
    // The receiver reference is a few kilometres away, so the first surface pair can decode.
    EXPECT_FALSE(f.report(cache, 0, lat, lon, true, -33.9, 151.2));
    EXPECT_FALSE(f.report(cache, 1, lat, lon, true, -33.9, 151.2));
    ASSERT_TRUE(f.report(cache, 2, lat, lon, true, -33.9, 151.2));
    EXPECT_LT(meters(lat, lon, -33.94, f.lonAt(2)), 3.0);

    // Without a reference the surface pair never decodes.
    CprCache blind;
    const Flight g{0x3C6587, -33.94, 151.17, 0.00005, true};
    for (uint32_t t = 0; t < 5; ++t) EXPECT_FALSE(g.report(blind, t, lat, lon));
    // The aircraft never leaves NO_POSITION.
    EXPECT_EQ(blind.find(0x3C6587)->state, CprState::NO_POSITION);
}

TEST(CprTest, PairElevenSecondsApartNeverDecodes) {
    const Report even = encode(40.0, -74.0, false, false);
    const Report odd = encode(40.0, -74.0, true, false);
    double lat = 0;
    double lon = 0;
    for (uint32_t gap : {11u, 10u}) {
        CprCache cache;
        EXPECT_FALSE(
            cache.decodePosition(1, false, even.lat17, even.lon17, 500, 0, 0, false, false, lat, lon));
        // Another aircraft keeps the first one's state from being purged as idle.
        for (uint32_t t = 501; t < 500 + gap; t += 5) {
            // Only even reports are sent here, so aircraft 1 never forms a pair.
            cache.decodePosition(2, false, even.lat17, even.lon17, t, 0, 0, false, false, lat, lon);
            cache.decodePosition(1, false, even.lat17, even.lon17, t, 0, 0, false, false, lat, lon);
        }
        // A new cache receives the pair itself. A 10 s gap reaches FIRST_GLOBAL, while an 11 s gap
        // stays at NO_POSITION.
        CprCache fresh;
        EXPECT_FALSE(
            fresh.decodePosition(1, false, even.lat17, even.lon17, 500, 0, 0, false, false, lat, lon));
        EXPECT_FALSE(
            fresh.decodePosition(1, true, odd.lat17, odd.lon17, 500 + gap, 0, 0, false, false, lat, lon));
        EXPECT_EQ(fresh.find(1)->state, gap > 10 ? CprState::NO_POSITION : CprState::FIRST_GLOBAL) << gap;
    }
}

TEST(CprTest, SurfaceThenAirborneOfTheOtherFormatDoesNotPair) {
    CprCache cache;
    const Report surfaceEven = encode(52.3, 4.76, false, true);
    const Report airborneOdd = encode(52.3, 4.76, true, false);
    double lat = 0;
    double lon = 0;
    EXPECT_FALSE(cache.decodePosition(7, false, surfaceEven.lat17, surfaceEven.lon17, 10, 52.0, 4.5, true,
                                      true, lat, lon));
    // The odd report is airborne while its even partner was a surface report, so they do not pair
    // even though a reference is given.
    EXPECT_FALSE(cache.decodePosition(7, true, airborneOdd.lat17, airborneOdd.lon17, 11, 52.0, 4.5, true,
                                      false, lat, lon));
    EXPECT_EQ(cache.find(7)->state, CprState::NO_POSITION);
}

TEST(CprTest, ImplausibleJumpWhileTrackedKeepsTheOldPosition) {
    CprCache cache;
    const Flight f{0xABCDEF, 40.0, -74.0, 0.003};
    double lat = 0;
    double lon = 0;
    // Three reports are enough to reach TRACKED.
    for (uint32_t t = 0; t < 3; ++t) f.report(cache, t, lat, lon);
    ASSERT_EQ(cache.find(0xABCDEF)->state, CprState::TRACKED);
    const double keptLon = cache.find(0xABCDEF)->lon;

    // Two degrees of longitude in one second: far beyond any aircraft's speed, and still
    // beyond 500 m/s when averaged over the following two minutes.
    const Flight jump{0xABCDEF, 40.0, -72.0, 0.003};
    // The refused report leaves the state, the longitude and the time of the last accepted
    // position, 1002, unchanged.
    EXPECT_FALSE(jump.report(cache, 3, lat, lon));
    EXPECT_EQ(cache.find(0xABCDEF)->state, CprState::TRACKED);
    EXPECT_EQ(cache.find(0xABCDEF)->lon, keptLon);
    EXPECT_EQ(cache.find(0xABCDEF)->positionTime, 1002u);

    // The jumped track keeps being refused; after 120 s without an accepted position the state restarts.
    for (uint32_t t = 4; t <= 122; ++t) EXPECT_FALSE(jump.report(cache, t, lat, lon)) << t;
    // At 1123, 121 s have passed since the position accepted at 1002, so the state restarts.
    EXPECT_FALSE(jump.report(cache, 123, lat, lon));
    EXPECT_EQ(cache.find(0xABCDEF)->state, CprState::NO_POSITION);
    // The report from 123 becomes the partner of this one, and the first global position is held
    // back again.
    EXPECT_FALSE(jump.report(cache, 124, lat, lon));  // new pair: held back
    EXPECT_EQ(cache.find(0xABCDEF)->state, CprState::FIRST_GLOBAL);
    ASSERT_TRUE(jump.report(cache, 125, lat, lon));
    EXPECT_LT(meters(lat, lon, 40.0, jump.lonAt(125)), 10.0);
}

TEST(CprTest, AirborneAircraftThatDoesNotMoveIsImplausible) {
    CprCache cache;
    const Flight f{0x111111, 35.0, 139.0, 0.003};
    double lat = 0;
    double lon = 0;
    for (uint32_t t = 0; t < 3; ++t) f.report(cache, t, lat, lon);
    ASSERT_EQ(cache.find(0x111111)->state, CprState::TRACKED);
    // The same position as at t = 2, one second later: an airborne aircraft that has not moved is
    // refused.
    const Report same = encode(35.0, f.lonAt(2), false, false);
    EXPECT_FALSE(
        cache.decodePosition(0x111111, false, same.lat17, same.lon17, 1003, 0, 0, false, false, lat, lon));
    // The refused report did not advance anything, so a moved position with the same time is
    // accepted.
    const Report moved = encode(35.0, f.lonAt(3), false, false);
    EXPECT_TRUE(
        cache.decodePosition(0x111111, false, moved.lat17, moved.lon17, 1003, 0, 0, false, false, lat, lon));
}

TEST(CprTest, ImplausibleSecondReportRestartsTheTrack) {
    CprCache cache;
    const Flight f{0x222222, -23.4, -46.5, 0.0025};
    double lat = 0;
    double lon = 0;
    f.report(cache, 0, lat, lon);
    f.report(cache, 1, lat, lon);
    ASSERT_EQ(cache.find(0x222222)->state, CprState::FIRST_GLOBAL);
    // 0.2 degrees of longitude at 23.4 S is about 20 km in one second.
    const Flight jump{0x222222, -23.4, -46.3, 0.0025};
    EXPECT_FALSE(jump.report(cache, 2, lat, lon));
    const CprState* s = cache.find(0x222222);
    // A refusal in FIRST_GLOBAL drops the held position and the odd partner.
    EXPECT_EQ(s->state, CprState::NO_POSITION);
    EXPECT_EQ(s->positionTime, 0u);
    EXPECT_EQ(s->oddTime, 0u);
    EXPECT_EQ(s->evenTime, 1002u);  // the refused report stays as the start of a new pair
}

TEST(CprTest, StaleGlobalPartnerStillGivesTheLocalPosition) {
    CprCache cache;
    const Flight f{0x333333, 1.3, 103.9, 0.002};
    double lat = 0;
    double lon = 0;
    f.report(cache, 0, lat, lon);  // even
    f.report(cache, 1, lat, lon);  // odd: first global, held back
    // The next report comes 10 s after the held position, 11 s after its even partner: no global check.
    const Report r = encode(1.3, f.lonAt(11), true, false);
    ASSERT_TRUE(cache.decodePosition(0x333333, true, r.lat17, r.lon17, 1011, 0, 0, false, false, lat, lon));
    EXPECT_LT(meters(lat, lon, 1.3, f.lonAt(11)), 10.0);
    // The local result is returned, but the state and the stored position time stay those of the
    // held global position.
    EXPECT_EQ(cache.find(0x333333)->state, CprState::FIRST_GLOBAL);
    EXPECT_EQ(cache.find(0x333333)->positionTime, 1001u);
}

TEST(CprTest, IdleStatesArePurgedOncePerSecond) {
    CprCache cache;
    const Report r = encode(10.0, 10.0, false, false);
    double lat = 0;
    double lon = 0;
    cache.decodePosition(1, false, r.lat17, r.lon17, 100, 0, 0, false, false, lat, lon);
    cache.decodePosition(2, false, r.lat17, r.lon17, 105, 0, 0, false, false, lat, lon);
    // The three aircraft were last heard at 100, 105 and 110.
    cache.decodePosition(3, false, r.lat17, r.lon17, 110, 0, 0, false, false, lat, lon);
    EXPECT_EQ(cache.size(), 3u);
    cache.decodePosition(3, false, r.lat17, r.lon17, 111, 0, 0, false, false, lat, lon);
    // The call at 111 purges aircraft 1, idle for 11 s, and keeps aircraft 2, idle for 6 s.
    EXPECT_EQ(cache.find(1), nullptr);  // 11 s idle
    EXPECT_NE(cache.find(2), nullptr);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(CprTest, TrackAcrossTheDateLineStaysInRange) {
    CprCache cache;
    // 179.97 + 0.0025 × 12 = 180.0.
    const Flight f{0x444444, -17.0, 179.97, 0.0025};  // crosses 180 after 12 s
    double lat = 0;
    double lon = 0;
    f.report(cache, 0, lat, lon);
    f.report(cache, 1, lat, lon);
    for (uint32_t t = 2; t < 30; ++t) {
        ASSERT_TRUE(f.report(cache, t, lat, lon)) << t;
        double expected = f.lonAt(t);
        // The true longitude is wrapped into [-180, 180) before it is compared.
        if (expected >= 180.0) expected -= 360.0;
        EXPECT_GE(lon, -180.0) << t;
        EXPECT_LT(lon, 180.0) << t;
        EXPECT_LT(meters(lat, lon, -17.0, expected), 10.0) << t;
    }
}

}  // namespace

TEST(CprTest, SpeedCheckUsesTheIntervalToTheMillisecond) {
    struct Interval {
        uint32_t startSecond;
        uint16_t startMillis;
        double seconds;
    };
    // Real intervals, each once within a second and once across a second boundary.
    std::vector<Interval> intervals;
    // Each interval starts once at .050 and once at .700. For example, 0.4 s from .700 ends at
    // .100 of the next second.
    for (double seconds : {0.4, 0.99, 1.01, 1.9, 2.6}) {
        intervals.push_back({1000, 50, seconds});
        intervals.push_back({1000, 700, seconds});
    }
    const double lat0 = 51.5;
    const double lon0 = -0.4;
    // Metres in one degree of latitude, measured over a 0.001-degree step.
    const double metersPerDegree = meters(lat0, lon0, lat0 + 0.001, lon0) / 0.001;
    for (const bool surface : {false, true}) {
        const double limit = surface ? 100.0 : 500.0;
        for (const Interval& i : intervals) {
            CprState s;
            s.state = CprState::TRACKED;
            s.lat = lat0;
            s.lon = lon0;
            s.positionTime = i.startSecond;
            s.positionMillis = i.startMillis;
            // End time in milliseconds from the start second. For example, 700 + 0.99 × 1000 =
            // 1690 gives time 1001 and millis 690.
            const long end = std::lround(i.startMillis + i.seconds * 1000);
            const uint32_t time = i.startSecond + static_cast<uint32_t>(end / 1000);
            const auto millis = static_cast<uint16_t>(end % 1000);
            const std::string what = std::string(surface ? "surface " : "airborne ") +
                                     std::to_string(i.seconds) + " s from ." + std::to_string(i.startMillis);

            // A true position just below the limit: moved 0.98 of the limit times the interval.
            const double trueMove = 0.98 * limit * i.seconds;
            EXPECT_TRUE(s.isPlausible(time, surface, lat0 + trueMove / metersPerDegree, lon0, millis))
                << what;
            // Just above the limit over the interval, and never less than the limit itself
            // (below one second the distance alone is the speed).
            const double jump = 1.02 * limit * std::max(i.seconds, 1.0);
            EXPECT_FALSE(s.isPlausible(time, surface, lat0 + jump / metersPerDegree, lon0, millis)) << what;
        }
    }
}

TEST(CprTest, SpeedCheckFallsBackToWholeSecondsWithoutMillis) {
    CprState s;
    s.state = CprState::TRACKED;
    s.lat = 51.5;
    s.lon = -0.4;
    s.positionTime = 1000;
    s.positionMillis = 900;
    const double metersPerDegree = meters(51.5, -0.4, 51.501, -0.4) / 0.001;
    // 600 m one whole second later: 600 m/s, whatever the real interval was.
    const double lat = 51.5 + 600 / metersPerDegree;
    // One second later 600 m/s is refused; two seconds later 300 m/s is accepted.
    EXPECT_FALSE(s.isPlausible(1001, false, lat, -0.4));
    EXPECT_TRUE(s.isPlausible(1002, false, lat, -0.4));
    s.positionMillis = kMillisUnknown;
    // With the stored milliseconds unknown, only whole seconds count: 600 m over 1 s.
    EXPECT_FALSE(s.isPlausible(1001, false, lat, -0.4, 950));
    // With both times known the 1.05 s between them count.
    s.positionMillis = 900;
    EXPECT_FALSE(s.isPlausible(1001, false, lat, -0.4, 950));
    EXPECT_FALSE(s.isPlausible(1002, false, lat, -0.4, 100));  // 1.2 s: 500 m/s is not below the limit
    EXPECT_TRUE(s.isPlausible(1002, false, lat, -0.4, 300));   // 1.4 s: 429 m/s
}
