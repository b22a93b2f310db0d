#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
using std::chrono::milliseconds;

// With a web port the aircraft table, statistics and the database worker exist and every decoded
// message goes through them; the relay must still pass everything on and stop cleanly with
// flights open.
TEST(AircraftStateTest, TableAndStatisticsRideAlongWithTheRelay) {
    const std::string path = "/tmp/skyloom-state-" + std::to_string(getpid()) + ".bin";
    {
        SkyloomProcess simulator({"--seed", "3", "--aircraft", "50", "--count", "30000", "--unpaced", "--quiet",
                                  "--format", "avr", "-o", path},
                                 SKYLOOM_SIM_EXECUTABLE);
        ASSERT_EQ(simulator.waitExit(std::chrono::seconds(30)), 0);
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    unlink(path.c_str());
    const std::string frames = content.str();

    const int in = freeTcpPort();
    const int out = freeTcpPort();
    const int web = freeTcpPort();
    SkyloomProcess relay({"--web", std::to_string(web), "--location", "52.0:4.5", "--inServer", std::to_string(in),
                          "--outServer", "avr:" + std::to_string(out), "--flight-expire-time", "60", "--filter-nocountry"});
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay.output();
    TcpPeer client;
    ASSERT_TRUE(client.connect(out));
    ASSERT_TRUE(relay.waitForOutput("outServer(avr:" + std::to_string(out) + ") 127.0.0.1:"));
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    receiver.sendAll(frames);
    receiver.close();
    const std::string text = client.readFor(milliseconds(1500));
    // Nearly every frame comes out; the filter holds back only an address's first frames.
    EXPECT_GT(text.size(), frames.size() * 9 / 10);
    relay.signal(SIGTERM);
    EXPECT_EQ(relay.waitExit(), 0);
    EXPECT_NE(relay.output().find("Closed successfully"), std::string::npos) << relay.output();
    EXPECT_EQ(relay.output().find("ERROR"), std::string::npos) << relay.output();
}
