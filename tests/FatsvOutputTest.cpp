/*
 * Feeds real-time simulated traffic into a relay with a fatsv output and checks when each
 * aircraft's lines come out. parseFatsv splits a line into alternating tab-separated keys and
 * values. The test connects the client first, then runs the simulator against the input for 12 s
 * while reading the output for 14 s. It groups each line's clock by hexid and checks the delay
 * before an aircraft's first line and the gap between its lines.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

std::map<std::string, std::string> parseFatsv(const std::string& line) {
    std::map<std::string, std::string> pairs;
    std::stringstream in(line);
    std::string key, value;
    while (std::getline(in, key, '\t') && std::getline(in, value, '\t')) pairs[key] = value;
    return pairs;
}

}  // namespace

TEST(FatsvOutputTest, ClientGetsDueLinesOfAircraftFedOverTcp) {
    const int in = freeTcpPort();
    const int out = freeTcpPort();
    SkyloomProcess relay({"--inServer", std::to_string(in), "--outServer", "fatsv:" + std::to_string(out),
                          "--filter-nocountry"});
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started"));
    TcpPeer client;
    ASSERT_TRUE(client.connect(out));
    ASSERT_TRUE(relay.waitForOutput("outServer(fatsv:" + std::to_string(out) + ") 127.0.0.1:"));

    // Real-time traffic for 12 s: a few aircraft, some of them on the ground.
    const long started = static_cast<long>(std::time(nullptr));
    SkyloomProcess simulator(
        std::vector<std::string>{"--connect", "127.0.0.1:" + std::to_string(in), "--rate", "300", "--aircraft",
                                 "8", "--ground", "3", "--seed", "5", "--duration", "12", "--quiet"},
        SKYLOOM_SIM_EXECUTABLE);
    const std::string text = client.readFor(seconds(14));
    simulator.waitExit(seconds(5));
    relay.signal(SIGTERM);
    EXPECT_EQ(relay.waitExit(), 0);

    std::map<std::string, std::vector<long>> clocks;
    std::istringstream lines(text);
    std::string line;
    int ground = 0;
    while (std::getline(lines, line)) {
        const auto pairs = parseFatsv(line);
        ASSERT_TRUE(pairs.count("clock") && pairs.count("hexid")) << line;
        // hexid must be uppercase hex and must not start with '0'.
        EXPECT_EQ(pairs.at("hexid").find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
        EXPECT_NE(pairs.at("hexid")[0], '0') << "no leading zeros: " << line;
        clocks[pairs.at("hexid")].push_back(std::stol(pairs.at("clock")));
        if (pairs.count("airGround") && pairs.at("airGround") == "G") ++ground;
    }
    ASSERT_FALSE(clocks.empty()) << relay.output();
    EXPECT_GT(ground, 0);
    for (const auto& [hexid, times] : clocks) {
        // Nothing in the first 5 s of an aircraft, and never two lines less than 5 s apart.
        EXPECT_GE(times.front(), started + 4) << hexid;
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 5) << hexid;
    }
}
