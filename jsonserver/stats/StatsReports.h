#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>

class Configuration;
class CoverageEstimator;
class Stats;

// What the reports read: the settings, the statistics with their aircraft table (absent without
// a web port), and the receiver position fixed by "location" (null without it).
struct StatsSources {
    const Configuration* configuration = nullptr;
    Stats* stats = nullptr;
    const CoverageEstimator* fixedPosition = nullptr;
};

// The reports of the "getStats" request. Each fills the "stats" tree of one reply; each
// takes the lock of what it reads and builds the tree after releasing it.
namespace statsreport {

// A request the report cannot answer; its text is the reply's message.
class StatsRequestError : public std::runtime_error {
  public:
    explicit StatsRequestError(const std::string& message) : std::runtime_error(message) {}
};

// Answers one "getStats" request: reads "data.statsType", adds "stats" to `reply` and sets
// "status", or sets "status" "ERROR" with "message" and no "stats".
void answer(const StatsSources& sources, const boost::property_tree::ptree& request,
            boost::property_tree::ptree& reply);

// Messages by downlink format and by ADS-B type code.
void putDf(const StatsSources& sources, boost::property_tree::ptree& stats);
// Message counters, aircraft now heard, start time, receiver and reference positions, points.
void putCounters(const StatsSources& sources, boost::property_tree::ptree& stats);
// Distance histogram, messages and positions by hour, polar diagram.
void putChart(const StatsSources& sources, boost::property_tree::ptree& stats);
// The polar diagram alone: messages by distance band and sector, farthest distance per sector.
void putPolar(const StatsSources& sources, boost::property_tree::ptree& stats);
// The farthest position per degree of bearing.
void putPolarDistances(const StatsSources& sources, boost::property_tree::ptree& stats);

// The aircraft that changed since the client's epoch ("data.id"), one of them with its track.
void putFlights(const StatsSources& sources, const boost::property_tree::ptree& request,
                boost::property_tree::ptree& stats);
// Every aircraft with all its values and its whole track.
void putTracks(const StatsSources& sources, boost::property_tree::ptree& stats);
// The altitude and speed chart of one aircraft ("data.icao").
void putTrack(const StatsSources& sources, const boost::property_tree::ptree& request,
              boost::property_tree::ptree& stats);

// The web log lines after the client's last one ("data.index").
void putLog(const StatsSources& sources, const boost::property_tree::ptree& request,
            boost::property_tree::ptree& stats);
// The web log lines after the client's `index`; "stats" becomes an array.
void webLogToJson(boost::property_tree::ptree& stats, uint32_t index, bool enabled);
// The program version.
void putVersion(boost::property_tree::ptree& stats);

// An ICAO address given as hexadecimal text; unreadable text reads as 0.
uint32_t parseIcao(const std::string& text);

// For the aircraft list reports ("flights" and "tracks"), whose replies identical requests may
// share: the request's fields as the report reads them and the options the reply shows in `text`,
// the aircraft table's change counter and the second in `tableState`. False for every other
// request, and for one the report answers with an error.
bool sharedReplyKey(const StatsSources& sources, const boost::property_tree::ptree& request,
                    std::string& text, uint64_t& tableState);

}  // namespace statsreport
