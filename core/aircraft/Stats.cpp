/*
 * Counts decoded messages by kind, downlink format, ADS-B type code and hour of the day. For each
 * position, it also maps bearing and distance from the receiver into a polar grid, a
 * farthest-point outline and a distance histogram. update hands each message to the aircraft table
 * before counting it under the statistics lock. A ChunkHold takes the table's lock and then this
 * one, and marks the thread so that add and update skip locking while it lives.
 */
#include "core/aircraft/Stats.h"

#include <cmath>
#include <ctime>

#include "core/Configuration.h"
#include "core/CoverageEstimator.h"
#include "core/Geodesy.h"
#include "core/TimeHelpers.h"
#include "core/aircraft/AircraftContext.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"

namespace {
constexpr uint32_t kMetricHistogramSize = 550;    // 1 km buckets
constexpr uint32_t kNauticalHistogramSize = 300;  // 1 NM buckets
constexpr float kMetricLimit = 600.0f;            // km: farther positions are decoding errors
constexpr float kNauticalLimit = 350.0f;          // NM: the same limit in nautical miles
constexpr float kMetricBandScale = 0.01f;         // 100 km bands
constexpr float kNauticalBandScale = 0.02f;       // 50 NM bands
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kSecondsPerHour = 3600;

const char* const counterNames[kStatsCounterCount] = {
    "TOTAL_MSG",    "MODEAC_MSG",       "MODES_MSG",   "MODES_SHORT",     "MODES_LONG",   "ADSB_MSG",
    "OUTPUT_BYTES", "OUTPUT_POSITIONS", "ADSB_NONE",   "ADSB_NOPOSITION", "ADSB_IDENT",   "ADSB_SPOS",
    "ADSB_APOS",    "ADSB_SPEED",       "ADSB_STATUS", "ADSB_TSTATE",     "ADSB_ASTATUS",
};

// Type code 19 is tested before the 9..22 range, so it counts as ADSB_SPEED rather than ADSB_APOS.
// Type codes 23..27, 30 and anything outside 0..31 give ADSB_NONE.
StatsCounter adsbKind(int32_t tc) {
    if (tc == 0) return ADSB_NOPOSITION;
    if (tc >= 1 && tc <= 4) return ADSB_IDENT;
    if (tc >= 5 && tc <= 8) return ADSB_SPOS;
    if (tc == 19) return ADSB_SPEED;
    if (tc >= 9 && tc <= 22) return ADSB_APOS;
    if (tc == 28) return ADSB_STATUS;
    if (tc == 29) return ADSB_TSTATE;
    if (tc == 31) return ADSB_ASTATUS;
    return ADSB_NONE;
}
}  // namespace

// distanceHistogram is sized from histogramSize, so histogramSize must be declared before it in
// the class, because members are initialized in declaration order. The UTC offset is read only
// once, here.
Stats::Stats(const AircraftContext* context)
    : context(context),
      histogramSize(context->configuration->metric ? kMetricHistogramSize : kNauticalHistogramSize),
      distanceHistogram(histogramSize, 0),
      utcOffset(static_cast<int32_t>(localUtcOffsetSeconds())),
      startupTime(static_cast<uint32_t>(std::time(nullptr))),
      aircraftTable(std::make_unique<AircraftTable>(context)) {}

Stats::~Stats() = default;

const char* Stats::counterName(int32_t id) {
    return id >= 0 && id < kStatsCounterCount ? counterNames[id] : "";
}

// std::mutex is not recursive. This per-thread record of the Stats held through a ChunkHold is
// what keeps add and update from locking the statistics lock a second time on the same thread.
thread_local const Stats* Stats::heldByThisThread = nullptr;

// With a null Stats, or one this thread already holds, held stays unset and the destructor does
// nothing, so ChunkHolds can nest.
Stats::ChunkHold::ChunkHold(Stats* stats) {
    if (stats == nullptr || heldByThisThread == stats) return;
    // The table's lock first: the statistics lock is never held while the table's is taken.
    stats->aircraftTable->lock.lock();
    stats->lock.lock();
    held = stats;
    heldByThisThread = stats;
    stats->aircraftTable->holdForThisThread(true);
}

Stats::ChunkHold::~ChunkHold() {
    if (held == nullptr) return;
    held->aircraftTable->holdForThisThread(false);
    heldByThisThread = nullptr;
    held->lock.unlock();
    held->aircraftTable->lock.unlock();
}

void Stats::add(int32_t id, uint64_t n) {
    if (heldByThisThread == this) {
        addLocked(id, n);
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    addLocked(id, n);
}

// Out-of-range ids are ignored. The presence bit is set even when n is 0.
void Stats::addLocked(int32_t id, uint64_t n) {
    if (id < 0 || id >= kStatsCounterCount) return;
    counters[id] += n;
    counterPresent |= 1u << id;
}

namespace {
// The ADS-B counter of every type code, and the Mode-S length counter of every downlink format
// (TOTAL_MSG where a format counts as neither).
struct KindTables {
    StatsCounter adsb[32];
    StatsCounter modesLength[32];
    KindTables() {
        for (int32_t code = 0; code < 32; ++code) {
            adsb[code] = adsbKind(code);
            const bool isShort = code == 0 || code == 4 || code == 5 || code == 11;
            const bool isLong = code == 16 || code == 20 || code == 21 || code == 22 || code == 24;
            modesLength[code] = isShort ? MODES_SHORT : isLong ? MODES_LONG : TOTAL_MSG;
        }
    }
};
const KindTables kKindTables;

constexpr uint32_t bitOf(StatsCounter id) {
    return 1u << id;
}
}  // namespace

void Stats::countKinds(const ModesData& data) {
    // Every counter here is in range: they are added to directly, their presence bits at once.
    const int32_t df = data.DF;
    ++counters[TOTAL_MSG];
    uint32_t present = bitOf(TOTAL_MSG);
    const bool knownFormat = df >= 0 && df < 32;
    if (knownFormat) ++messagesByDF[df];
    if (df == 17 || df == 18 || df == 19) {
        const int32_t tc = data.TC;
        StatsCounter kind = ADSB_NONE;
        if (tc >= 0 && tc < 32) {
            ++messagesByTypeCode[tc];
            kind = kKindTables.adsb[tc];
        }
        ++counters[ADSB_MSG];
        ++counters[kind];
        counterPresent |= present | bitOf(ADSB_MSG) | bitOf(kind);
        return;
    }
    ++counters[MODES_MSG];
    present |= bitOf(MODES_MSG);
    if (knownFormat) {
        const StatsCounter length = kKindTables.modesLength[df];
        if (length != TOTAL_MSG) {
            ++counters[length];
            present |= bitOf(length);
        }
    }
    counterPresent |= present;
}

// The hour is cached for the last second and offset seen. With an offset of 3600, t = 86399 gives
// (86399 + 3600) % 86400 = 3599, which is hour 0.
uint32_t Stats::hourOf(uint32_t t) {
    HourOfSecond& memo = hourOfSecond;
    if (!memo.valid || memo.second != t || memo.offset != utcOffset) {
        memo.valid = true;
        memo.second = t;
        memo.offset = utcOffset;
        memo.hour = ((t + static_cast<uint32_t>(utcOffset)) % kSecondsPerDay) / kSecondsPerHour;
    }
    return memo.hour;
}

void Stats::update(const Message& message, const ModesData& data) {
    const uint32_t t = data.TIMESTAMP;
    aircraftTable->update(message, data);

    const uint32_t hour = hourOf(t);
    // One lock for every counter of the message, none within a held chunk.
    std::unique_lock<std::mutex> guard(lock, std::defer_lock);
    if (heldByThisThread != this) guard.lock();
    countKinds(data);
    // The bucket of a new hour is reset rather than added to, dropping what earlier days left in
    // it. This message is the bucket's first, and countPosition below adds its position.
    if (hour != lastHour) {
        // A new hour of the day: its buckets start again.
        lastHour = hour;
        messagesByHour[hour] = 1;
        positionsByHour[hour] = 0;
    } else {
        ++messagesByHour[hour];
    }
    if (data.has(ModesField::LAT) && data.has(ModesField::LON)) countPosition(data, hour);
}

// The position is counted per hour even when the receiver position is unknown; the grid, outline
// and histogram need that position.
void Stats::countPosition(const ModesData& data, uint32_t hour) {
    addLocked(OUTPUT_POSITIONS, 1);
    ++positionsByHour[hour];

    const CoverageEstimator* receiver = context->fixedPosition;
    double rLat = 0;
    double rLon = 0;
    if (!receiver || !receiver->get(rLat, rLon)) return;

    const bool metric = context->configuration->metric;
    const float dist =
        static_cast<float>(distanceMeters(rLat, rLon, data.LAT, data.LON) * metersToShownUnit(metric));
    const float b = static_cast<float>(bearingDeg(rLat, rLon, data.LAT, data.LON));
    const float limit = metric ? kMetricLimit : kNauticalLimit;

    if (dist < limit) {
        // The 5-degree shift centres each 10-degree sector on a multiple of 10: bearing 356
        // becomes 1 (sector 0), and bearing 14 becomes 19 (sector 1). Bands are 100 km or 50 NM
        // wide, so 250 km falls in band 2, and the last sector and band take any overflow.
        float s = b + 5.0f;
        if (s >= 360.0f) s -= 360.0f;
        uint32_t sector = static_cast<uint32_t>(s * 0.1f);
        if (sector >= kPolarSectors) sector = kPolarSectors - 1;
        uint32_t band = static_cast<uint32_t>(dist * (metric ? kMetricBandScale : kNauticalBandScale));
        if (band >= kPolarBands) band = kPolarBands - 1;
        ++polarMessages[sector][band];
        if (dist > polarMaxDistance[sector]) polarMaxDistance[sector] = dist;

        // A bearing that rounds up to 360 is degree 0.
        long deg = std::lround(b);
        if (deg == static_cast<long>(kOutlineDegrees)) deg = 0;
        if (deg >= 0 && deg < static_cast<long>(kOutlineDegrees) && dist > outlineDistance[deg]) {
            outlineDistance[deg] = dist;
            outlineLat[deg] = static_cast<float>(data.LAT);
            outlineLon[deg] = static_cast<float>(data.LON);
        }
    }
    // There is one bucket per whole shown unit, so 42.7 goes to bucket 42. Both distance limits
    // exceed the histogram sizes, so a position between 550 and 600 km enters the polar grid and
    // outline but not the histogram.
    if (dist >= 0 && dist < static_cast<float>(histogramSize))
        ++distanceHistogram[static_cast<uint32_t>(dist)];
}
