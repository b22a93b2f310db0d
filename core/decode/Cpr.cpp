#include "core/decode/Cpr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/AddressBook.h"
#include "core/Geodesy.h"

namespace {
constexpr double kCprUnits = 131072.0;       // 2^17 units per zone
constexpr uint32_t kPairWindow = 10;         // seconds: an older partner report belongs to another track
constexpr uint32_t kStateIdleLimit = 10;     // seconds without any report before a state is dropped
constexpr uint32_t kPositionAgeLimit = 120;  // seconds: an older position is no reference any more
constexpr double kSurfaceAgreementMeters =
    1.25;  // local and global decodes of one report must agree this closely
constexpr double kAirborneAgreementMeters = 5.0;
constexpr double kMaxSurfaceSpeed = 100.0;   // m/s; faster on the ground is a decoding error
constexpr double kMaxAirborneSpeed = 500.0;  // m/s
constexpr double kMinAirborneMove = 1.0;     // metres; an airborne aircraft always moves

// Latitudes (absolute, degrees) at which the number of longitude zones drops by one,
// from 59 zones at the equator down to 1 zone from 87 degrees up.
constexpr double kNLTransitions[] = {
    10.47047130, 14.82817437, 18.18626357, 21.02939493, 23.54504487, 25.82924707, 27.93898710, 29.91135686,
    31.77209708, 33.53993436, 35.22899598, 36.85025108, 38.41241892, 39.92256684, 41.38651832, 42.80914012,
    44.19454951, 45.54626723, 46.86733252, 48.16039128, 49.42776439, 50.67150166, 51.89342469, 53.09516153,
    54.27817472, 55.44378444, 56.59318756, 57.72747354, 58.84763776, 59.95459277, 61.04917774, 62.13216659,
    63.20427479, 64.26616523, 65.31845310, 66.36171008, 67.39646774, 68.42322022, 69.44242631, 70.45451075,
    71.45986473, 72.45884545, 73.45177442, 74.43893416, 75.42056257, 76.39684391, 77.36789461, 78.33374083,
    79.29428225, 80.24923213, 81.19801349, 82.13956981, 83.07199445, 83.99173563, 84.89166191, 85.75541621,
    86.53536998, 87.0,
};
constexpr int32_t kMaxNL = 59;

inline int64_t positiveMod(int64_t a, int64_t n) {
    const int64_t r = a % n;
    return r < 0 ? r + n : r;
}

// Into [-180, 180).
inline double wrapLongitude(double lon) {
    double wrapped = lon - 360.0 * std::floor((lon + 180.0) / 360.0);
    // The division can round up to the next whole turn.
    if (wrapped < -180.0) wrapped += 360.0;
    if (wrapped >= 180.0) wrapped -= 360.0;
    return wrapped;
}

inline uint32_t absDiff(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

// Of the four quadrant solutions of a surface longitude, the one nearest the reference.
double nearestSurfaceLongitude(double lon, double refLon) {
    const double base = 90.0 * std::floor(refLon / 90.0) + lon;
    const double ref = refLon < 0 ? refLon + 360.0 : refLon;
    const double candidates[] = {base, base - 90.0, base + 180.0, base + 90.0};
    double best = 0;
    double bestDistance = 1e9;
    for (double candidate : candidates) {
        const double c = wrapLongitude(candidate);
        double d = std::fabs(c - ref);
        d = std::fmod(d, 360.0);
        if (d > 180.0) d = 360.0 - d;
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}
}  // namespace

namespace {
// Half-degree buckets of latitude, each with the first transition above its start: transitions
// lie more than 0.46 degrees apart, so a latitude is at most two steps past its bucket's entry.
constexpr int kBucketsPerDegree = 2;
constexpr int kBuckets = 90 * kBucketsPerDegree;
constexpr std::size_t kTransitionCount = sizeof kNLTransitions / sizeof kNLTransitions[0];
struct NLBuckets {
    uint8_t firstAbove[kBuckets]{};
    NLBuckets() {
        for (int b = 0; b < kBuckets; ++b) {
            const double start = static_cast<double>(b) / kBucketsPerDegree;
            firstAbove[b] = static_cast<uint8_t>(
                std::upper_bound(std::begin(kNLTransitions), std::end(kNLTransitions), start) -
                std::begin(kNLTransitions));
        }
    }
};
const NLBuckets kNLBuckets;
}  // namespace

int32_t cprNL(double lat) {
    const double a = std::fabs(lat);
    std::size_t above = 0;
    if (a < 90.0) {
        above = kNLBuckets.firstAbove[static_cast<int>(a * kBucketsPerDegree)];
        while (above < kTransitionCount && kNLTransitions[above] <= a) ++above;
    } else {
        // Beyond the pole, or not a number: the plain search.
        above = static_cast<std::size_t>(
            std::upper_bound(std::begin(kNLTransitions), std::end(kNLTransitions), a) -
            std::begin(kNLTransitions));
    }
    return kMaxNL - static_cast<int32_t>(above);
}

void CprState::store(bool odd, int32_t lat17, int32_t lon17, uint32_t time, bool surface) {
    if (odd) {
        oddLat = lat17;
        oddLon = lon17;
        oddTime = time;
        oddSurface = surface;
    } else {
        evenLat = lat17;
        evenLon = lon17;
        evenTime = time;
        evenSurface = surface;
    }
}

void CprState::reset() {
    state = NO_POSITION;
    evenTime = 0;
    oddTime = 0;
    evenSurface = false;
    oddSurface = false;
    lat = 0;
    lon = 0;
    positionTime = 0;
    positionMillis = kMillisUnknown;
}

bool CprState::decodeGlobal(bool odd, int32_t lat17, int32_t lon17, uint32_t time, bool surface,
                            double refLat, double refLon, bool refValid, double& outLat, double& outLon) {
    lastUpdate = time;
    store(odd, lat17, lon17, time, surface);
    if (evenTime == 0 || oddTime == 0 || absDiff(evenTime, oddTime) > kPairWindow) return false;
    if (evenSurface != oddSurface) return false;

    const double range = surface ? 90.0 : 360.0;
    const double dLat0 = range / 60.0;
    const double dLat1 = range / 59.0;
    const int64_t j = static_cast<int64_t>(std::floor((59.0 * evenLat - 60.0 * oddLat) / kCprUnits + 0.5));
    double rlat0 = dLat0 * (static_cast<double>(positiveMod(j, 60)) + evenLat / kCprUnits);
    double rlat1 = dLat1 * (static_cast<double>(positiveMod(j, 59)) + oddLat / kCprUnits);
    if (rlat0 >= 270.0) rlat0 -= 360.0;
    if (rlat1 >= 270.0) rlat1 -= 360.0;
    // A corrupted pair can land between 90 and 270 degrees: no latitude at all.
    if (std::fabs(rlat0) > 90.0 || std::fabs(rlat1) > 90.0) return false;
    double resultLat = odd ? rlat1 : rlat0;

    if (surface) {
        if (positionTime != 0) {
            refLat = lat;
            refLon = lon;
        } else if (!refValid) {
            return false;
        }
        // The surface grid covers one quadrant; pick the northern or southern solution nearest the reference.
        if (std::fabs(resultLat - refLat) > std::fabs(resultLat - refLat - 90.0)) {
            resultLat -= 90.0;
            rlat0 -= 90.0;
            rlat1 -= 90.0;
        }
    }

    const int32_t nl = cprNL(rlat0);
    if (nl != cprNL(rlat1)) return false;  // the pair straddles a zone boundary

    int64_t m = static_cast<int64_t>(
        std::floor(((nl - 1.0) * evenLon - nl * static_cast<double>(oddLon)) / kCprUnits + 0.5));
    const int32_t ni = odd ? nl - 1 : nl;
    double dLon = range;
    if (ni > 0) {
        m = positiveMod(m, ni);
        dLon = range / ni;
    } else {
        m = 0;
    }
    const int32_t ownLon = odd ? oddLon : evenLon;
    double resultLon = dLon * (static_cast<double>(m) + ownLon / kCprUnits);
    resultLon = surface ? nearestSurfaceLongitude(resultLon, refLon) : wrapLongitude(resultLon);

    outLat = resultLat;
    outLon = resultLon;
    return true;
}

bool CprState::decodeLocal(bool odd, int32_t lat17, int32_t lon17, bool surface, double& outLat,
                           double& outLon) const {
    const double range = surface ? 90.0 : 360.0;
    const double dLat = range / (odd ? 59.0 : 60.0);
    const double latZone = std::floor(lat / dLat);
    const double j = latZone + std::floor((lat - dLat * latZone) / dLat - lat17 / kCprUnits + 0.5);
    const double resultLat = dLat * (j + lat17 / kCprUnits);

    const int32_t ni = std::max(cprNL(resultLat) - (odd ? 1 : 0), 1);
    const double dLon = range / ni;
    const double lonZone = std::floor(lon / dLon);
    const double m = lonZone + std::floor((lon - dLon * lonZone) / dLon - lon17 / kCprUnits + 0.5);
    outLat = resultLat;
    // A reference near the date line can put the zone just past it.
    outLon = wrapLongitude(dLon * (m + lon17 / kCprUnits));
    return true;
}

bool CprState::isPlausible(uint32_t time, bool surface, double newLat, double newLon, uint16_t millis) const {
    if (positionTime == 0) return false;
    if (std::fabs(newLat) > 90.0) return false;  // a local decode next to a pole can step past it
    const uint32_t wholeSeconds = absDiff(time, positionTime);
    // Whole seconds alone can make an interval of 1.9 s look like 1 s and double the speed.
    double dt = wholeSeconds;
    if (millis != kMillisUnknown && positionMillis != kMillisUnknown) {
        const int64_t ms = (static_cast<int64_t>(time) - positionTime) * 1000 + millis - positionMillis;
        dt = static_cast<double>(ms < 0 ? -ms : ms) / 1000.0;
    }
    const double limit = surface ? kMaxSurfaceSpeed : kMaxAirborneSpeed;
    const bool stillCheck = !surface && wholeSeconds > 0;
    // Cheap bounds settle almost every report without the haversine, with the same outcome.
    const double upper = distanceUpperBoundMeters(newLat, newLon, lat, lon);
    if ((dt < 1 ? upper : upper / dt) < limit &&
        (!stillCheck || distanceLowerBoundMeters(newLat, newLon, lat, lon) >= kMinAirborneMove))
        return true;
    const double d = distanceMeters(newLat, newLon, lat, lon);
    const double speed = dt < 1 ? d : d / dt;
    if (stillCheck && d < kMinAirborneMove) return false;
    return speed < limit;
}

CprCache::CprCache() : book(std::make_shared<AddressBook>()) {}

CprCache::CprCache(std::shared_ptr<AddressBook> book) : book(std::move(book)) {}

CprCache::~CprCache() = default;

const CprState* CprCache::find(uint32_t icao) const {
    const AddressBook& records = *book;
    const AddressRecord* record = records.find(icao);
    return record != nullptr && (record->users & AddressRecord::POSITION) != 0 ? &record->position : nullptr;
}

std::size_t CprCache::size() const {
    return book->held(AddressRecord::POSITION);
}

void CprCache::purge(uint32_t time) {
    if (time == lastPurge) return;
    lastPurge = time;
    book->sweep(AddressRecord::POSITION, [time](const AddressRecord& record) {
        return time - record.position.lastUpdate > kStateIdleLimit;
    });
}

bool CprCache::decodePosition(uint32_t icao, bool odd, int32_t lat17, int32_t lon17, uint32_t time,
                              double refLat, double refLon, bool refValid, bool surface, double& outLat,
                              double& outLon, uint16_t millis) {
    purge(time);

    bool created = false;
    CprState& s = book->hold(icao, AddressRecord::POSITION, created).position;
    if (created) {
        s.icao = icao;
        s.lastUpdate = time;
        s.store(odd, lat17, lon17, time, surface);
        return false;
    }

    const auto restart = [&]() {
        s.reset();
        s.lastUpdate = time;
        s.store(odd, lat17, lon17, time, surface);
        return false;
    };

    if (s.positionTime != 0 && absDiff(time, s.positionTime) > kPositionAgeLimit) return restart();

    s.lastUpdate = time;
    s.store(odd, lat17, lon17, time, surface);

    double localLat = 0;
    double localLon = 0;
    switch (s.state) {
        case CprState::NO_POSITION: {
            double globalLat = 0;
            double globalLon = 0;
            if (s.decodeGlobal(odd, lat17, lon17, time, surface, refLat, refLon, refValid, globalLat,
                               globalLon)) {
                s.lat = globalLat;
                s.lon = globalLon;
                s.positionTime = time;
                s.positionMillis = millis;
                s.state = CprState::FIRST_GLOBAL;
            }
            // A single global decode may come from a bad pair: wait for a second report to confirm it.
            return false;
        }
        case CprState::FIRST_GLOBAL: {
            s.decodeLocal(odd, lat17, lon17, surface, localLat, localLon);
            if (!s.isPlausible(time, surface, localLat, localLon, millis)) return restart();
            double globalLat = 0;
            double globalLon = 0;
            if (!s.decodeGlobal(odd, lat17, lon17, time, surface, refLat, refLon, refValid, globalLat,
                                globalLon)) {
                outLat = localLat;
                outLon = localLon;
                return true;
            }
            const double limit = surface ? kSurfaceAgreementMeters : kAirborneAgreementMeters;
            if (distanceMeters(globalLat, globalLon, localLat, localLon) > limit) return restart();
            break;
        }
        default:
            s.decodeLocal(odd, lat17, lon17, surface, localLat, localLon);
            if (!s.isPlausible(time, surface, localLat, localLon, millis)) return false;
            break;
    }
    s.lat = localLat;
    s.lon = localLon;
    s.positionTime = time;
    s.positionMillis = millis;
    s.state = CprState::TRACKED;
    outLat = localLat;
    outLon = localLon;
    return true;
}
