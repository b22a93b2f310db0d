// What others can make the running binary write into its log stays bounded: the start of an outside
// reply that does not parse, not the megabytes of it; the session lines of a UDP input, however
// many senders come and go; a database failure that repeats with every aircraft. What is left
// out is counted on the lines written, so nothing is lost from the record. Each test prints its
// figures, starting "[log bound]".

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ThrottledError.h"
#include "infoservices/OutsideServices.h"
#include "infoservices/client/HttpClient.h"
#include "infoservices/tests/support/StandInServer.h"
#include "support/BaseStationFile.h"
#include "support/FeedPeers.h"
#include "support/HttpExchange.h"
#include "support/IsolatedNetwork.h"
#include "support/Sanitized.h"
#include "support/SimulatorTruth.h"
#include "support/SkyloomProcess.h"
#include "support/SourceAddress.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

// Reads what the relay has written to its console so far, so that its pipe never fills.
void drain(SkyloomProcess& process, milliseconds reading = milliseconds(20)) {
    process.waitForOutput(std::string(1, '\0'), reading);
}

std::size_t linesIn(const std::string& text) {
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// How many occurrences the lines of `source` ending in `ending` stand for: one each, plus the
// number each says it left out. Counts the lines too.
std::size_t reportsOf(const std::string& output, const std::string& source, const std::string& ending,
                      std::size_t& lines) {
    const std::regex line(".*" + escaped(source) + "\\S*" + escaped(ending) +
                          "( \\((\\d+) more since the last report\\))?");
    std::istringstream in(output);
    std::size_t reports = 0;
    lines = 0;
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        ++lines;
        reports += 1 + (match[2].matched ? std::stoul(match[2]) : 0);
    }
    return reports;
}

std::string avrLine(const std::string& hex) {
    return "*" + hex + ";\r\n";
}

}  // namespace

TEST(BoundedLogTest, FiftyThousandUdpSendersWriteFewLinesAndEveryFrameIsRelayed) {
    constexpr int kSenders = kSanitized ? 20000 : 50000;
    // Sent, then read back: well within what the input socket's queue holds (some 200 datagrams).
    constexpr int kBatch = 50;
    const int in = freeTcpPort(), avrPort = freeTcpPort();
    SkyloomProcess relay(
        {"--inServerUdp", std::to_string(in), "--outServer", "avr:" + std::to_string(avrPort)});
    ASSERT_TRUE(relay.waitForOutput("inServerUdp(" + std::to_string(in) + ") started")) << relay.output();
    TcpPeer avr;
    ASSERT_TRUE(avr.connect(avrPort));
    ASSERT_TRUE(relay.waitForOutput("outServer(avr:" + std::to_string(avrPort) + ") 127.0.0.1:"));
    // One sender makes the filter trust the address: from its third frame on, every frame passes.
    UdpSender first;
    for (uint32_t n = 0; n < 3; ++n) first.sendTo(in, beastFrame(numberedFrame(n)));
    ASSERT_EQ(avr.read(avrLine(numberedFrame(2)).size()), avrLine(numberedFrame(2))) << relay.output();
    drain(relay);

    const std::size_t logBefore = relay.output().size();
    const auto start = Clock::now();
    std::size_t relayed = 0;
    std::set<std::string> distinct;
    for (int first = 0; first < kSenders; first += kBatch) {
        std::string expected;
        for (int i = first; i < first + kBatch && i < kSenders; ++i) {
            // A sender of its own each: 127.1.x.y, its port picked by the kernel.
            const std::string source = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            const std::string frame = numberedFrame(static_cast<uint32_t>(1000 + i));
            ASSERT_TRUE(sendDatagramFrom(source, 0, in, beastFrame(frame)));
            expected += avrLine(frame);
        }
        // The console is read meanwhile: a relay that writes much must not stall on its pipe.
        std::string got;
        const bool whole = waitUntil(
            [&] {
                got += avr.read(expected.size() - got.size(), milliseconds(10));
                drain(relay, milliseconds(5));
                return got.size() >= expected.size();
            },
            seconds(20), milliseconds(0));
        ASSERT_TRUE(whole) << "senders from " << first << "\n" << relay.output().substr(logBefore, 2000);
        for (std::size_t at = 0; at < got.size();) {
            const std::size_t end = got.find('\n', at) + 1;
            distinct.insert(got.substr(at, end - at));
            at = end;
        }
        relayed += static_cast<std::size_t>(std::min(kBatch, kSenders - first));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    drain(relay);
    const std::size_t floodLines = linesIn(relay.output().substr(logBefore));
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSenders));
    EXPECT_LT(floodLines, 1000u);

    relay.signal(SIGTERM);
    ASSERT_EQ(relay.waitExit(seconds(30)), 0);
    std::size_t connectedLines = 0, detectedLines = 0, disconnectedLines = 0;
    const std::string& out = relay.output();
    const std::string input = "inServerUdp(" + std::to_string(in) + ") ";
    const std::size_t connected = reportsOf(out, input, " connected", connectedLines);
    const std::size_t detected = reportsOf(out, input, " BEAST data stream detected", detectedLines);
    const std::size_t disconnected = reportsOf(out, input, " disconnected", disconnectedLines);
    std::printf(
        "[log bound] %d UDP senders of one frame each in %.1f s: %zu frames relayed, %zu log lines "
        "meanwhile; "
        "connected %zu in %zu lines, detected %zu in %zu lines, disconnected %zu in %zu lines\n",
        kSenders, elapsed, relayed, floodLines, connected, connectedLines, detected, detectedLines,
        disconnected, disconnectedLines);
    // Nothing is lost from the record: every sender counted once each way, the first one too.
    EXPECT_EQ(connected, static_cast<std::size_t>(kSenders + 1));
    EXPECT_EQ(detected, static_cast<std::size_t>(kSenders + 1));
    EXPECT_EQ(disconnected, static_cast<std::size_t>(kSenders + 1));
}

namespace {

// The airport and aircraft data service's host leads to a stand-in on this machine (needs root).
class UnparsableRepliesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why =
            isolateNetwork({kAirportDataHost, kMetarTextHost, kAviationWeatherHost, kNotamSearchHost});
        if (!why.empty()) GTEST_SKIP() << "needs root to run in a network namespace of its own: " << why;
    }
};

}  // namespace

TEST_F(UnparsableRepliesTest, ThirtyRepliesOfEightMegabytesThatAreNoJsonLeaveLessThanAMegabyteInTheLog) {
    constexpr int kReplies = 30;
    const std::string junk = "<html>" + std::string(kMaxReplyBodyBytes - 6, 'x');
    standin::StandInServer service(80, [&](const std::string&) { return standin::okReply(junk); });
    const int webPort = freeTcpPort();
    SkyloomProcess server({"--web", std::to_string(webPort)});
    {
        HttpConnection probe(webPort);  // waits for the port to answer
        ASSERT_TRUE(probe.exchange(httpGet("/")).complete) << server.output();
    }
    drain(server);
    const std::size_t logBefore = server.output().size();
    int invalid = 0;
    for (int i = 0; i < kReplies; ++i) {
        // One after another: a reply of this size takes a good part of what outside replies may hold.
        HttpConnection connection(webPort);
        const std::string code = "E" + std::to_string(100 + i);
        const HttpReply reply = connection.exchange(
            httpPostJson(R"({"req":"api","data":{"api":"airport","q":")" + code + R"("}})"));
        invalid += reply.body.find("Invalid api reponse") != std::string::npos;
        drain(server);
    }
    server.signal(SIGTERM);
    ASSERT_EQ(server.waitExit(seconds(30)), 0);
    const std::string log = server.output().substr(logBefore);
    std::printf(
        "[log bound] %d outside replies of %zu bytes that are no JSON: %d answered as invalid, log grew %zu "
        "bytes\n",
        kReplies, junk.size(), invalid, log.size());
    EXPECT_EQ(invalid, kReplies);
    EXPECT_EQ(service.requestCount(), static_cast<std::size_t>(kReplies));
    EXPECT_LT(log.size(), 1u << 20);
    // Each still says what came: the start of it and its size.
    EXPECT_EQ(countLines(log, "Cant't parse response <html>xxxx"), kReplies);
    EXPECT_EQ(countLines(log, "... (" + std::to_string(junk.size()) + " bytes)"), kReplies);
}

TEST(BoundedLogTest, ADatabaseThatRefusesEveryNewAircraftWritesItsErrorAFewTimesASecondWithTheCount) {
    constexpr int kAircraft = 300;
    TempDir dir;
    const std::string path = dir.path("basestation.sqb");
    createBaseStationFile(path);
    // Every new aircraft is refused, as a file that can no longer be written refuses it; one known
    // aircraft, heard last, shows by its flight row when the look-ups before it have all run.
    SqlFile(path).exec(
        "INSERT INTO Aircraft (ModeS,Registration,FirstCreated,LastModified) VALUES "
        "('4840D6','MARKER','x','x');"
        "CREATE TRIGGER Refuse BEFORE INSERT ON Aircraft BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::string frames = dir.path("frames.bin");
    simulate(
        {"--seed", "29", "--aircraft", std::to_string(kAircraft), "--count", std::to_string(kAircraft * 100)},
        frames);
    const int in = freeTcpPort();
    SkyloomProcess relay(
        {"--web", std::to_string(freeTcpPort()), "--db", path, "--inServer", std::to_string(in)});
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay.output();
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    const auto start = Clock::now();
    ASSERT_TRUE(receiver.sendAll(fileBytes(frames)));
    const std::string refused = "sqlite3_step() refused 19 (file " + path + ")";
    ASSERT_TRUE(relay.waitForOutput(refused, seconds(20))) << relay.output();
    std::string marker;
    for (uint32_t n = 0; n < 6; ++n) marker += beastFrame(numberedFrame(n));
    ASSERT_TRUE(receiver.sendAll(marker));
    // The console is read meanwhile, so that it never holds the relay up.
    const bool lookedUp = waitUntil(
        [&] {
            drain(relay);
            return SqlFile(path).number("SELECT COUNT(*) FROM Flights") == 1;
        },
        seconds(60), milliseconds(100));
    ASSERT_TRUE(lookedUp) << relay.output().substr(0, 4096);
    // The count of what was left out is written while the program runs, not only when it stops:
    // it is due a second after the first failure.
    EXPECT_TRUE(relay.waitForOutput(refused + " (", ThrottledLine::kInterval + seconds(1)))
        << relay.output().substr(0, 4096);
    relay.signal(SIGTERM);
    ASSERT_EQ(relay.waitExit(seconds(30)), 0) << relay.output().substr(0, 4096);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t lines = 0;
    const std::size_t reports = reportsOf(relay.output(), refused, "", lines);
    std::printf(
        "[log bound] %d new aircraft refused by the database over %.1f s: %zu failures in %zu lines\n",
        kAircraft, elapsed, reports, lines);
    // Each aircraft failed on its own at least once, and all of it is on record; a few whole lines
    // come a second, and one with the count.
    EXPECT_GE(reports, static_cast<std::size_t>(kAircraft));
    EXPECT_LE(lines, (ThrottledLine::kBurst + 1) * (static_cast<std::size_t>(elapsed) + 1));
}
