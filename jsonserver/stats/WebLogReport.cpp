// The "log" and "ver" reports.
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "core/Configuration.h"
#include "core/JsonTree.h"
#include "core/Logger.h"
#include "jsonserver/stats/StatsReports.h"

using boost::property_tree::ptree;
using namespace jsontree;

namespace {
// The one line shown when the web log is switched off.
constexpr int32_t kDisabledLineSequence = 1;

// Each line is a three-element array of strings: sequence, level and text.
void putLine(ptree& stats, int32_t sequence, int level, const std::string& text) {
    ptree& line = appendElement(stats);
    appendElement(line, std::to_string(sequence));
    appendElement(line, std::to_string(level));
    appendElement(line, text);
}
}  // namespace

namespace statsreport {

void putLog(const StatsSources& sources, const ptree& request, ptree& stats) {
    uint32_t index = 0;
    try {
        index = request.get<uint32_t>("data.index");
    } catch (const boost::property_tree::ptree_error&) {
        throw StatsRequestError("Invalid index");
    }
    webLogToJson(stats, index, !sources.configuration->disableWebLog);
}

void webLogToJson(ptree& stats, uint32_t index, bool enabled) {
    if (!enabled) {
        // With the log disabled, only a client at index 0 gets the single line; any other index
        // gets an empty array, so the line is sent once.
        if (index == 0) putLine(stats, kDisabledLineSequence, LOG_INFO, "Web Log Disabled.");
        return;
    }
    std::vector<WebLogEntry> lines;
    // Lines are copied out inside the callback, and the tree is built only after readWebLog
    // returns.
    Logger::readWebLog([&](const std::list<WebLogEntry>& log, int32_t nextSequence) {
        // An index beyond the next line number comes from before a restart: send everything.
        const uint32_t threshold = static_cast<uint32_t>(nextSequence) < index ? 0 : index;
        // Walks the list from its back, so lines reach the reply in the reverse of the list's
        // order.
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (static_cast<uint32_t>(it->sequence) > threshold) lines.push_back(*it);
    });
    for (const WebLogEntry& entry : lines) putLine(stats, entry.sequence, entry.level, entry.line);
}

void putVersion(ptree& stats) {
    appendLeaf(stats, "version", programVersion);
}

}  // namespace statsreport
