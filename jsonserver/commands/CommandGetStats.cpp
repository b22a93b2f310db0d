/*
 * Answers getStats through statsreport, and offers a shared reply key only for list requests it
 * can read without error.
 */
#include "jsonserver/commands/CommandGetStats.h"

#include <string>

#include "core/aircraft/Stats.h"

void CommandGetStats::execute(const boost::property_tree::ptree& request,
                              boost::property_tree::ptree& reply) {
    statsreport::answer(sources, request, reply);
}

const std::string& CommandGetStats::name() const {
    static const std::string kName = "getStats";
    return kName;
}

bool CommandGetStats::isAsync() const {
    return false;
}

bool CommandGetStats::sharedReplyKey(const boost::property_tree::ptree& request, SharedReplyKey& key) const {
    if (!sources.stats || !sources.stats->aircraftTable) return false;
    statsreport::ListRequest list;
    try {
        // A request that is not a list, or whose reading throws, returns false and goes through
        // execute, which answers it alone.
        if (!statsreport::readListRequest(request, list)) return false;
    } catch (const statsreport::StatsRequestError&) {
        return false;  // answered apart, with its error
    }
    key.tableState = statsreport::settleEpoch(sources, list);
    key.text = statsreport::listKeyText(sources, list);
    // The closure holds its own copies of sources and list, so the build needs neither this
    // request nor the command.
    key.build = [sources = sources, list](std::string& json) {
        return statsreport::writeListReply(sources, list, json);
    };
    return true;
}
