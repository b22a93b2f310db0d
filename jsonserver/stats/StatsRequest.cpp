// Choosing the report of a "getStats" request and turning failures into error replies.
#include <boost/property_tree/ptree.hpp>
#include <exception>
#include <string>

#include "core/JsonTree.h"
#include "jsonserver/stats/StatsReports.h"

using boost::property_tree::ptree;

namespace {
// The failure paths never add "stats", so an error reply holds only message and status.
void fail(ptree& reply, const std::string& message) {
    reply.put("message", message);
    reply.put("status", "ERROR");
}
}  // namespace

namespace statsreport {

void answer(const StatsSources& sources, const ptree& request, ptree& reply) {
    std::string type;
    // A missing or unreadable statsType gives "Incorrect stats type"; readable text naming no
    // report gives "Invalid stats type" below.
    try {
        type = request.get<std::string>("data.statsType");
    } catch (const boost::property_tree::ptree_error&) {
        fail(reply, "Incorrect stats type");
        return;
    }
    // A type's position here is its case number in the switch below, with "ver" at 8 reaching the
    // default. A new type must be added at the same position in both.
    static const char* const kTypes[] = {"df",    "counters", "chart", "polarDistances", "flights", "tracks",
                                         "track", "log",      "ver"};
    int chosen = -1;
    for (int i = 0; i < static_cast<int>(std::size(kTypes)); ++i)
        if (type == kTypes[i]) chosen = i;
    if (chosen < 0) {
        fail(reply, "Invalid stats type");
        return;
    }

    // Built apart and moved in only when complete: a failed report leaves no partial "stats".
    ptree stats;
    try {
        switch (chosen) {
            case 0:
                putDf(sources, stats);
                break;
            case 1:
                putCounters(sources, stats);
                break;
            case 2:
                putChart(sources, stats);
                break;
            case 3:
                putPolarDistances(sources, stats);
                break;
            case 4:
                putFlights(sources, request, stats);
                break;
            case 5:
                putTracks(sources, stats);
                break;
            case 6:
                putTrack(sources, request, stats);
                break;
            case 7:
                putLog(sources, request, stats);
                break;
            default:
                putVersion(stats);
                break;
        }
    } catch (const StatsRequestError& e) {
        fail(reply, e.what());
        return;
    } catch (const std::exception&) {
        fail(reply, "Can't get stats");
        return;
    }
    // Status "OK" is set only after the complete "stats" has been moved in.
    jsontree::appendMoved(reply, "stats", stats);
    reply.put("status", "OK");
}

}  // namespace statsreport
