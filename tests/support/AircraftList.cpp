/*
 * Reads the page's aircraft list with a "getStats" request for "flights", and keeps asking until
 * the caller's test accepts it. readAircraft makes one exchange on a fresh connection and turns
 * the JSON reply into a map keyed by each entry's "I" value. pollAircraft repeats that through
 * waitUntil and hands each new list to `done`.
 */
#include "support/AircraftList.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <sstream>

#include "support/HttpExchange.h"
#include "support/WaitUntil.h"

namespace testsupport {

namespace {

AircraftList readAircraft(int webPort) {
    HttpConnection http(webPort);
    const HttpReply reply =
        http.exchange(httpPostJson(R"({"req":"getStats","data":{"statsType":"flights","id":0}})"));
    boost::property_tree::ptree tree;
    std::istringstream in(reply.body);
    AircraftList aircraft;
    try {
        boost::property_tree::read_json(in, tree);
    } catch (const boost::property_tree::json_parser_error&) {
        return aircraft;  // no reply yet
    }
    // A reply without "stats.flights" gives an empty list, just as an unparsable one does.
    const auto list = tree.get_child_optional("stats.flights");
    if (!list) return aircraft;
    for (const auto& element : *list) {
        AircraftValues& values = aircraft[element.second.get<std::string>("I")];
        for (const auto& member : element.second) values[member.first] = member.second.data();
    }
    return aircraft;
}

}  // namespace

AircraftList pollAircraft(int webPort, const std::function<bool(AircraftList&)>& done) {
    AircraftList aircraft;
    waitUntil(
        [&] {
            // Each round replaces the list, so the list returned is the last one read, whether or
            // not `done` accepted it.
            aircraft = readAircraft(webPort);
            return done(aircraft);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    return aircraft;
}

}  // namespace testsupport
