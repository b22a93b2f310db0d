#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
using std::chrono::milliseconds;

namespace {

// Real frames with published contents: KLM1023, EZY85MH and a CPR pair of 40621D.
const std::vector<std::string> kFrames = {"8D4840D6202CC371C32CE0576098", "8D406B902015A678D4D220AA4BDA",
                                          "8D40621D58C382D690C8AC2863A7", "8D40621D58C386435CC412692AD6"};

// Every address sends three clean frames first, so that everything after them passes the filter.
std::string warmUp() {
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& frame : kFrames) bytes += beastFrame(frame, 0);
    }
    return bytes;
}

// `count` frames that differ in their signal byte, so that a lost or reordered one shows.
std::vector<std::string> numberedFrames(int count) {
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(beastFrame(kFrames[i % kFrames.size()], static_cast<uint8_t>(1 + i % 250)));
    }
    return frames;
}

const std::string kNever = "\x01";  // never in the log: reading for it just collects the lines

// What the warm-up lets through: a frame passes from its address's third clean frame on.
std::string warmUpPassed() {
    std::map<std::string, int> seen;
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& frame : kFrames) {
            if (++seen[frame.substr(2, 6)] >= 3) bytes += beastFrame(frame, 0);
        }
    }
    return bytes;
}

struct BusyRelay {
    int in = freeTcpPort();
    int beastOut = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
    std::vector<TcpPeer> clients;

    void start(int clientCount) {
        process = std::make_unique<SkyloomProcess>(std::vector<std::string>{
            "--inServer", std::to_string(in), "--outServer", "beast:" + std::to_string(beastOut)});
        ASSERT_TRUE(process->waitForOutput("inServer(" + std::to_string(in) + ") started"))
            << process->output();
        clients.resize(static_cast<std::size_t>(clientCount));
        for (auto& client : clients) ASSERT_TRUE(client.connect(beastOut));
        ASSERT_TRUE(waitForLines("outServer(beast:" + std::to_string(beastOut) + ") 127.0.0.1:", clientCount))
            << process->output();
    }
    // Waits until the log holds `count` lines with `text`.
    bool waitForLines(const std::string& text, int count) {
        for (int tries = 0; tries < 500; ++tries) {
            if (countLines(process->output(), text) >= count) return true;
            process->waitForOutput(kNever, milliseconds(20));  // reads what came meanwhile
        }
        return false;
    }
    void stop() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(), 0) << process->output();
    }
};

}  // namespace

// A receiver writes a few frames at a time, as a real one does, while the clients are busy:
// what the relay holds back to write in fewer and larger pieces still comes out whole and in order.
TEST(PacedFeedTest, FramesWrittenEveryMillisecondReachEveryBusyClientWholeAndInOrder) {
    BusyRelay relay;
    relay.start(20);
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(relay.in));
    ASSERT_TRUE(receiver.sendAll(warmUp()));

    const std::vector<std::string> frames = numberedFrames(900);
    std::string expected;
    for (const std::string& frame : frames) expected += frame;
    constexpr std::size_t kFramesPerWrite = 3;
    for (std::size_t at = 0; at < frames.size(); at += kFramesPerWrite) {
        std::string piece;
        for (std::size_t i = at; i < at + kFramesPerWrite && i < frames.size(); ++i) piece += frames[i];
        ASSERT_TRUE(receiver.sendAll(piece));
        std::this_thread::sleep_for(milliseconds(1));
    }
    const std::string lastRound = warmUpPassed();
    for (auto& client : relay.clients)
        EXPECT_EQ(client.read(lastRound.size() + expected.size()), lastRound + expected);
    relay.stop();
}

// The receiver's last frames and its leaving are noticed even when they come while the relay
// holds its reads for the clients' next write.
TEST(PacedFeedTest, AReceiverThatLeavesBetweenWritesIsReadToTheEndAndLoggedDisconnected) {
    BusyRelay relay;
    relay.start(5);
    const std::string input = "inServer(" + std::to_string(relay.in) + ") 127.0.0.1:";
    const std::vector<std::string> frames = numberedFrames(40);
    std::string expected;
    constexpr int kReceivers = 5;
    for (int round = 0; round < kReceivers; ++round) {
        TcpPeer receiver;
        ASSERT_TRUE(receiver.connect(relay.in));
        if (round == 0) {
            ASSERT_TRUE(receiver.sendAll(warmUp()));
        }
        for (const std::string& frame : frames) {
            ASSERT_TRUE(receiver.sendAll(frame));
            expected += frame;
            std::this_thread::sleep_for(milliseconds(1));
        }
        receiver.close();
        ASSERT_TRUE(relay.waitForLines(" disconnected", round + 1)) << relay.process->output();
    }
    const std::string lastRound = warmUpPassed();
    for (auto& client : relay.clients)
        EXPECT_EQ(client.read(lastRound.size() + expected.size()), lastRound + expected);
    const std::string log = relay.process->output();
    EXPECT_EQ(countLines(log, " disconnected"), kReceivers) << log;  // the clients stay
    EXPECT_EQ(countLines(log, input), 3 * kReceivers) << log;        // connected, detected, disconnected
    relay.stop();
}
