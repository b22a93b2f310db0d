// Reading a "flights" or "tracks" request, settling its epoch, and naming what its reply depends on.
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "core/Configuration.h"
#include "core/aircraft/Stats.h"
#include "jsonserver/stats/StatsReports.h"

using boost::property_tree::ptree;

namespace statsreport {

bool readListRequest(const ptree& request, ListRequest& list) {
    const boost::optional<std::string> type = request.get_optional<std::string>("data.statsType");
    if (!type || (*type != "flights" && *type != "tracks")) return false;
    list = ListRequest();
    if (*type == "tracks") {
        list.tracks = true;
        return true;
    }
    const boost::optional<uint32_t> id = request.get_optional<uint32_t>("data.id");
    if (!id) throw StatsRequestError("Invalid index");
    list.epoch = *id;
    const boost::optional<std::string> icao = request.get_optional<std::string>("data.icao");
    list.selected = icao ? parseIcao(*icao) : 0;
    // Only the selected aircraft's track depends on it.
    list.trackSince = list.selected != 0 ? request.get<uint32_t>("data.tid", 0) : 0;
    return true;
}

uint64_t settleEpoch(const StatsSources& sources, ListRequest& list) {
    uint32_t counter = 0;
    {
        AircraftTable& table = *sources.stats->aircraftTable;
        std::lock_guard<std::mutex> guard(table.lock);
        counter = table.changeCounter;
    }
    // An epoch ahead of the counter comes from before a restart: the client gets everything. The
    // counter only grows, so an epoch it has reached stays one it has reached until the build.
    if (list.epoch > counter) list.epoch = 0;
    // Values go stale and aircraft expire by the second, whatever the counter says.
    const uint64_t second = static_cast<uint32_t>(std::time(nullptr));
    return second << 32 | counter;
}

std::string listKeyText(const StatsSources& sources, const ListRequest& list) {
    return std::string(list.tracks ? "tracks" : "flights") + " id " + std::to_string(list.epoch) + " icao " +
           std::to_string(list.selected) + " tid " + std::to_string(list.trackSince) +
           (sources.configuration->metric ? " metric" : " nautical");
}

}  // namespace statsreport
