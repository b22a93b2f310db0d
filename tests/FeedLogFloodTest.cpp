#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ThrottledError.h"
#include "feeds/encode/SbsBinaryEncoder.h"
#include "support/AvrRelay.h"
#include "support/FeedPeers.h"
#include "support/Sanitized.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::size_t kFloodBytes = kSanitized ? 4u << 20 : 32u << 20;  // instrumented code is slower
// Sent in pieces of about this size, spread over a few seconds, so that the relay's one line
// a second shows and the count goes on across several lines.
constexpr std::size_t kPieceBytes = 256u << 10;
constexpr milliseconds kFloodSpread(3000);
constexpr std::size_t kOverlongLine = 2000;
constexpr std::size_t kLineLimit = 256;       // characters kept of a line; each further run is cut off
constexpr std::size_t kEndlessPacket = 1100;  // cut once, at 1024 bytes

std::string avrOut(const std::string& hex) {
    return "*" + hex + ";\r\n";
}

// An AVR line and an SBS text line far beyond the line limit; what is left after each cut
// is no frame and no "MSG" line.
std::string overlongAvrLine() {
    return "*" + std::string(kOverlongLine - 2, 'F') + ";\n";
}
std::string overlongSbsLine() {
    return "MSG,3,1,1,4840D6,1,2017/05/06,12:00:00.000,2017/05/06,12:00:00.000," +
           std::string(kOverlongLine, 'A') + ",38000,,,51.5,-0.1,,,0,0,0,0\n";
}

// One SBS binary packet carrying a DF 17 frame: kind, flags, counter, the frame with its
// parity replaced by the CRC residual (0 for a good frame), DLE framed, every DLE doubled.
std::string sbsBinaryPacket(const std::string& hex, uint32_t counter) {
    std::string payload = {'\x01', '\0', static_cast<char>(counter), static_cast<char>(counter >> 8),
                           static_cast<char>(counter >> 16)};
    payload += fromHex(hex).substr(0, 11) + std::string(3, '\0');
    const uint16_t crc = sbsCrc16(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    payload.push_back(static_cast<char>(crc >> 8));
    payload.push_back(static_cast<char>(crc));
    std::string packet = "\x10\x02";
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (i == payload.size() - 2) packet += "\x10\x03";
        packet.push_back(payload[i]);
        if (payload[i] == '\x10') packet.push_back('\x10');
    }
    return packet;
}
// The cuts of a line that ends in '\n': one after every kLineLimit characters.
std::size_t cutsOf(const std::string& line) {
    return (line.size() - 1) / kLineLimit;
}

std::string endlessSbsPacket() {
    return "\x10\x02" + std::string(kEndlessPacket, '\x55');
}

// How many reports the relay's lines with `message` stand for: one each, plus the number
// each says it left out. The lines are counted too.
std::size_t reportsIn(const std::string& output, const std::string& message, std::size_t& lines) {
    const std::regex count(" \\((\\d+) more since the last report\\)$");
    std::istringstream in(output);
    std::size_t reports = 0;
    lines = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(message);
        if (at == std::string::npos) continue;
        ++lines;
        ++reports;
        std::smatch match;
        const std::string rest = line.substr(at + message.size());
        if (std::regex_match(rest, match, count)) {
            reports += std::stoul(match[1]);
        } else {
            EXPECT_EQ(rest, "") << line;  // nothing left out: the line as it always was
        }
    }
    return reports;
}

struct Flood {
    std::function<std::string(uint32_t)> goodUnit;  // the unit carrying known frame n
    std::vector<std::string> badUnits;              // sent in turn, a good unit after each
};

// Locks the address with its first three frames, then sends bad units with a good one after
// each, piece by piece, while an output client collects the AVR output. Returns the number
// of bad units sent and the seconds the flood took.
void runFlood(SkyloomProcess& relay, int avrPort, TcpPeer& receiver, const Flood& flood, std::size_t& badSent,
              double& floodSeconds) {
    TcpPeer avr;
    ASSERT_TRUE(avr.connect(avrPort));
    ASSERT_TRUE(relay.waitForOutput("outServer(avr:" + std::to_string(avrPort) + ") 127.0.0.1:"));

    std::string lock;
    for (uint32_t n = 0; n < 3; ++n) lock += flood.goodUnit(n);
    ASSERT_TRUE(receiver.sendAll(lock));
    ASSERT_EQ(avr.read(avrOut(numberedFrame(2)).size()), avrOut(numberedFrame(2))) << relay.output();

    // Everything the flood lets through, in order: built first, so the reader knows how much to wait for.
    std::vector<std::string> pieces;
    std::string expected;
    badSent = 0;
    uint32_t next = 3;
    for (std::size_t total = 0; total < kFloodBytes;) {
        std::string piece;
        while (piece.size() < kPieceBytes) {
            piece += flood.badUnits[badSent++ % flood.badUnits.size()];
            piece += flood.goodUnit(next);
            expected += avrOut(numberedFrame(next++));
        }
        total += piece.size();
        pieces.push_back(std::move(piece));
    }
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        received = avr.read(expected.size(), seconds(120));
        done = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        const milliseconds pause = kFloodSpread / pieces.size();
        for (const std::string& piece : pieces) {
            if (!receiver.sendAll(piece)) break;
            std::this_thread::sleep_for(pause);
        }
    });
    // The console is a pipe: read it meanwhile, so that a relay writing a line per cut is
    // seen doing so instead of blocking on its pipe.
    while (!done) relay.waitForOutput(std::string(1, '\0'), milliseconds(50));
    reader.join();
    // Frames missing: a relay that stopped reading must not hold the sender for ever.
    if (received.size() < expected.size()) ::shutdown(receiver.descriptor(), SHUT_RDWR);
    sender.join();
    floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(received.size(), expected.size()) << relay.output();
    EXPECT_TRUE(received == expected) << "frames lost or out of order";
}

void checkReports(SkyloomProcess& relay, const std::string& message, std::size_t expectedReports,
                  double floodSeconds) {
    relay.signal(SIGTERM);
    ASSERT_EQ(relay.waitExit(seconds(20)), 0) << relay.output();
    std::size_t lines = 0;
    // Every cut is accounted for, the last ones by the line written when the session ended.
    EXPECT_EQ(reportsIn(relay.output(), message, lines), expectedReports);
    // A few whole lines a second at most, and one with the count.
    EXPECT_LE(lines, (ThrottledLine::kBurst + 1) * (static_cast<std::size_t>(floodSeconds) + 1))
        << floodSeconds << " s";
    EXPECT_GE(lines, 2u);
    std::printf("[ measured ] %zu reports in %zu lines over %.2f s\n", expectedReports, lines, floodSeconds);
}

}  // namespace

TEST(FeedLogFloodTest, OverlongTextLinesAreLoggedAFewTimesASecondAndEveryGoodFramePasses) {
    AvrRelay feed(AvrRelay::Input::Listening);
    SkyloomProcess& relay = *feed.process;
    ASSERT_TRUE(feed.joined()) << relay.output();
    const Flood flood{[](uint32_t n) { return "*" + numberedFrame(n) + ";\r\n"; },
                      {overlongAvrLine(), overlongSbsLine()}};
    std::size_t badSent = 0;
    double floodSeconds = 0;
    runFlood(relay, feed.avrPort, feed.receiver, flood, badSent, floodSeconds);
    if (HasFatalFailure()) return;
    const std::size_t avrCuts = cutsOf(overlongAvrLine()), sbsCuts = cutsOf(overlongSbsLine());
    const std::size_t expected = (badSent / 2) * (avrCuts + sbsCuts) + (badSent % 2) * avrCuts;
    checkReports(relay, " ModesAsciiDemultiplexor too big string", expected, floodSeconds);
}

TEST(FeedLogFloodTest, EndlessSbsBinaryPacketsAreLoggedAFewTimesASecondAndEveryGoodFramePasses) {
    AvrRelay feed(AvrRelay::Input::Connecting);
    SkyloomProcess& relay = *feed.process;
    ASSERT_TRUE(feed.joined()) << relay.output();
    const Flood flood{[](uint32_t n) { return sbsBinaryPacket(numberedFrame(n), n); }, {endlessSbsPacket()}};
    std::size_t badSent = 0;
    double floodSeconds = 0;
    runFlood(relay, feed.avrPort, feed.receiver, flood, badSent, floodSeconds);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(relay.waitForOutput("SBS data stream detected")) << relay.output();
    checkReports(relay, " ModesSbsDemultiplexor too big message", badSent, floodSeconds);
}
