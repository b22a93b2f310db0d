// What a reply of the aircraft list reports depends on, so that identical requests can share it.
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

bool sharedReplyKey(const StatsSources& sources, const ptree& request, std::string& text,
                    uint64_t& tableState) {
    const boost::optional<std::string> type = request.get_optional<std::string>("data.statsType");
    if (!type || (*type != "flights" && *type != "tracks") || !sources.stats || !sources.stats->aircraftTable)
        return false;
    uint32_t clientEpoch = 0;
    uint32_t trackSince = 0;
    uint32_t selected = 0;
    if (*type == "flights") {
        // Read as the report reads them; an unreadable epoch is an error, answered apart.
        const boost::optional<uint32_t> id = request.get_optional<uint32_t>("data.id");
        if (!id) return false;
        clientEpoch = *id;
        const boost::optional<std::string> icao = request.get_optional<std::string>("data.icao");
        selected = icao ? parseIcao(*icao) : 0;
        // Only the selected aircraft's track depends on it.
        trackSince = selected != 0 ? request.get<uint32_t>("data.tid", 0) : 0;
    }
    uint32_t counter = 0;
    {
        AircraftTable& table = *sources.stats->aircraftTable;
        std::lock_guard<std::mutex> guard(table.lock);
        counter = table.changeCounter;
    }
    // An epoch ahead of the counter is answered as 0: the same reply.
    if (clientEpoch > counter) clientEpoch = 0;
    text = *type + " id " + std::to_string(clientEpoch) + " icao " + std::to_string(selected) + " tid " +
           std::to_string(trackSince) + (sources.configuration->metric ? " metric" : " nautical");
    // Values go stale and aircraft expire by the second, whatever the counter says.
    const uint64_t second = static_cast<uint32_t>(std::time(nullptr));
    tableState = second << 32 | counter;
    return true;
}

}  // namespace statsreport
