// The whole reply text of a settled "flights" or "tracks" request.
#include <boost/property_tree/ptree.hpp>
#include <exception>
#include <string>

#include "core/JsonTree.h"
#include "jsonserver/RetiredReply.h"
#include "jsonserver/src/json_parser_write.h"
#include "jsonserver/stats/StatsReports.h"

using boost::property_tree::ptree;

namespace statsreport {

bool writeListReply(const StatsSources& sources, const ListRequest& list, std::string& json) {
    ptree reply;
    reply.put("status", "OK");
    bool built = true;
    try {
        ptree stats;
        putList(sources, list, stats);
        jsontree::appendMoved(reply, "stats", stats);
    } catch (const std::exception&) {
        reply.put("message", "Can't get stats");
        reply.put("status", "ERROR");
        built = false;
    }
    json.clear();
    writeJsonText(json, reply);
    retiredreply::retire(reply);
    return built;
}

}  // namespace statsreport
