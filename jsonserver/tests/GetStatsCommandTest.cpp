/*
 * Drives the registered getStats command directly, without a socket, and compares the JSON text it
 * produces byte for byte. The fixture's reply wraps a data object into a request, runs the command
 * against a tree already holding status OK, and serializes the result. Each test first starts the
 * application through the StatsFixture, sometimes with command-line options, then feeds it
 * messages and compares replies. Values that vary between runs, such as the startup time and the
 * change counter, are read back from the application's stats and spliced into the expected text.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <string>

#include "jsonserver/HttpServer.h"
#include "jsonserver/commands/CommandGetStats.h"
#include "jsonserver/src/json_parser_write.h"
#include "jsonserver/tests/StatsFixture.h"

using boost::property_tree::ptree;

namespace {

class GetStatsCommandTest : public StatsFixture {
  protected:
    // The reply bytes of one request, as the registered command and the JSON writer make them.
    std::string reply(const std::string& data) {
        // The data text is spliced in raw, so each argument must itself be a JSON value.
        const ptree request = parse("{\"req\":\"getStats\",\"data\":" + data + "}");
        // at() throws if nothing is registered under getStats, so start() must have run first.
        BaseCommand& command = *app.httpServer->commands.at("getStats");
        ptree tree;
        // The command overwrites this status with ERROR and adds a message on bad input, as the
        // error cases expect.
        tree.put("status", "OK");
        command.execute(request, tree);
        std::ostringstream out;
        // The tiny writer emits no spaces and a trailing newline, which every expected string here
        // ends with.
        write_json_internal_tiny(out, tree);
        return out.str();
    }
};

}  // namespace

TEST_F(GetStatsCommandTest, IsRegisteredAsASynchronousCommandThatStaysFirst) {
    start();
    const auto& command = app.httpServer->commands.at("getStats");
    EXPECT_NE(dynamic_cast<CommandGetStats*>(command.get()), nullptr);
    EXPECT_FALSE(command->isAsync());
    // Adding a second getStats command must leave the first in place, checked by comparing the
    // pointer held under the name.
    app.httpServer->addCommand(boost::make_shared<CommandGetStats>(StatsSources{}));
    EXPECT_EQ(app.httpServer->commands.at("getStats"), command);
}

TEST_F(GetStatsCommandTest, ErrorRepliesByteForByte) {
    start();
    struct Case {
        const char* data;
        const char* message;
    } cases[] = {
        {"{}", "Incorrect stats type"},
        {"{\"statsType\":\"COUNTERS\"}", "Invalid stats type"},
        {"{\"statsType\":\"flights\",\"id\":\"-x\"}", "Invalid index"},
        {"{\"statsType\":\"log\",\"index\":[1]}", "Invalid index"},
        {"{\"statsType\":\"track\",\"tid\":3}", "Icao not found"},
        {"{\"statsType\":\"track\",\"icao\":\"not hex\"}", "Ivalid icao"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reply(c.data), std::string("{\"status\":\"ERROR\",\"message\":\"") + c.message + "\"}\n")
            << c.data;
    }
}

TEST_F(GetStatsCommandTest, VersionAndDisabledLogByteForByte) {
    start({"--disable-web-log"});
    EXPECT_EQ(reply("{\"statsType\":\"ver\"}"),
              "{\"status\":\"OK\",\"stats\":{\"version\":\"v.20170506\"}}\n");
    // The index may be a string: "0" gets the single disabled-log row, while index 1, past that
    // row, gets an empty string instead of an array.
    EXPECT_EQ(reply("{\"statsType\":\"log\",\"index\":\"0\"}"),
              "{\"status\":\"OK\",\"stats\":[[1,4,\"Web Log Disabled.\"]]}\n");
    EXPECT_EQ(reply("{\"statsType\":\"log\",\"index\":1}"), "{\"status\":\"OK\",\"stats\":\"\"}\n");
}

TEST_F(GetStatsCommandTest, CountersByteForByte) {
    start();
    // Read after start() so the expected text carries the same startup time the command reports.
    const std::string startup = std::to_string(app.stats->startupTime);
    EXPECT_EQ(reply("{\"statsType\":\"counters\"}"),
              "{\"status\":\"OK\",\"stats\":{\"counters\":{\"FLIGHTS_MODES\":0,\"FLIGHTS_ADSB\":0,"
              "\"FLIGHTS_MLAT\":0,\"STARTUP_TIME\":" +
                  startup + "},\"additionalPoints\":\"\"}}\n");
}

// Labels are free text: one that looks like the start of a number must still be a JSON string.
TEST_F(GetStatsCommandTest, CountersWithPointsLabelledLikeNumbersAreValidJson) {
    // Points take lat:lon with an optional label after a second colon; the last point has none and
    // comes out with an empty label.
    start({"--location", "-33.5:151.25", "--add-reference-point", "10.5:-20.25:-", "--add-points", "1:2:.",
           "3:4:-1.", "5:6"});
    feed(AircraftFixture::message(0x7C0001, now, 11, 0));
    const std::string startup = std::to_string(app.stats->startupTime);
    EXPECT_EQ(
        reply("{\"statsType\":\"counters\"}"),
        "{\"status\":\"OK\",\"stats\":{\"counters\":{\"TOTAL_MSG\":1,\"MODES_MSG\":1,\"MODES_SHORT\":1,"
        "\"FLIGHTS_MODES\":1,\"FLIGHTS_ADSB\":0,\"FLIGHTS_MLAT\":0,\"STARTUP_TIME\":" +
            startup +
            ",\"RECEIVER_LAT\":-33.5,\"RECEIVER_LON\":151.25,\"REFPOINT_LAT\":10.5,\"REFPOINT_LON\":-20.25,"
            "\"REFPOINT_LABEL\":\"-\"},\"additionalPoints\":[{\"label\":\".\",\"lattitude\":1,"
            "\"longtitude\":2},{\"label\":\"-1.\",\"lattitude\":3,\"longtitude\":4},{\"label\":\"\","
            "\"lattitude\":5,\"longtitude\":6}]}}\n");
}

TEST_F(GetStatsCommandTest, FlightsByteForByte) {
    start();
    feed(adsb(0x4840D6, now, 38000));
    feed(adsb(0x4840D6, now, 38000));
    // Id 0 asks for the full list; the epoch is read afterwards from the same change counter the
    // reply carries, for use as the next poll's id.
    const std::string full = reply("{\"statsType\":\"flights\",\"id\":0}");
    const std::string epoch = std::to_string(app.stats->aircraftTable->changeCounter);
    const std::string t = std::to_string(now);
    const std::string s = std::to_string(app.stats->startupTime);
    EXPECT_EQ(full,
              "{\"status\":\"OK\",\"stats\":{\"M\":false,\"epoch\":" + epoch +
                  ",\"flights\":[{\"A\":38000,\"LA\":52.25,\"LO\":4.5,\"SID\":\"\",\"C\":2,\"AB\":true,"
                  "\"L\":0,\"F\":" +
                  t + ",\"Z\":" + t +
                  ",\"R\":false,\"Y\":false,\"TAM\":0.69999999,\"CFL\":\"\\/img\\/flags\\/Netherlands.bmp\","
                  "\"MC\":\"Netherlands\",\"I\":\"4840D6\"}],\"s\":" +
                  s + "}}\n");

    // The next poll with that epoch: the selected aircraft's new altitude, track, position and
    // count, and the track point stored since.
    ModesData climbed = adsb(0x4840D6, now, 38400);
    climbed.LAT = 52.2578125;  // 870 m north
    feed(climbed);
    const std::string next =
        reply("{\"statsType\":\"flights\",\"id\":" + epoch + ",\"icao\":\"4840D6\",\"tid\":" + epoch + "}");
    // Only the changed fields come back, and the latitude is shortened: 52.2578125 shows as
    // 52.257812 in LA and 52.25781 in the track point.
    EXPECT_EQ(next, "{\"status\":\"OK\",\"stats\":{\"M\":false,\"epoch\":" +
                        std::to_string(app.stats->aircraftTable->changeCounter) +
                        ",\"flights\":[{\"A\":38400,\"T\":0,\"LA\":52.257812,\"C\":3,\"TRACK\":[[52.25781,4."
                        "50000,38400]],"
                        "\"I\":\"4840D6\"}],\"s\":" +
                        s + "}}\n");
}
