#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/AvrRelay.h"
#include "support/FeedPeers.h"
#include "support/ProcessProbe.h"
#include "support/Sanitized.h"
#include "support/SkyloomProcess.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Under the sanitizer instrumented code is many times slower and freed memory stays in quarantine.
constexpr std::size_t kGarbagePerInput = kSanitized ? 8u << 20 : 50u << 20;
constexpr long kMaxResidentKb = (kSanitized ? 768 : 128) * 1024;  // the relay idles at a few MiB
// A thousand sessions come and go without leaving this much.
constexpr long kMaxCycleGrowthKb = (kSanitized ? 32 : 4) * 1024;
// Random runs between known frames are at most this long.
constexpr std::size_t kMaxGarbageRun = 8192;
// Longer than any Beast frame: whatever frame the junk began, these zero bytes finish or break
// it, so the known frame after them starts on a clean stream. Without such a gap a 0x1a and a
// type byte near the end of the junk would swallow the known frame, which is no fault of the relay.
constexpr std::size_t kCleanGap = 24;
// Junk sent between two checks that the known frames came out.
constexpr std::size_t kStreamRound = 1u << 20;
constexpr std::size_t kUdpRound = 32u << 10;  // stays well inside the receiving socket's buffer
constexpr std::size_t kMaxDatagram = 4096;    // the relay's datagram size
constexpr milliseconds kFrameTimeout(20000);

std::string avrLine(const std::string& hex) {
    return "*" + hex + ";";
}

// The lines of an AVR output client, collected as they come.
class AvrReader {
  public:
    bool connect(int port, SkyloomProcess& relay) {
        return peer.connect(port) &&
               relay.waitForOutput("outServer(avr:" + std::to_string(port) + ") 127.0.0.1:");
    }
    // Reads until the line has come; false when the time is up first.
    bool waitFor(const std::string& line, milliseconds timeout = kFrameTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (lines.count(line) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd ready{peer.descriptor(), POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            char chunk[65536];
            const ssize_t n = ::read(peer.descriptor(), chunk, sizeof chunk);
            if (n <= 0) return false;
            pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                lines.insert(pending.substr(0, end));
                pending.erase(0, end + 2);
            }
        }
        return true;
    }
    bool has(const std::string& line) const { return lines.count(line) > 0; }

  private:
    TcpPeer peer;
    std::string pending;
    std::set<std::string> lines;
};

struct Feed {
    std::function<bool(const std::string&)> send;
    std::size_t round = kStreamRound;
};

// Locks the input to Beast with the address's first clean frames (the filter drops two), then
// sends junk with a known frame after every run of it, round by round, checking each round's
// frames came out and the relay's memory stayed bounded.
void floodWithJunk(SkyloomProcess& relay, AvrReader& avr, const Feed& feed) {
    std::string lock;
    for (uint32_t n = 0; n < 3; ++n) lock += beastFrame(numberedFrame(n));
    ASSERT_TRUE(feed.send(lock));
    ASSERT_TRUE(avr.waitFor(avrLine(numberedFrame(2)))) << relay.output();

    std::mt19937 random(20240601);
    std::uniform_int_distribution<std::size_t> runLength(1, kMaxGarbageRun);
    std::uniform_int_distribution<int> byte(0, 255);
    uint32_t next = 3;
    long peakKb = 0;
    for (std::size_t sent = 0; sent < kGarbagePerInput;) {
        std::string round;
        std::vector<std::string> expected;
        while (round.size() < feed.round) {
            const std::size_t run = std::min(runLength(random), feed.round);
            for (std::size_t i = 0; i < run; ++i) round.push_back(static_cast<char>(byte(random)));
            round.append(kCleanGap, '\0');
            expected.push_back(numberedFrame(next++));
            round += beastFrame(expected.back());
        }
        sent += round.size();
        ASSERT_TRUE(feed.send(round)) << relay.output();
        // Frames come out in order: once the last of the round is there, the others must be too.
        ASSERT_TRUE(avr.waitFor(avrLine(expected.back()))) << "round ending at frame " << next - 1;
        for (const std::string& frame : expected) ASSERT_TRUE(avr.has(avrLine(frame))) << frame;
        peakKb = std::max(peakKb, residentKb(relay.pid()));
        ASSERT_LT(peakKb, kMaxResidentKb);
    }
}

// The relay's console is a pipe: read it now and then, or a thousand log lines fill it and
// the relay blocks on its next line.
void drainConsole(SkyloomProcess& relay) {
    relay.waitForOutput(std::string(1, '\0'), milliseconds(2));
}

void stopCleanly(SkyloomProcess& relay) {
    relay.signal(SIGTERM);
    EXPECT_EQ(relay.waitExit(), 0) << relay.output();
}

void junkIntoTcpInput(AvrRelay::Input input) {
    AvrRelay feed(input);
    SkyloomProcess& relay = *feed.process;
    ASSERT_TRUE(feed.joined()) << relay.output();
    AvrReader avr;
    ASSERT_TRUE(avr.connect(feed.avrPort, relay));
    floodWithJunk(relay, avr, {[&](const std::string& bytes) { return feed.receiver.sendAll(bytes); }});
    stopCleanly(relay);
}

}  // namespace

TEST(HostilePeerTest, JunkIntoListeningTcpInputLosesNoFrameAndStaysBounded) {
    junkIntoTcpInput(AvrRelay::Input::Listening);
}

TEST(HostilePeerTest, JunkIntoConnectingTcpInputLosesNoFrameAndStaysBounded) {
    junkIntoTcpInput(AvrRelay::Input::Connecting);
}

TEST(HostilePeerTest, JunkIntoUdpInputLosesNoFrameAndStaysBounded) {
    const int in = freeTcpPort(), avrPort = freeTcpPort();
    SkyloomProcess relay(
        {"--inServerUdp", std::to_string(in), "--outServer", "avr:" + std::to_string(avrPort)});
    ASSERT_TRUE(relay.waitForOutput("inServerUdp(" + std::to_string(in) + ") started")) << relay.output();
    AvrReader avr;
    ASSERT_TRUE(avr.connect(avrPort, relay));
    UdpSender sender;
    const auto sendDatagrams = [&](const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += kMaxDatagram)
            sender.sendTo(in, bytes.substr(at, kMaxDatagram));
        return true;
    };
    floodWithJunk(relay, avr, {sendDatagrams, kUdpRound});
    stopCleanly(relay);
}

TEST(HostilePeerTest, JunkIntoSerialInputLosesNoFrameAndStaysBounded) {
    int master = -1, slave = -1;
    char path[128];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    const int avrPort = freeTcpPort();
    SkyloomProcess relay(
        {"--inSerial", std::string(path) + ":115200", "--outServer", "avr:" + std::to_string(avrPort)});
    ASSERT_TRUE(relay.waitForOutput("inSerial(" + std::string(path) + ":115200) connected"))
        << relay.output();
    AvrReader avr;
    ASSERT_TRUE(avr.connect(avrPort, relay));
    // The receiver's start-up text shows the line is in raw mode before any junk goes in.
    TcpPeer line(dup(master));
    ASSERT_EQ(line.read(16), "#43-00\r\n#43-02\r\n");
    const auto writeAll = [&](const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(master, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    };
    floodWithJunk(relay, avr, {writeAll});
    stopCleanly(relay);
    close(slave);
    close(master);
}

TEST(HostilePeerTest, ClientsComingAndGoingOnEveryOutputKindLeakNothing) {
    constexpr int kCycles = 200;
    const std::vector<std::string> formats = {"beast", "avr", "msg", "sbs10001", "fatsv"};
    const int in = freeTcpPort();
    std::vector<std::string> args = {"--inServer", std::to_string(in)};
    std::vector<int> ports;
    for (const std::string& format : formats) {
        ports.push_back(freeTcpPort());
        args.insert(args.end(), {"--outServer", format + ":" + std::to_string(ports.back())});
    }
    SkyloomProcess relay(args);
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay.output();
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    std::string traffic;
    for (uint32_t n = 0; n < 20; ++n) traffic += beastFrame(numberedFrame(n));
    // One round first, so that every lazily made buffer and table exists before counting; the
    // count starts once the relay has closed that round's sessions.
    for (int port : ports) {
        TcpPeer client;
        ASSERT_TRUE(client.connect(port));
        receiver.sendAll(traffic);
        client.readFor(milliseconds(50));
    }
    ASSERT_TRUE(waitUntil([&] {
        drainConsole(relay);
        return countLines(relay.output(), " disconnected") == static_cast<int>(ports.size());
    })) << relay.output();
    const int descriptorsBefore = openDescriptors(relay.pid());
    const long residentBefore = residentKb(relay.pid());

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        drainConsole(relay);
        for (int port : ports) {
            TcpPeer client;
            ASSERT_TRUE(client.connect(port));
            // Ways to leave: at once, after sending junk, or with a reset in the middle of the stream.
            switch (cycle % 3) {
                case 1:
                    client.sendAll("GET / HTTP/1.0\r\n\r\n\x1a\x33garbage");
                    break;
                case 2: {
                    receiver.sendAll(traffic);
                    const linger abort{1, 0};
                    setsockopt(client.descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                    break;
                }
                default:
                    break;
            }
        }
    }
    // Sessions end when their close is read.
    waitForRest(relay, descriptorsBefore);
    EXPECT_EQ(openDescriptors(relay.pid()), descriptorsBefore)
        << relay.output().substr(relay.output().size() - std::min<std::size_t>(relay.output().size(), 3000));
    EXPECT_LT(residentKb(relay.pid()) - residentBefore, kMaxCycleGrowthKb);
    stopCleanly(relay);
    EXPECT_GE(countLines(relay.output(), " disconnected"), kCycles * static_cast<int>(formats.size()));
}

TEST(HostilePeerTest, ReceiversThatVanishAndReturnAreTakenBackEveryTime) {
    constexpr int kReturns = 50;
    const int in = freeTcpPort(), avrPort = freeTcpPort();
    SkyloomProcess relay({"--inServer", std::to_string(in), "--outServer", "avr:" + std::to_string(avrPort)});
    ASSERT_TRUE(relay.waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay.output();
    AvrReader avr;
    ASSERT_TRUE(avr.connect(avrPort, relay));
    {
        TcpPeer first;
        ASSERT_TRUE(first.connect(in));
        for (uint32_t n = 0; n < 3; ++n) first.sendAll(beastFrame(numberedFrame(n)));
        ASSERT_TRUE(avr.waitFor(avrLine(numberedFrame(2))));
    }
    for (uint32_t cycle = 0; cycle < kReturns; ++cycle) {
        TcpPeer receiver;
        ASSERT_TRUE(receiver.connect(in));
        // Half of them half-way through a frame, and with a reset, as a receiver losing power would.
        const std::string frame = beastFrame(numberedFrame(100 + cycle));
        receiver.sendAll(frame);
        if (cycle % 2 == 1) {
            receiver.sendAll(frame.substr(0, 9));
            const linger abort{1, 0};
            setsockopt(receiver.descriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ASSERT_TRUE(avr.waitFor(avrLine(numberedFrame(100 + cycle)))) << "return " << cycle;
    }
    stopCleanly(relay);
    EXPECT_GE(countLines(relay.output(), "inServer(" + std::to_string(in) + ") 127.0.0.1:"),
              2 * (kReturns + 1));
}

// The connecting input waits 10 s after a lost receiver before it tries again, so only a few
// returns are exercised here; the listening input above takes fifty.
TEST(HostilePeerTest, ConnectingInputReachesItsReceiverAgainAfterEachLoss) {
    constexpr int kReturns = 2;
    const int receiverPort = freeTcpPort(), avrPort = freeTcpPort();
    TcpListener listener(receiverPort);
    SkyloomProcess relay({"--inConnect", "127.0.0.1:" + std::to_string(receiverPort), "--outServer",
                          "avr:" + std::to_string(avrPort)});
    AvrReader avr;
    ASSERT_TRUE(avr.connect(avrPort, relay));
    const std::string name = "inConnect(127.0.0.1:" + std::to_string(receiverPort) + ")";
    for (uint32_t visit = 0; visit <= kReturns; ++visit) {
        TcpPeer receiver = listener.accept(seconds(15));
        ASSERT_GE(receiver.descriptor(), 0) << "visit " << visit << "\n" << relay.output();
        std::string frames;
        for (uint32_t n = 0; n < 3; ++n) frames += beastFrame(numberedFrame(10 * visit + n));
        receiver.sendAll(frames);
        // The filter trusts the address from its third clean frame on, across connections.
        ASSERT_TRUE(avr.waitFor(avrLine(numberedFrame(10 * visit + 2)))) << relay.output();
        receiver.close();
        ASSERT_TRUE(relay.waitForOutput(name + " disconnected"));
    }
    stopCleanly(relay);
    EXPECT_EQ(countLines(relay.output(), name + " connected"), kReturns + 1);
}
