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

// A "flights" or "tracks" request as its reply is built. Its epoch is settled once, and both the
// key under which identical requests share the reply and the reply itself are made from it.
struct ListRequest {
    bool tracks = false;      // every aircraft with its whole track
    uint32_t epoch = 0;       // 0: everything; once settled, else one the table's counter has reached
    uint32_t selected = 0;    // the address whose track is sent along; 0: none
    uint32_t trackSince = 0;  // its track points from this change counter on; 0: all
};

// Reads "data.statsType" "flights" or "tracks" and their fields as the report reads them; false
// for any other request. Throws StatsRequestError when the epoch ("data.id") is unreadable.
bool readListRequest(const boost::property_tree::ptree& request, ListRequest& list);
// Settles the epoch against the aircraft table's change counter, under its lock: one ahead of it
// becomes 0. Returns the table's state for a shared reply: the second and the counter.
uint64_t settleEpoch(const StatsSources& sources, ListRequest& list);
// What the reply of a settled list request depends on besides the table: its fields and the
// options the reply shows.
std::string listKeyText(const StatsSources& sources, const ListRequest& list);
// The "stats" of a settled list request.
void putList(const StatsSources& sources, const ListRequest& list, boost::property_tree::ptree& stats);
// The whole reply text of a settled list request, "\n" included, replacing `json`. False when the
// report failed and `json` holds the error reply instead.
bool writeListReply(const StatsSources& sources, const ListRequest& list, std::string& json);

}  // namespace statsreport
