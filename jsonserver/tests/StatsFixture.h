/*
 * Gives each test an Application built from a command line that always carries the web port, and
 * lets it push decoded messages into that Application's statistics. start() must run first: it
 * puts the program name and port before the test's own arguments, parses them, creates the web
 * server and asserts that statistics exist, which feed() then updates. adsb() builds a downlink
 * format 17 message with a fixed position at 52.25, 4.5 and the altitude asked for, and parse()
 * turns JSON text into a property tree.
 */
#pragma once

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/Application.h"
#include "core/app/CommandLine.h"
#include "core/Configuration.h"
#include "core/Logger.h"
#include "core/aircraft/Stats.h"
#include "core/model/Message.h"
#include "core/tests/AircraftFixture.h"

// An Application made from a command line with a web port, fed with decoded messages.
class StatsFixture : public ::testing::Test {
  protected:
    Application app;
    // The one message object passed beside every ModesData that feed() gives to the statistics.
    Message msg;
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));

    void start(std::vector<const char*> args = {}) {
        args.insert(args.begin(), {"skyloom", "--web", "8080"});
        Logger::setConsole(false, LOG_INFO);
        // An ASSERT inside a void helper returns only from start(), not from the calling test.
        ASSERT_EQ(parseCommandLine(*app.configuration, static_cast<int>(args.size()), args.data()),
                  PARSE_CONTINUE);
        app.createWebServer();
        ASSERT_TRUE(app.stats);
    }

    static boost::property_tree::ptree parse(const std::string& json) {
        std::istringstream in(json);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(in, tree);
        return tree;
    }

    void feed(const ModesData& d) { app.stats->update(msg, d); }
    static ModesData adsb(uint32_t icao, uint32_t t, int32_t feet) {
        ModesData d = AircraftFixture::message(icao, t, 17, 11);
        AircraftFixture::position(d, 52.25, 4.5);
        AircraftFixture::altitude(d, feet);
        return d;
    }
};
