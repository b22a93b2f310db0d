// The listening feed ports under a descriptor budget: who gives a place up to a new connection,
// who never does, and the room another port asks for.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/DescriptorBudget.h"
#include "core/Logger.h"
#include "core/app/Application.h"
#include "feeds/input/TcpInputListen.h"
#include "feeds/output/TcpOutputListen.h"
#include "feeds/tests/NetTestSupport.h"

using namespace nettest;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

namespace {

// A budget of eight connections for the ports: with one port, all of it is that port's.
constexpr int kSmallLimit = 16;
constexpr int kPortsShare = 8;

// One whole Beast frame (a DF17 identification squitter).
const std::string kBeastFrame = std::string("\x1a\x33", 2) + std::string(6, '\0') + "\x80" +
                                "\x8D\x48\x40\xD6\x20\x2C\xC3\x71\xC3\x2C\xE0\x57\x60\x98";

class FeedPortBudgetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Logger::close();
        Logger::setConsole(false, LOG_INFO);
    }
    void TearDown() override {
        for (int fd : clients) close(fd);
        Logger::close();
    }

    // Connects a client and waits until the server counts `sessions`.
    template <typename Server>
    int connectCounted(IoThread& io, Server& server, std::size_t sessions) {
        const int fd = connectTo(port);
        clients.push_back(fd);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return io.call([&] { return server.sessionCount(); }) == sessions; }));
        return fd;
    }

    // A receiver whose frame has come through: established.
    template <typename Server>
    int establishedFeeder(IoThread& io, Server& server) {
        const int fd = connectCounted(io, server, 1);
        EXPECT_EQ(write(fd, kBeastFrame.data(), kBeastFrame.size()),
                  static_cast<ssize_t>(kBeastFrame.size()));
        EXPECT_TRUE(waitForLog("BEAST data stream detected"));
        return fd;
    }

    // A listening input or output on `port` drawing on `budget`.
    template <typename Server, typename... Args>
    std::shared_ptr<Server> listening(DescriptorBudget::Kind kind, Args&&... args) {
        auto server = std::make_shared<Server>(application.serverManager.get(), std::forward<Args>(args)...);
        server->shareDescriptors(budget, kind);
        return server;
    }

    Application application;
    std::shared_ptr<DescriptorBudget> budget = std::make_shared<DescriptorBudget>(kSmallLimit);
    int port = freePort();
    std::vector<int> clients;
};

}  // namespace

TEST(GiveWayTest, TheConnectionThatHadItsTimeGoesFirstThenTheOneSilentLongest) {
    const Clock::time_point t0{};
    const GiveWay never{};
    const GiveWay silentLong{true, false, t0};
    const GiveWay silentShort{true, false, t0 + seconds(5)};
    const GiveWay overdueRecent{true, true, t0 + seconds(9)};
    const GiveWay overdueOld{true, true, t0 + seconds(1)};
    struct Case {
        const char* name;
        GiveWay first;
        GiveWay second;
    };
    // In each case the first goes before the second, and not the other way round.
    const std::vector<Case> cases = {
        {"silent longer", silentLong, silentShort},
        {"past the bound, however recently heard", overdueRecent, silentLong},
        {"past the bound and silent longer", overdueOld, overdueRecent},
        {"any that may before one that may not", silentShort, never},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.first.before(c.second));
        EXPECT_FALSE(c.second.before(c.first));
    }
}

TEST_F(FeedPortBudgetTest, ANewReceiverTakesThePlaceOfOneWithoutAFrameNeverOfAnEstablishedFeed) {
    auto server = listening<TcpInputListen>(DescriptorBudget::Kind::FeedInput,
                                            "inServer(" + std::to_string(port) + ")", port);
    IoThread io(*application.ioService);
    io.call([&] { server->start(); });
    // The feeder has been silent longest of all, but it has delivered a frame.
    const int feeder = establishedFeeder(io, *server);
    std::vector<int> quiet;
    for (std::size_t n = 2; n <= kPortsShare; ++n) quiet.push_back(connectCounted(io, *server, n));

    const int newcomer = connectTo(port);
    clients.push_back(newcomer);
    EXPECT_TRUE(peerClosed(quiet.front()));
    EXPECT_TRUE(waitForLog("is short of descriptors: a connection without a whole frame closed for another"));
    EXPECT_EQ(io.call([&] { return server->sessionCount(); }), static_cast<std::size_t>(kPortsShare));
    EXPECT_FALSE(peerClosed(feeder, std::chrono::milliseconds(200)));
    EXPECT_FALSE(peerClosed(newcomer, std::chrono::milliseconds(200)));
    EXPECT_EQ(budget->heldBy(0), kPortsShare);

    // The established feed still feeds: a second frame goes through its session.
    EXPECT_EQ(write(feeder, kBeastFrame.data(), kBeastFrame.size()),
              static_cast<ssize_t>(kBeastFrame.size()));
    io.call([&] { server->stop(); });
    EXPECT_EQ(budget->heldBy(0), 0);
}

TEST_F(FeedPortBudgetTest, AFeedOutputBeyondItsShareRefusesTheNewClientAndKeepsEveryOther) {
    auto server =
        listening<TcpOutputListen>(DescriptorBudget::Kind::FeedOutput, "outServer(avr)", false, port);
    IoThread io(*application.ioService);
    io.call([&] { server->start(); });
    std::vector<int> readers;
    for (std::size_t n = 1; n <= kPortsShare; ++n) readers.push_back(connectCounted(io, *server, n));

    const int refused = connectTo(port);
    clients.push_back(refused);
    EXPECT_TRUE(peerClosed(refused));
    EXPECT_TRUE(waitForLog("outServer(avr) is short of descriptors: a new connection refused"));
    const std::string line = "*8D4840D6202CC371C32CE0576098;\r\n";
    io.call([&] { server->send(std::make_shared<const EncodedBuffer>(line.begin(), line.end())); });
    for (int reader : readers) EXPECT_EQ(readBytes(reader, line.size()), line);
    io.call([&] { server->stop(); });
}

TEST_F(FeedPortBudgetTest, AnotherPortThatHoldsLessIsGivenTheRoomOfAConnectionWithoutAFrame) {
    const int web = budget->addPort(DescriptorBudget::Kind::Web);
    auto server = listening<TcpInputListen>(DescriptorBudget::Kind::FeedInput,
                                            "inServer(" + std::to_string(port) + ")", port);
    IoThread io(*application.ioService);
    io.call([&] { server->start(); });
    const int input = 1;
    // The input takes its reserve and the whole shared part; the web port only its reserve.
    const std::size_t inputShare = static_cast<std::size_t>(budget->reserveOf(input) + budget->sharedPart());
    const int feeder = establishedFeeder(io, *server);
    std::vector<int> quiet;
    for (std::size_t n = 2; n <= inputShare; ++n) quiet.push_back(connectCounted(io, *server, n));
    for (int i = 0; i < budget->reserveOf(web); ++i) ASSERT_TRUE(budget->take(web));

    EXPECT_TRUE(budget->take(web));
    EXPECT_TRUE(peerClosed(quiet.front()));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return budget->heldBy(input) == static_cast<int>(inputShare) - 1; }));
    EXPECT_FALSE(peerClosed(feeder, std::chrono::milliseconds(200)));
    for (std::size_t i = 1; i < quiet.size(); ++i)
        EXPECT_FALSE(peerClosed(quiet[i], std::chrono::milliseconds(1)));
    io.call([&] { server->stop(); });
}
