// The aircraft reports: "flights", "tracks" and "track". Each holds the aircraft table's lock
// only while it captures plain records; the tree is built after the lock is released.
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "core/Application.h"
#include "core/Configuration.h"
#include "core/JsonTree.h"
#include "core/aircraft/AircraftJson.h"
#include "core/aircraft/Stats.h"
#include "jsonserver/stats/StatsReports.h"

using boost::property_tree::ptree;
using namespace jsontree;

namespace {
uint32_t nowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// The web thread's batch, emptied for the next reply and sized for the table before the table's
// lock is taken: its storage stays from one reply to the next, because a large allocation can
// make the allocator tidy up everything the previous reply freed, which must not happen while
// the lock is held.
AircraftJsonBatch& replyBatch(AircraftTable& table, std::size_t trackPoints) {
    thread_local AircraftJsonBatch batch;
    std::size_t aircraft = 0;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        aircraft = table.aircraft.size();
    }
    batch.clear();
    // Room for a few newcomers between the two looks at the table.
    batch.reserve(aircraft + aircraft / 8 + 16, trackPoints);
    return batch;
}
}  // namespace

namespace statsreport {

uint32_t collectFlights(AircraftTable& table, AircraftJsonBatch& batch, uint32_t clientEpoch,
                        uint32_t selected, uint32_t trackSince, bool allTracks) {
    std::lock_guard<std::mutex> guard(table.lock);
    // An epoch ahead of the counter comes from before a restart: the client gets everything.
    if (clientEpoch > table.changeCounter) clientEpoch = 0;
    const uint32_t now = nowSeconds();
    table.removeExpired(now);
    const uint32_t n = table.changeCounter;
    for (const auto& entry : table.aircraft) {
        Aircraft& a = *entry.second;
        const bool withTrack = allTracks || (selected != 0 && a.icao == selected);
        batch.collect(a, withTrack, clientEpoch, n, now, trackSince);
    }
    return n;
}

uint32_t parseIcao(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

void putFlights(const Application& app, const ptree& request, ptree& stats) {
    uint32_t clientEpoch = 0;
    try {
        clientEpoch = request.get<uint32_t>("data.id");
    } catch (const boost::property_tree::ptree_error&) {
        throw StatsRequestError("Invalid index");
    }
    const uint32_t trackSince = request.get<uint32_t>("data.tid", 0);
    appendLeaf(stats, "M", boolText(app.configuration->metric));
    const boost::optional<std::string> icao = request.get_optional<std::string>("data.icao");
    const uint32_t selected = icao ? parseIcao(*icao) : 0;

    AircraftTable& table = *app.stats->aircraftTable;
    AircraftJsonBatch& batch = replyBatch(table, selected != 0 ? kMaxTrackPoints : 0);
    const uint32_t epoch = collectFlights(table, batch, clientEpoch, selected, trackSince, false);
    appendLeaf(stats, "epoch", std::to_string(epoch));
    batch.appendTo(appendNode(stats, "flights"));
    appendLeaf(stats, "s", std::to_string(app.stats->startupTime));
}

void putTracks(const Application& app, ptree& stats) {
    appendLeaf(stats, "M", boolText(app.configuration->metric));
    AircraftTable& table = *app.stats->aircraftTable;
    AircraftJsonBatch& batch = replyBatch(table, 0);
    const uint32_t epoch = collectFlights(table, batch, 0, 0, 0, true);
    appendLeaf(stats, "epoch", std::to_string(epoch));
    batch.appendTo(appendNode(stats, "flights"));
}

void putTrack(const Application& app, const ptree& request, ptree& stats) {
    const boost::optional<std::string> icaoText = request.get_optional<std::string>("data.icao");
    if (!icaoText) throw StatsRequestError("Icao not found");
    const uint32_t icao = parseIcao(*icaoText);
    if (icao == 0) throw StatsRequestError("Ivalid icao");
    const uint32_t since = request.get<uint32_t>("data.tid", 0);
    appendLeaf(stats, "M", boolText(app.configuration->metric));

    AircraftTable& table = *app.stats->aircraftTable;
    TrackChart chart;
    bool found = false;
    uint32_t epoch = 0;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        table.removeExpired(nowSeconds());
        auto it = table.aircraft.find(icao);
        if (it != table.aircraft.end()) {
            it->second->history.chartSamples(since, chart);
            epoch = table.changeCounter;
            found = true;
        }
    }
    if (!found) return;
    chart.toTree(stats);
    appendLeaf(stats, "epoch", std::to_string(epoch));
}

}  // namespace statsreport
