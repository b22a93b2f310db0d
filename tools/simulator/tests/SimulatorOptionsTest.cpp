/*
 * Checks the simulator's command-line parser. Each test hands an argument list to
 * parseSimulatorOptions and then inspects three things: the filled SimulatorOptions, the
 * ParseResult action (Run, Help or Error) with its text, and the frame limit that frameLimit
 * derives from the options. The local parse helper resets the options before every call, so one
 * SimulatorOptions can be reused across several parses in a test without earlier values carrying
 * over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/simulator/SimulatorOptions.h"

using namespace sim;

namespace {

ParseResult parse(const std::vector<std::string>& arguments, SimulatorOptions& options) {
    // DestinationsAreRead depends on this reset: it expects -o after an earlier --listen to give a
    // File destination.
    options = SimulatorOptions{};
    return parseSimulatorOptions(arguments, options);
}

}  // namespace

TEST(SimulatorOptionsTest, DefaultsWriteBeastToStandardOutputForever) {
    SimulatorOptions options;
    ASSERT_EQ(parse({}, options).action, ParseResult::Action::Run);
    EXPECT_EQ(options.format, FeedFormat::Beast);
    EXPECT_EQ(options.destination, Destination::File);
    EXPECT_EQ(options.path, "-");
    EXPECT_FALSE(options.unpaced);
    // With neither --count nor --duration, the limit is 0. The test name treats this as running
    // forever.
    EXPECT_EQ(frameLimit(options), 0u);
    EXPECT_EQ(options.traffic.framesPerSecond, 200);
    EXPECT_EQ(options.traffic.speedKnots, 0);
    EXPECT_EQ(options.traffic.positionInterval, 0.5);
}

TEST(SimulatorOptionsTest, SpeedIsReadInMetresPerSecond) {
    SimulatorOptions options;
    ASSERT_EQ(parse({"--speed", "290", "--position-interval", "1.9"}, options).action,
              ParseResult::Action::Run);
    // 290 m/s × 3600 / 1852 ≈ 563.71, so --speed takes metres per second and is stored in knots.
    EXPECT_NEAR(options.traffic.speedKnots, 563.71, 0.01);
    EXPECT_DOUBLE_EQ(options.traffic.positionInterval, 1.9);
}

TEST(SimulatorOptionsTest, ReadsEveryOption) {
    SimulatorOptions options;
    const ParseResult result =
        parse({"--seed",  "42",        "--aircraft",      "7",           "--ground",   "2",
               "--lat",   "-33.9",     "--lon",           "151.2",       "--radius",   "80",
               "--rate",  "1000",      "--unpaced",       "--count",     "5000",       "--format",
               "avrmlat", "--connect", "127.0.0.1:30004", "--flip-rate", "0.01",       "--garbage-rate",
               "0.5",     "--truth",   "t.json",          "--epoch",     "1700000000", "--quiet"},
              options);
    // Printing result.text shows the parser's own message if the run is refused.
    ASSERT_EQ(result.action, ParseResult::Action::Run) << result.text;
    EXPECT_EQ(options.traffic.seed, 42u);
    EXPECT_EQ(options.traffic.aircraft, 7);
    EXPECT_EQ(options.traffic.onGround, 2);
    EXPECT_DOUBLE_EQ(options.traffic.receiver.lat, -33.9);
    EXPECT_DOUBLE_EQ(options.traffic.receiver.lon, 151.2);
    EXPECT_DOUBLE_EQ(options.traffic.radiusKm, 80);
    EXPECT_DOUBLE_EQ(options.traffic.framesPerSecond, 1000);
    EXPECT_TRUE(options.unpaced);
    EXPECT_EQ(options.format, FeedFormat::AvrMlat);
    EXPECT_EQ(options.destination, Destination::Connect);
    EXPECT_EQ(options.host, "127.0.0.1");
    // --connect splits host:port at the colon into host and port.
    EXPECT_EQ(options.port, 30004);
    EXPECT_DOUBLE_EQ(options.flipRate, 0.01);
    EXPECT_DOUBLE_EQ(options.garbageRate, 0.5);
    EXPECT_EQ(options.truthPath, "t.json");
    EXPECT_DOUBLE_EQ(options.epochSeconds, 1700000000);
    EXPECT_TRUE(options.quiet);
    // --count 5000 with no --duration gives a limit of exactly 5000.
    EXPECT_EQ(frameLimit(options), 5000u);
}

TEST(SimulatorOptionsTest, CountAndDurationBoundTogether) {
    struct Case {
        std::vector<std::string> arguments;
        std::uint64_t limit;
    };
    // The limit is the smaller of --count and duration × rate, with the rate defaulting to 200.
    // Worked cases: 2 s × 200 = 400; 2 s × 50 = 100; 10 s × 200 = 2000 against count 30 gives 30;
    // 0.001 s × 200 = 0.2, yet the limit is 1, so a positive duration yields at least one frame.
    const std::vector<Case> cases = {
        {{"--count", "100"}, 100},
        {{"--duration", "2"}, 400},
        {{"--duration", "2", "--rate", "50"}, 100},
        {{"--duration", "10", "--count", "30"}, 30},
        {{"--duration", "0.001", "--count", "30"}, 1},
    };
    for (const Case& c : cases) {
        SimulatorOptions options;
        ASSERT_EQ(parse(c.arguments, options).action, ParseResult::Action::Run);
        // Only the first two arguments are printed, which is enough to tell the cases apart.
        EXPECT_EQ(frameLimit(options), c.limit) << c.arguments[0] << " " << c.arguments[1];
    }
}

TEST(SimulatorOptionsTest, DestinationsAreRead) {
    SimulatorOptions options;
    ASSERT_EQ(parse({"--listen", "30005"}, options).action, ParseResult::Action::Run);
    EXPECT_EQ(options.destination, Destination::Listen);
    // A bare port after --listen binds every interface, 0.0.0.0.
    EXPECT_EQ(options.host, "0.0.0.0");
    EXPECT_EQ(options.port, 30005);

    ASSERT_EQ(parse({"--listen", "127.0.0.1:0"}, options).action, ParseResult::Action::Run);
    EXPECT_EQ(options.host, "127.0.0.1");
    // Port 0 is accepted for --listen, although --connect refuses port 0 below.
    EXPECT_EQ(options.port, 0);

    ASSERT_EQ(parse({"-o", "frames.bin"}, options).action, ParseResult::Action::Run);
    EXPECT_EQ(options.destination, Destination::File);
    EXPECT_EQ(options.path, "frames.bin");
}

TEST(SimulatorOptionsTest, BadValuesAreRefusedWithAMessage) {
    // The refused inputs cover several rules. A --ground count above --aircraft is refused. The
    // flip and garbage rates must lie within 0 to 1. --connect needs host:port with a port from 1
    // to 65535. Only one destination may be given. An empty output path is refused, and speed and
    // position interval are bounded at both ends.
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "json"},
        {"--aircraft", "0"},
        {"--aircraft", "many"},
        {"--ground", "5", "--aircraft", "4"},
        {"--rate", "0"},
        {"--rate", "-5"},
        {"--count", "-1"},
        {"--duration", "-1"},
        {"--flip-rate", "1.5"},
        {"--garbage-rate", "-0.1"},
        {"--lat", "91"},
        {"--lon", "-181"},
        {"--radius", "0"},
        {"--connect", "30004"},
        {"--connect", "localhost:"},
        {"--connect", "localhost:0"},
        {"--connect", "localhost:70000"},
        {"--listen", "port"},
        {"--output", "a", "--listen", "1"},
        {"--connect", "h:1", "--listen", "1"},
        {"--no-such-option"},
        {"--output", ""},
        {"--speed", "-1"},
        {"--speed", "5000"},
        {"--position-interval", "0"},
        {"--position-interval", "100"},
    };
    for (const auto& arguments : cases) {
        SimulatorOptions options;
        const ParseResult result = parse(arguments, options);
        // The first and last arguments identify the case when an expectation fails.
        EXPECT_EQ(result.action, ParseResult::Action::Error) << arguments[0] << " " << arguments.back();
        // Every refusal must carry a message for the user.
        EXPECT_FALSE(result.text.empty());
    }
}

TEST(SimulatorOptionsTest, HelpListsTheOptions) {
    SimulatorOptions options;
    const ParseResult result = parse({"--help"}, options);
    ASSERT_EQ(result.action, ParseResult::Action::Help);
    // The help text must mention each of these names. The list is a sample of the options, not all
    // of them.
    for (const char* name :
         {"--seed", "--rate", "--unpaced", "--connect", "--listen", "--flip-rate", "--truth"}) {
        EXPECT_NE(result.text.find(name), std::string::npos) << name;
    }
}
