#include "jsonserver/commands/CommandGetStats.h"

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
    return statsreport::sharedReplyKey(sources, request, key.text, key.tableState);
}
