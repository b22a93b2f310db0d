// The running server's Vadez-E table, fed by the simulator, read over HTTP and checked against
// the simulator's ground truth.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Geodesy.h"
#include "core/tests/FileBytes.h"
#include "support/FeedPeers.h"
#include "support/SimulatorTruth.h"
#include "support/SkyloomProcess.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using std::chrono::milliseconds;

namespace {

// One HTTP/1.0 exchange: the server closes after its reply.
std::string httpExchange(int port, const std::string& request) {
    // Each call opens its own connection and sends one request, because the server closes the
    // connection after its reply.
    TcpPeer client;
    // A failed connect yields an empty reply. bodyOf turns that into an empty body, so the wait in
    // feedAndRead simply polls again.
    if (!client.connect(port)) return "";
    client.sendAll(request);
    // Reads at most 16 << 20 bytes (16 MiB) and allows five seconds for them to arrive.
    return client.read(16 << 20, std::chrono::seconds(5));
}

std::string bodyOf(const std::string& reply) {
    // The header block ends at the first blank line, and + 4 skips its CR LF CR LF. A reply
    // without one, such as an empty or cut-off reply, gives an empty body.
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::vector<std::string> linesOf(const std::string& body) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on CR LF, so "a\r\nb\r\n" gives {"a", "b"} and leaves start at 6, the body's size.
    // Text after the last CR LF is dropped and caught by the check below.
    for (std::size_t end; (end = body.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(body.substr(start, end - start));
    }
    EXPECT_EQ(start, body.size()) << "every line ends in CR LF";
    return lines;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Empty fields are kept: "A::B" gives {"A", "", "B"}. A line with n colons gives n + 1 fields,
    // so the 84 fields expected below mean 83 colons.
    for (;;) {
        const std::size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return fields;
        start = colon + 1;
    }
}

double angleBetween(double a, double b) {
    // Gives the smaller angle between two bearings, from 0 to 180. For 350 and 10: 340 + 540 =
    // 880, fmod gives 160, and |160 - 180| = 20. Adding 540 keeps fmod's argument positive for
    // bearings in [0, 360).
    return std::fabs(std::fmod(a - b + 540.0, 360.0) - 180.0);
}

// Tolerances. CPR positions are good to a few metres; the other values are those of the
// aircraft's last reports, which may be a moment older or newer than its last position.
constexpr double kPositionMeters = 30;
constexpr int kAltitudeFeet = 150;
constexpr double kSpeedKnots = 6;
constexpr double kTrackDegrees = 6;

class GlobesTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps concurrently running test binaries from writing the
        // same file.
        const std::string path = "/tmp/skyloom-globes-" + std::to_string(getpid()) + ".bin";
        // The truth returned here is the simulator's record of its 25 aircraft, and every table
        // field below is checked against it.
        truth = simulate({"--seed", "5", "--aircraft", "25", "--count", "12000", "--format", "beast"}, path);
        // The frames are held in memory for feedAndRead, so the file is no longer needed once
        // read.
        frames = fileBytes(path);
        unlink(path.c_str());
        inPort = freeTcpPort();
        globesPort = freeTcpPort();
        process = std::make_unique<SkyloomProcess>(
            std::vector<std::string>{"--inServer", std::to_string(inPort), "--globes",
                                     std::to_string(globesPort) + ":table:EHAM7", "--filter-nocountry"});
        // Both startup lines are awaited before any test connects, so no connection reaches a port
        // that is not yet listening.
        ASSERT_TRUE(process->waitForOutput("GlobeS(" + std::to_string(globesPort) + ":table:EHAM7) started"));
        ASSERT_TRUE(process->waitForOutput("inServer(" + std::to_string(inPort) + ") started"));
    }

    void TearDown() override {
        if (!process) return;
        process->signal(SIGTERM);
        // A clean shutdown means exit status 0 after SIGTERM and the table's stop line in the
        // output.
        EXPECT_EQ(process->waitExit(), 0);
        EXPECT_NE(process->output().find("GlobeS(" + std::to_string(globesPort) + ":table:EHAM7) stopped"),
                  std::string::npos);
    }

    // Sends every frame, then reads the table until every aircraft is in it and it holds still.
    std::vector<std::string> feedAndRead() {
        TcpPeer receiver;
        EXPECT_TRUE(receiver.connect(inPort));
        receiver.sendAll(frames);
        receiver.close();
        std::string previous;
        // Polls every 250 ms for up to 10 s. The table counts as settled when two reads in a row
        // are identical and hold one line per simulated aircraft.
        waitUntil(
            [&] {
                const std::string body = bodyOf(httpExchange(globesPort, "GET /table HTTP/1.0\r\n\r\n"));
                const bool still = body == previous && linesOf(body).size() == truth.aircraft.size();
                previous = body;
                return still;
            },
            std::chrono::seconds(10), milliseconds(250));
        // On a timeout the last body read is still returned, and the size assertion in the test
        // then reports the shortfall.
        return linesOf(previous);
    }

    SimulatorTruth truth;
    std::string frames;
    int inPort = 0;
    int globesPort = 0;
    std::unique_ptr<SkyloomProcess> process;
};

TEST_F(GlobesTableTest, ListsEveryAircraftWithItsTrueValues) {
    const std::vector<std::string> lines = feedAndRead();
    ASSERT_EQ(lines.size(), truth.aircraft.size());
    std::string previousIcao;
    int positioned = 0, moving = 0;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = fieldsOf(line);
        ASSERT_EQ(f.size(), 84u) << line;
        const std::string& icao = f[0];
        // Plain string comparison of the address field checks that the rows are sorted.
        EXPECT_LT(previousIcao, icao) << "ascending address order";
        previousIcao = icao;
        ASSERT_TRUE(truth.aircraft.count(icao)) << "unknown aircraft " << line;
        const TruthAircraft& aircraft = truth.aircraft.at(icao);
        EXPECT_EQ(f[2], aircraft.callsign) << line;
        EXPECT_EQ(f[7], aircraft.squawk) << line;
        EXPECT_EQ(f[83], "EHAM7");
        // Heard within the last seconds: most of the minute is left.
        EXPECT_NEAR(std::stod(f[81]), static_cast<double>(time(nullptr)), 10) << line;
        EXPECT_GE(std::stoi(f[82]), 50) << line;
        EXPECT_LE(std::stoi(f[82]), 60) << line;

        const std::vector<TruthPosition>& sent = truth.positions.at(icao);
        ASSERT_FALSE(sent.empty());
        const TruthPosition& last = sent.back();
        ASSERT_FALSE(f[8].empty() || f[9].empty()) << line;
        const double lat = std::stod(f[8]);
        const double lon = std::stod(f[9]);
        // The start value is larger than any distance on Earth. Every sent position is tried, not
        // only the last, since the table may show an earlier one.
        double nearest = 1e12;
        for (const TruthPosition& p : sent)
            nearest = std::min(nearest, distanceMeters(lat, lon, p.lat, p.lon));
        EXPECT_LT(nearest, kPositionMeters) << line;
        ++positioned;

        if (aircraft.onGround) {
            EXPECT_EQ(f[12], "G") << line;
            EXPECT_EQ(f[41], "1") << line;
        } else {
            ASSERT_FALSE(f[13].empty()) << line;
            const int altitude = std::stoi(f[13]);
            EXPECT_NEAR(altitude, last.altitude, kAltitudeFeet) << line;
            // Negative altitudes clamp to 0 hundreds, so -200 becomes "A000".
            const int hundreds = std::max(altitude, 0) / 100;
            char code[16];
            // Uses A for altitudes up to 4999 ft and F above, followed by three digits of
            // hundreds: 3450 gives "A034" and 12000 gives "F120".
            std::snprintf(code, sizeof code, "%c%03d", altitude <= 4999 ? 'A' : 'F', hundreds);
            EXPECT_EQ(f[12], code) << line;
            EXPECT_EQ(f[41], "0") << line;
        }
        // Aircraft that report airspeed and heading (field 25 set) get their track only from
        // occasional Comm-B replies, which the track filter may hold back in a turn.
        if (last.groundSpeed >= 2 && f[24].empty()) {
            ASSERT_FALSE(f[27].empty()) << line;
            EXPECT_NEAR(std::stod(f[27]), last.groundSpeed, kSpeedKnots) << line;
            ASSERT_FALSE(f[22].empty()) << line;
            EXPECT_LT(angleBetween(std::stod(f[22]), last.track), kTrackDegrees) << line;
            ++moving;
        }
    }
    EXPECT_EQ(positioned, static_cast<int>(truth.aircraft.size()));
    // Integer division: with 25 aircraft, 25 / 3 = 8, so at least 9 must have had their speed and
    // track checked.
    EXPECT_GT(moving, static_cast<int>(truth.aircraft.size()) / 3);
}

TEST_F(GlobesTableTest, RefusesOtherPathsAndMethods) {
    const std::string forbidden =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\nInvalid table name";
    for (const char* request :
         {"GET / HTTP/1.0\r\n\r\n", "GET /table/ HTTP/1.0\r\n\r\n", "GET /Table HTTP/1.0\r\n\r\n",
          "POST /table HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "GET /json HTTP/1.0\r\n\r\n"}) {
        // The whole reply is compared, so any extra header or body byte fails.
        EXPECT_EQ(httpExchange(globesPort, request), forbidden) << request;
    }
    // Before any traffic the table is empty.
    EXPECT_EQ(httpExchange(globesPort, "GET /table HTTP/1.0\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace

// The listener holds the table's port before the server starts. The server must log the bind
// error, never report the table started, keep its input server running and exit with status 0.
TEST(GlobesPortTest, APortInUseLeavesTheTableUnservedAndTheRestRunning) {
    const int globesPort = freeTcpPort();
    const int inPort = freeTcpPort();
    TcpListener taken(globesPort);
    SkyloomProcess process(
        {"--inServer", std::to_string(inPort), "--globes", std::to_string(globesPort) + ":t:S"});
    ASSERT_TRUE(process.waitForOutput("inServer(" + std::to_string(inPort) + ") started"));
    EXPECT_NE(process.output().find("ERROR    Error set listening_port\n"), std::string::npos)
        << process.output();
    EXPECT_EQ(process.output().find("GlobeS(" + std::to_string(globesPort) + ":t:S) started"),
              std::string::npos);
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitExit(), 0);
    EXPECT_NE(process.output().find("Closed successfully"), std::string::npos);
}
