#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Real frames with published contents: KLM1023, EZY85MH and a CPR pair of 40621D.
const std::vector<std::string> kFrames = {
    "8D4840D6202CC371C32CE0576098", "8D406B902015A678D4D220AA4BDA", "8D40621D58C382D690C8AC2863A7",
    "8D40621D58C386435CC412692AD6"};

// The filter trusts an address from its third clean frame on: send each frame three times
// and the last round is what comes out.
std::vector<std::string> threeRounds() {
    std::vector<std::string> frames;
    for (int round = 0; round < 3; ++round) frames.insert(frames.end(), kFrames.begin(), kFrames.end());
    return frames;
}

std::string concat(const std::vector<std::string>& frames, std::string (*encode)(const std::string&)) {
    std::string out;
    for (const std::string& f : frames) out += encode(f);
    return out;
}

std::string avrLine(const std::string& hex) { return "*" + hex + ";\r\n"; }
std::string beast(const std::string& hex) { return beastFrame(hex); }

// What comes out of the first three rounds: a frame passes from its address's third clean frame on.
std::string passed(std::string (*encode)(const std::string&)) {
    std::map<std::string, int> seen;
    std::string out;
    for (const std::string& f : threeRounds()) {
        if (++seen[f.substr(2, 6)] >= 3) out += encode(f);
    }
    return out;
}

struct Relay {
    int in = freeTcpPort();
    int beastOut = freeTcpPort();
    int avrOut = freeTcpPort();
    int msgOut = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;

    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--inServer", std::to_string(in), "--outServer",
                                         "beast:" + std::to_string(beastOut), "--outServer",
                                         "avr:" + std::to_string(avrOut), "--outServer",
                                         "msg:" + std::to_string(msgOut)};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<SkyloomProcess>(args);
        ASSERT_TRUE(process->waitForOutput("inServer(" + std::to_string(in) + ") started")) << process->output();
    }
    void stop() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(), 0) << process->output();
    }
};

}  // namespace

TEST(RelayTest, BeastInComesOutByteExactInEveryFormatToEveryClient) {
    Relay relay;
    relay.start();
    std::vector<TcpPeer> beastClients(2), avrClients(2);
    TcpPeer msgClient;
    for (auto& c : beastClients) ASSERT_TRUE(c.connect(relay.beastOut));
    for (auto& c : avrClients) ASSERT_TRUE(c.connect(relay.avrOut));
    ASSERT_TRUE(msgClient.connect(relay.msgOut));
    ASSERT_TRUE(relay.process->waitForOutput("outServer(msg:" + std::to_string(relay.msgOut) + ") 127.0.0.1:"));

    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(relay.in));
    // Cut the stream into awkward pieces: framing must not depend on the reads.
    const std::string stream = concat(threeRounds(), beast);
    for (std::size_t at = 0; at < stream.size(); at += 7) receiver.sendAll(stream.substr(at, 7));

    const std::string expectedBeast = passed(beast);
    const std::string expectedAvr = passed(avrLine);
    for (auto& c : beastClients) EXPECT_EQ(c.read(expectedBeast.size()), expectedBeast);
    for (auto& c : avrClients) EXPECT_EQ(c.read(expectedAvr.size()), expectedAvr);
    const std::string text = msgClient.readFor(milliseconds(500));
    EXPECT_NE(text.find("MSG,1,"), std::string::npos) << text;
    EXPECT_NE(text.find(",KLM1023,"), std::string::npos) << text;
    EXPECT_NE(text.find(",EZY85MH,"), std::string::npos) << text;
    relay.stop();
    EXPECT_NE(relay.process->output().find("disconnected"), std::string::npos);
}

TEST(RelayTest, AvrInputIsRecognisedToo) {
    Relay relay;
    relay.start();
    TcpPeer avrClient;
    ASSERT_TRUE(avrClient.connect(relay.avrOut));
    ASSERT_TRUE(relay.process->waitForOutput("outServer(avr:" + std::to_string(relay.avrOut) + ") 127.0.0.1:"));
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(relay.in));
    receiver.sendAll(concat(threeRounds(), avrLine));
    const std::string expected = passed(avrLine);
    EXPECT_EQ(avrClient.read(expected.size()), expected);
    relay.stop();
}

TEST(RelayTest, UdpSendersGetOneSessionEach) {
    Relay relay;
    const int udpPort = freeTcpPort();
    relay.start({"--inServerUdp", std::to_string(udpPort)});
    ASSERT_TRUE(relay.process->waitForOutput("inServerUdp(" + std::to_string(udpPort) + ") started"));
    TcpPeer avrClient;
    ASSERT_TRUE(avrClient.connect(relay.avrOut));
    ASSERT_TRUE(relay.process->waitForOutput("outServer(avr:" + std::to_string(relay.avrOut) + ") 127.0.0.1:"));

    UdpSender beastSender, avrSender;
    for (const std::string& f : threeRounds()) {
        beastSender.sendTo(udpPort, beastFrame(f));
    }
    const std::string firstPass = passed(avrLine);
    EXPECT_EQ(avrClient.read(firstPass.size()), firstPass);
    // The second sender speaks text; its stream is recognised on its own. Its frames pass at once
    // because the addresses are trusted by now.
    for (const std::string& f : kFrames) avrSender.sendTo(udpPort, avrLine(f));
    const std::string secondPass = concat(kFrames, avrLine);
    EXPECT_EQ(avrClient.read(secondPass.size()), secondPass);
    const std::string name = "inServerUdp(" + std::to_string(udpPort) + ") 127.0.0.1:";
    EXPECT_TRUE(relay.process->waitForOutput(name + std::to_string(beastSender.localPort()) + " connected"));
    relay.stop();
    // The second sender's line, when it came within a second of the first, was counted and is
    // written as the input goes.
    EXPECT_NE(relay.process->output().find(name + std::to_string(avrSender.localPort()) + " connected"),
              std::string::npos)
        << relay.process->output();
}

TEST(RelayTest, SerialReceiverGetsStartupTextAndRawBytesPassUnchanged) {
    int master = -1, slave = -1;
    char path[128];
    ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
    // Keep the slave open so the line stays up between skyloom's open and its first read.
    Relay relay;
    relay.start({"--inSerial", std::string(path) + ":115200"});
    const std::string name = "inSerial(" + std::string(path) + ":115200)";
    ASSERT_TRUE(relay.process->waitForOutput(name + " connected")) << relay.process->output();

    TcpPeer avrClient;
    ASSERT_TRUE(avrClient.connect(relay.avrOut));
    ASSERT_TRUE(relay.process->waitForOutput("outServer(avr:" + std::to_string(relay.avrOut) + ") 127.0.0.1:"));

    TcpPeer reader(dup(master));
    EXPECT_EQ(reader.read(16), "#43-00\r\n#43-02\r\n");
    // Bytes a terminal would translate or act on: CR, XON, XOFF, ^C.
    const std::string frame = withParity("8D0D1113030D1113030D11");
    std::string stream;
    for (int i = 0; i < 3; ++i) stream += beastFrame(frame);
    ASSERT_EQ(write(master, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    EXPECT_EQ(avrClient.read(avrLine(frame).size()), avrLine(frame));
    relay.stop();
    close(slave);
    close(master);
}

TEST(RelayTest, ConnectingInputFindsItsReceiverWhenItAppears) {
    const int receiverPort = freeTcpPort();
    Relay relay;
    relay.start({"--inConnect", "127.0.0.1:" + std::to_string(receiverPort)});
    const std::string name = "inConnect(127.0.0.1:" + std::to_string(receiverPort) + ")";
    ASSERT_TRUE(relay.process->waitForOutput(name + " reconnect in 10 seconds"));
    EXPECT_NE(relay.process->output().find("ERROR    " + name + " connect host 127.0.0.1:"), std::string::npos);

    TcpListener receiver(receiverPort);
    TcpPeer link = receiver.accept(seconds(15));
    ASSERT_GE(link.descriptor(), 0) << relay.process->output();
    ASSERT_TRUE(relay.process->waitForOutput(name + " connected"));
    // The receiver goes away: disconnected, and the first back-off delay again.
    link.close();
    EXPECT_TRUE(relay.process->waitForOutput(name + " disconnected"));
    relay.stop();
    EXPECT_GE(countLines(relay.process->output(), name + " reconnect in 10 seconds"), 2);
}

TEST(RelayTest, PortInUseEndsStartUpWithStatusOne) {
    const int port = freeTcpPort();
    TcpListener holder(port);
    std::string out;
    EXPECT_EQ(runSkyloom({"--outServer", "beast:" + std::to_string(port)}, out), 1);
    EXPECT_NE(out.find("ERROR    outServer(beast:" + std::to_string(port) + ") bind: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Closed successfully"), std::string::npos);
}

TEST(RelayTest, KeepaliveReachesBeastClientsEveryFiveSecondsAndMlatOutputsGetOnlyMlat) {
    Relay relay;
    const int mlatOut = freeTcpPort();
    relay.start({"--keep", "--outServer", "beastmlat:" + std::to_string(mlatOut)});
    TcpPeer beastClient, mlatClient;
    ASSERT_TRUE(beastClient.connect(relay.beastOut));
    ASSERT_TRUE(mlatClient.connect(mlatOut));
    ASSERT_TRUE(relay.process->waitForOutput("outServer(beastmlat:" + std::to_string(mlatOut) + ") 127.0.0.1:"));
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(relay.in));
    receiver.sendAll(concat(threeRounds(), beast));

    const std::string keepalive("\x1a\x31\0\0\0\0\0\0\0\0\0", 11);
    const std::string frames = passed(beast);
    EXPECT_EQ(beastClient.read(frames.size()), frames);
    // Frames that are not multilateration results never reach the mlat output; the keepalive does.
    EXPECT_EQ(mlatClient.read(keepalive.size(), seconds(7)), keepalive);
    EXPECT_EQ(beastClient.read(keepalive.size(), seconds(2)), keepalive);
    relay.stop();
}

TEST(RelayTest, SbsTextInputPassesThroughAndRebuildsItsFrames) {
    Relay relay;
    relay.start();
    TcpPeer avrClient, msgClient;
    ASSERT_TRUE(avrClient.connect(relay.avrOut));
    ASSERT_TRUE(msgClient.connect(relay.msgOut));
    ASSERT_TRUE(relay.process->waitForOutput("outServer(msg:" + std::to_string(relay.msgOut) + ") 127.0.0.1:"));
    ASSERT_TRUE(relay.process->waitForOutput("outServer(avr:" + std::to_string(relay.avrOut) + ") 127.0.0.1:"));
    const std::string line =
        "MSG,1,111,11111,406B90,111111,2015/03/03,16:12:24.846,2015/03/03,16:12:24.846,EZY85MH,,,,,,,,,,,0\r\n";
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(relay.in));
    // The rebuilt frame is filtered like any other: the address's third clean frame passes.
    receiver.sendAll(line + line + line);
    EXPECT_EQ(avrClient.read(32), avrLine("8D406B902015A678D4D220AA4BDA"));
    const std::string text = msgClient.readFor(milliseconds(500));
    EXPECT_EQ(countLines(text, "MSG,1,111,11111,406B90,111111,2015/03/03,16:12:24.846"), 3) << text;
    relay.stop();
}

TEST(RelayTest, ConnectingOutputFindsItsPeerWhenItAppears) {
    const int peerPort = freeTcpPort();
    Relay relay;
    relay.start({"--outConnect", "avr:127.0.0.1:" + std::to_string(peerPort), "--outConnectId",
                 "127.0.0.1:" + std::to_string(peerPort) + ":N:1.5"});
    const std::string name = "outConnect(avr:127.0.0.1:" + std::to_string(peerPort) + ")";
    ASSERT_TRUE(relay.process->waitForOutput(name + " reconnect in 10 seconds"));

    TcpListener peer(peerPort);
    // Either output may still be on its first attempt and connect at once; the other comes
    // with its 10 s retry.
    TcpPeer first = peer.accept(seconds(15));
    TcpPeer second = peer.accept(seconds(15));
    ASSERT_GE(first.descriptor(), 0);
    ASSERT_GE(second.descriptor(), 0);
    ASSERT_TRUE(relay.process->waitForOutput(name + " connected"));
    ASSERT_TRUE(relay.process->waitForOutput(":127.0.0.1:" + std::to_string(peerPort) + ") connected"));
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(relay.in));
    receiver.sendAll(concat(threeRounds(), beast));
    // Which connection is the greeting one depends on the order of the connects: tell them by content.
    const std::string frames = passed(avrLine);
    const std::string greeting = "#N\r\n#1.5\r\n";
    std::string a = first.readFor(milliseconds(800));
    std::string b = second.readFor(milliseconds(800));
    if (a.rfind("#", 0) == 0) std::swap(a, b);
    EXPECT_EQ(a, frames);
    EXPECT_EQ(b, greeting + frames);
    relay.stop();
}
