/*
 * Checks the relay's decoding against the simulator's truth by reading its comma-separated "msg"
 * output. relay() starts a relay with one TCP input and one msg output. It connects the output
 * client first and waits until the relay logs that connection, then sends all frames and collects
 * what arrives. One test expects clean traffic to decode to the true callsigns, squawks, positions
 * and altitudes. Another expects damaged and random frames never to yield an unknown address. The
 * third feeds one fast aircraft in real time and expects every position after the first even/odd
 * pair to be kept.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Geodesy.h"
#include "core/tests/FileBytes.h"
#include "support/FeedPeers.h"
#include "support/SimulatorTruth.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
using std::chrono::milliseconds;

namespace {

// Keeps empty fields between commas, but getline drops a trailing empty field after the last
// comma. Lines can therefore have fewer fields than commas plus one, which is why callers check
// f.size() before indexing.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

// Feeds the frames to a relay and returns what its "msg" output wrote.
std::string relay(const std::string& frames) {
    const int in = freeTcpPort();
    const int out = freeTcpPort();
    // The simulator draws addresses from the whole 24-bit space, national blocks or not.
    SkyloomProcess process({"--inServer", std::to_string(in), "--outServer", "msg:" + std::to_string(out),
                            "--filter-nocountry"});
    // The output client connects and is seen by the relay before any frame is sent, so no line is
    // produced before there is a reader.
    EXPECT_TRUE(process.waitForOutput("inServer(" + std::to_string(in) + ") started"));
    TcpPeer client;
    EXPECT_TRUE(client.connect(out));
    EXPECT_TRUE(process.waitForOutput("outServer(msg:" + std::to_string(out) + ") 127.0.0.1:"));
    TcpPeer receiver;
    EXPECT_TRUE(receiver.connect(in));
    receiver.sendAll(frames);
    receiver.close();
    // Collects for 1.5 s after the input is closed; lines that come out later are not seen.
    const std::string text = client.readFor(milliseconds(1500));
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitExit(), 0);
    return text;
}

constexpr double kPositionToleranceMeters = 30;  // CPR resolution is about 5 m airborne, 1.3 m on the surface

}  // namespace

TEST(DecodeAccuracyTest, EveryAircraftDecodesToItsTrueValues) {
    // The process id in the name keeps parallel test runs from sharing a frames file.
    const std::string path = "/tmp/skyloom-accuracy-" + std::to_string(getpid()) + ".bin";
    const SimulatorTruth truth =
        simulate({"--seed", "7", "--aircraft", "30", "--count", "20000", "--format", "beast"}, path);
    const std::string text = relay(fileBytes(path));
    unlink(path.c_str());

    std::set<std::string> named, squawked, positioned;
    int positions = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = splitFields(line);
        // Fields used: 0 "MSG", 1 transmission type, 4 address, 10 callsign, 11 altitude, 14 and
        // 15 latitude and longitude, 17 squawk.
        ASSERT_GE(f.size(), 11u) << line;
        ASSERT_EQ(f[0], "MSG") << line;
        const std::string& icao = f[4];
        ASSERT_TRUE(truth.aircraft.count(icao)) << "unknown aircraft " << icao;
        if (f.size() > 10 && !f[10].empty()) {
            EXPECT_EQ(f[10], truth.aircraft.at(icao).callsign) << line;
            named.insert(icao);
        }
        if (f.size() > 17 && !f[17].empty()) {
            EXPECT_EQ(f[17], truth.aircraft.at(icao).squawk) << line;
            squawked.insert(icao);
        }
        // An output line does not say which sent report it came from, so the decoded position is
        // compared with the nearest true position of that aircraft, and that point's altitude is
        // kept for the check below.
        if (f.size() > 15 && !f[14].empty() && !f[15].empty()) {
            const double lat = std::stod(f[14]);
            const double lon = std::stod(f[15]);
            double nearest = 1e12;
            int altitude = 0;
            for (const TruthPosition& p : truth.positions.at(icao)) {
                const double d = distanceMeters(lat, lon, p.lat, p.lon);
                if (d < nearest) {
                    nearest = d;
                    altitude = p.altitude;
                }
            }
            EXPECT_LT(nearest, kPositionToleranceMeters) << line;
            // Surface reports (type 2) carry "0" for altitude.
            if (f[1] == "3" && !f[11].empty()) {
                EXPECT_NEAR(std::stoi(f[11]), altitude, 25) << line;
            }
            positioned.insert(icao);
            ++positions;
        }
    }
    // Every aircraft is named, squawks and is placed; most position frames yield a position.
    EXPECT_EQ(named.size(), truth.aircraft.size());
    EXPECT_EQ(squawked.size(), truth.aircraft.size());
    // Compared with the aircraft that have true positions at all, while names and squawks are
    // expected from every aircraft.
    EXPECT_EQ(positioned.size(), truth.positions.size());
    EXPECT_GT(positions, 1000);
}

TEST(DecodeAccuracyTest, DamagedAndRandomFramesNeverBecomeAircraft) {
    const std::string path = "/tmp/skyloom-damaged-" + std::to_string(getpid()) + ".bin";
    // One frame in five has bits flipped and one in five is random garbage, mixed into 20000
    // frames from 20 aircraft.
    const SimulatorTruth truth = simulate({"--seed", "11", "--aircraft", "20", "--count", "20000", "--format",
                                           "beast", "--flip-rate", "0.2", "--garbage-rate", "0.2"},
                                          path);
    const std::string text = relay(fileBytes(path));
    unlink(path.c_str());
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = splitFields(line);
        ASSERT_GE(f.size(), 5u) << line;
        // Any address that is not one the simulator used means a damaged or random frame was taken
        // for an aircraft.
        EXPECT_TRUE(truth.aircraft.count(f[4])) << "phantom aircraft: " << line;
        ++count;
    }
    // More than 1000 lines show that the good frames still get through the damage.
    EXPECT_GT(count, 1000);
}

TEST(DecodeAccuracyTest, FastAircraftWithTwoSecondGapsKeepsEveryPosition) {
    // One airliner at 290 m/s whose position reports come about two seconds apart, played in
    // real time: whole receive seconds would make some gaps look like one second and the
    // 550-600 m steps like impossible speeds.
    const std::string path = "/tmp/skyloom-fast-" + std::to_string(getpid()) + ".avr";
    // One airborne aircraft at 290 m/s with a position every 2 s, 64 AVR frames at 5.217 frames a
    // second, so about 12.3 s of traffic.
    const SimulatorTruth truth =
        simulate({"--seed", "3", "--aircraft", "1", "--ground", "0", "--speed", "290", "--position-interval",
                  "2", "--rate", "5.217", "--count", "64", "--format", "avr"},
                 path);
    std::vector<std::string> lines;
    {
        std::istringstream in(fileBytes(path));
        std::string line;
        while (std::getline(in, line)) lines.push_back(line + "\n");
    }
    unlink(path.c_str());
    ASSERT_EQ(truth.positions.size(), 1u);
    const std::string icao = truth.positions.begin()->first;
    const std::vector<TruthPosition>& sent = truth.positions.begin()->second;
    ASSERT_GE(sent.size(), 6u);

    const int in = freeTcpPort();
    const int out = freeTcpPort();
    SkyloomProcess process({"--inServer", std::to_string(in), "--outServer", "msg:" + std::to_string(out),
                            "--filter-nocountry"});
    ASSERT_TRUE(process.waitForOutput("inServer(" + std::to_string(in) + ") started"));
    TcpPeer client;
    ASSERT_TRUE(client.connect(out));
    ASSERT_TRUE(process.waitForOutput("outServer(msg:" + std::to_string(out) + ") 127.0.0.1:"));
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));

    // Each frame leaves at its own simulated time.
    constexpr double kRate = 5.217;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Frame i leaves i/5.217 s after start; for example, frame 10 leaves at about 1.917 s.
        // Sleeping until a fixed start plus offset keeps send delays from adding up.
        std::this_thread::sleep_until(start + std::chrono::microseconds(std::lround(i / kRate * 1e6)));
        ASSERT_TRUE(receiver.sendAll(lines[i]));
    }
    // Only 500 ms after the last frame is allowed for the output to arrive.
    const std::string text = client.readFor(milliseconds(500));
    receiver.close();
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitExit(), 0);

    // Position reports that came out, in order; the message filter may hold back the very first.
    // After the first even/odd pair each one carries the place it was sent from.
    std::vector<std::vector<std::string>> reports;
    std::istringstream outLines(text);
    std::string line;
    while (std::getline(outLines, line)) {
        std::vector<std::string> f = splitFields(line);
        if (f.size() > 15 && f[1] == "3" && f[4] == icao) reports.push_back(std::move(f));
    }
    ASSERT_GE(reports.size(), 4u) << text;
    ASSERT_LE(reports.size(), sent.size());
    // Reports are matched to the end of what was sent: if k leading reports were held back, report
    // i pairs with sent[k + i]. For example, 12 sent and 11 reported gives skipped 1, and report 2
    // is compared with sent[3].
    const std::size_t skipped = sent.size() - reports.size();
    // The first two reports can form the first even/odd pair and may have no position, so checking
    // starts at the third.
    for (std::size_t i = 2; i < reports.size(); ++i) {
        const std::vector<std::string>& f = reports[i];
        ASSERT_FALSE(f[14].empty() || f[15].empty()) << "report " << i << " lost its position:\n" << text;
        const TruthPosition& p = sent[skipped + i];
        EXPECT_LT(distanceMeters(std::stod(f[14]), std::stod(f[15]), p.lat, p.lon), kPositionToleranceMeters)
            << "report " << i;
    }
}
