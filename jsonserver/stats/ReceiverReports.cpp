// The receiver statistics reports: "df", "counters", "chart" and "polarDistances".
#include <array>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "core/CoverageEstimator.h"
#include "core/JsonTree.h"
#include "core/aircraft/Stats.h"
#include "jsonserver/stats/StatsReports.h"

using boost::property_tree::ptree;
using namespace jsontree;

namespace {
// The chart shows at most this many distance buckets, whatever the histogram holds.
constexpr uint32_t kChartedDistanceBuckets = 500;
// An aircraft heard within this many seconds counts as in view.
constexpr uint32_t kInViewSeconds = 19;

// Every element is written, zeros included, keyed by its index as decimal text: {5, 0} becomes
// "0": "5", "1": "0".
template <typename Array>
void putIndexed(ptree& parent, const char* key, const Array& values) {
    ptree& node = appendNode(parent, key);
    for (std::size_t i = 0; i < values.size(); ++i)
        appendLeaf(node, std::to_string(i), std::to_string(values[i]));
}

// Each aircraft lands in exactly one of the three counts, so their sum is the number of aircraft
// in view.
struct InView {
    uint32_t modes = 0;
    uint32_t adsb = 0;
    uint32_t mlat = 0;
};

// Counts the aircraft heard lately, after the expiry pass of this second.
InView countInView(AircraftTable& table) {
    InView seen;
    std::lock_guard<std::mutex> guard(table.lock);
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    table.removeExpired(now);
    for (const auto& entry : table.aircraft) {
        const Aircraft& a = *entry.second;
        // The comparison is strict, so an aircraft last heard exactly kInViewSeconds ago still
        // counts.
        if (ageSeconds(now, a.lastSeen.value) > kInViewSeconds) continue;
        // MLAT is tested first: an aircraft flagged as both MLAT and ADS-B counts only as MLAT.
        if (a.isMlat.value != 0) {
            ++seen.mlat;
        } else if (a.adsb.value != 0) {
            ++seen.adsb;
        } else {
            ++seen.modes;
        }
    }
    return seen;
}
}  // namespace

namespace statsreport {

void putDf(const StatsSources& sources, ptree& stats) {
    const Stats& s = *sources.stats;
    std::array<uint64_t, 32> byDf;
    std::array<uint64_t, 32> byTypeCode;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        byDf = s.messagesByDF;
        byTypeCode = s.messagesByTypeCode;
    }
    putIndexed(stats, "df", byDf);
    putIndexed(stats, "adsb", byTypeCode);
}

void putCounters(const StatsSources& sources, ptree& stats) {
    const Stats& s = *sources.stats;
    // Zero-filled; `present` keeps counters the statistics lack out of the reply, instead of
    // sending them as 0.
    std::array<uint64_t, kStatsCounterCount> totals{};
    std::array<bool, kStatsCounterCount> present{};
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Presence and total are read under one lock, so both describe the same moment.
        for (int32_t id = 0; id < kStatsCounterCount; ++id) {
            present[id] = s.hasCounter(id);
            totals[id] = s.counterTotal(id);
        }
    }
    // Taken only after the statistics lock is released: the two are never held together.
    const InView seen = countInView(*s.aircraftTable);

    ptree& counters = appendNode(stats, "counters");
    for (int32_t id = 0; id < kStatsCounterCount; ++id)
        if (present[id]) appendLeaf(counters, Stats::counterName(id), std::to_string(totals[id]));
    // These three are always sent, even when 0, and follow the table's counters.
    appendLeaf(counters, "FLIGHTS_MODES", std::to_string(seen.modes));
    appendLeaf(counters, "FLIGHTS_ADSB", std::to_string(seen.adsb));
    appendLeaf(counters, "FLIGHTS_MLAT", std::to_string(seen.mlat));
    appendLeaf(counters, "STARTUP_TIME", std::to_string(s.startupTime));
    double lat = 0;
    double lon = 0;
    // A null fixedPosition, or a get that fails, leaves out both receiver keys together.
    if (sources.fixedPosition && sources.fixedPosition->get(lat, lon)) {
        appendLeaf(counters, "RECEIVER_LAT", doubleText(lat));
        appendLeaf(counters, "RECEIVER_LON", doubleText(lon));
    }
    const Configuration& config = *sources.configuration;
    if (config.referencePointGiven) {
        appendLeaf(counters, "REFPOINT_LAT", floatText(config.referenceLat));
        appendLeaf(counters, "REFPOINT_LON", floatText(config.referenceLon));
        appendLeaf(counters, "REFPOINT_LABEL", config.referenceLabel);
    }

    // The node is always added; with no configured points it is an empty array.
    ptree& points = appendNode(stats, "additionalPoints");
    for (const AdditionalPoint& p : config.additionalPoints) {
        ptree& point = appendElement(points);
        appendLeaf(point, "label", p.label);
        appendLeaf(point, "lattitude", floatText(p.lat));
        appendLeaf(point, "longtitude", floatText(p.lon));
    }
}

void putChart(const StatsSources& sources, ptree& stats) {
    const Stats& s = *sources.stats;
    std::vector<uint64_t> distances;
    std::array<uint64_t, 24> messagesByHour;
    std::array<uint64_t, 24> positionsByHour;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Copies at most 500 buckets: a histogram of 800 sends buckets 0 to 499, one of 120 sends
        // all 120. distanceHistogram must hold at least histogramSize entries for the copy to stay
        // in range.
        const uint32_t shown = std::min(s.histogramSize, kChartedDistanceBuckets);
        distances.assign(s.distanceHistogram.begin(), s.distanceHistogram.begin() + shown);
        messagesByHour = s.messagesByHour;
        positionsByHour = s.positionsByHour;
    }
    appendLeaf(stats, "M", boolText(sources.configuration->metric));
    ptree& histogram = appendNode(stats, "distances");
    // Empty buckets are skipped but keys keep their index, so {0, 3, 0, 7} is sent as "1": "3",
    // "3": "7".
    for (std::size_t i = 0; i < distances.size(); ++i)
        if (distances[i] != 0) appendLeaf(histogram, std::to_string(i), std::to_string(distances[i]));
    ptree& hours = appendNode(stats, "hours");
    putIndexed(hours, "msgs", messagesByHour);
    putIndexed(hours, "positions", positionsByHour);
    // Called only after the lock block above has closed: putPolar takes the same std::mutex
    // itself, and taking it twice on one thread would deadlock.
    putPolar(sources, stats);
}

void putPolar(const StatsSources& sources, ptree& stats) {
    const Stats& s = *sources.stats;
    // Indexed [sector][band], the reverse of the order the reply uses.
    std::array<std::array<uint64_t, kPolarBands>, kPolarSectors> messages;
    std::array<float, kPolarSectors> maxDistance;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        messages = s.polarMessages;
        maxDistance = s.polarMaxDistance;
    }
    ptree& polar = appendNode(stats, "polar");
    // Stored by sector, sent by band.
    ptree& msgs = appendNode(polar, "msgs");
    // The reply's msgs.band.sector is messages[sector][band]: band 2, sector 5 comes from
    // messages[5][2].
    for (uint32_t band = 0; band < kPolarBands; ++band) {
        ptree& sectors = appendNode(msgs, std::to_string(band));
        for (uint32_t sector = 0; sector < kPolarSectors; ++sector)
            appendLeaf(sectors, std::to_string(sector), std::to_string(messages[sector][band]));
    }
    ptree& distance = appendNode(polar, "distance");
    for (uint32_t sector = 0; sector < kPolarSectors; ++sector)
        appendLeaf(distance, std::to_string(sector), floatText(maxDistance[sector]));
}

void putPolarDistances(const StatsSources& sources, ptree& stats) {
    const Stats& s = *sources.stats;
    std::array<float, kOutlineDegrees> distance;
    std::array<float, kOutlineDegrees> lat;
    std::array<float, kOutlineDegrees> lon;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        distance = s.outlineDistance;
        lat = s.outlineLat;
        lon = s.outlineLon;
    }
    ptree& outline = appendNode(stats, "polarDistances");
    // One element per degree whatever its data, so an element's position in the array is its
    // bearing.
    for (uint32_t deg = 0; deg < kOutlineDegrees; ++deg) {
        ptree& element = appendElement(outline);
        // A degree with no distance gives an empty element rather than none, keeping the later
        // positions aligned.
        if (distance[deg] > 0) {
            appendElement(element, fixed5Text(lat[deg]));
            appendElement(element, fixed5Text(lon[deg]));
        }
    }
}

}  // namespace statsreport
