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
    batch.reserve(table.aircraft.size());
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

    AircraftJsonBatch batch;
    const uint32_t epoch =
        collectFlights(*app.stats->aircraftTable, batch, clientEpoch, selected, trackSince, false);
    appendLeaf(stats, "epoch", std::to_string(epoch));
    batch.appendTo(appendNode(stats, "flights"));
    appendLeaf(stats, "s", std::to_string(app.stats->startupTime));
}

void putTracks(const Application& app, ptree& stats) {
    appendLeaf(stats, "M", boolText(app.configuration->metric));
    AircraftJsonBatch batch;
    const uint32_t epoch = collectFlights(*app.stats->aircraftTable, batch, 0, 0, 0, true);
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
