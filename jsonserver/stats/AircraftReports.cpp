// The aircraft reports as trees: "flights", "tracks" and "track". Each holds the aircraft table's
// lock only while it captures plain records; the tree is built after the lock is released. The
// list replies the web server sends are written straight to text (ListReply.cpp).
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "core/Configuration.h"
#include "core/JsonTree.h"
#include "core/aircraft/AircraftJson.h"
#include "core/aircraft/Stats.h"
#include "jsonserver/stats/FlightsCapture.h"
#include "jsonserver/stats/StatsReports.h"

using boost::property_tree::ptree;
using namespace jsontree;

namespace {
// Wall-clock seconds, cut to 32 bits, as the time the expiry pass compares against.
uint32_t nowSeconds() {
    return static_cast<uint32_t>(std::time(nullptr));
}
}  // namespace

namespace statsreport {

// Hex text: "4ca2f1" gives 0x4CA2F1; text without hex digits gives 0, which putTrack rejects.
uint32_t parseIcao(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

void putList(const StatsSources& sources, const ListRequest& list, ptree& stats) {
    appendLeaf(stats, "M", boolText(sources.configuration->metric));
    AircraftTable& table = *sources.stats->aircraftTable;
    FlightsCapture& capture = FlightsCapture::ofThisThread();
    // prepare runs before collect takes the lock, so the capture allocates nothing under it; track
    // room is made only when one aircraft is selected.
    capture.prepare(table, list.selected != 0 ? kMaxTrackPoints : 0);
    const uint32_t epoch = capture.collect(table, list.epoch, list.selected, list.trackSince, list.tracks);
    appendLeaf(stats, "epoch", std::to_string(epoch));
    capture.appendTo(appendNode(stats, "flights"));
    // The startup time goes only into the flights reply, not into the tracks reply.
    if (!list.tracks) appendLeaf(stats, "s", std::to_string(sources.stats->startupTime));
}

void putFlights(const StatsSources& sources, const ptree& request, ptree& stats) {
    ListRequest list;
    readListRequest(request, list);
    // The epoch is settled before the capture, so collect works from the settled value.
    settleEpoch(sources, list);
    putList(sources, list, stats);
}

void putTracks(const StatsSources& sources, ptree& stats) {
    ListRequest list;
    list.tracks = true;
    putList(sources, list, stats);
}

void putTrack(const StatsSources& sources, const ptree& request, ptree& stats) {
    const boost::optional<std::string> icaoText = request.get_optional<std::string>("data.icao");
    if (!icaoText) throw StatsRequestError("Icao not found");
    const uint32_t icao = parseIcao(*icaoText);
    if (icao == 0) throw StatsRequestError("Ivalid icao");
    // Without a tid the chart starts from 0.
    const uint32_t since = request.get<uint32_t>("data.tid", 0);
    appendLeaf(stats, "M", boolText(sources.configuration->metric));

    AircraftTable& table = *sources.stats->aircraftTable;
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
    // An unknown address leaves only the metric flag in the reply.
    if (!found) return;
    chart.toTree(stats);
    appendLeaf(stats, "epoch", std::to_string(epoch));
}

}  // namespace statsreport
