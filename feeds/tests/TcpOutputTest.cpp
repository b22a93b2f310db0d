/*
 * Exercises the network outputs against real loopback sockets: a listening TCP output that fans
 * buffers out to several clients, the cap on bytes a client leaves unread, a connecting TCP output
 * with its greeting, disconnect and back-off, failed name resolution, and a UDP output. Most tests
 * run the application's io service through IoThread and reach the servers through io.call, which
 * returns whatever its lambda returns. The test thread plays the remote side with plain sockets
 * and follows progress through waitForLog. Logging is closed and set up again around each test,
 * with console output off.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/system_error.hpp>

#include "core/app/Application.h"
#include "core/Logger.h"
#include "feeds/output/TcpOutputConnect.h"
#include "feeds/output/TcpOutputListen.h"
#include "feeds/output/UdpOutputConnect.h"
#include "feeds/tests/NetTestSupport.h"

using namespace nettest;

namespace {

// Wraps text as the immutable shared buffer type that send() takes.
EncodedBufferPtr bufferOf(const std::string& text) { return std::make_shared<const EncodedBuffer>(text.begin(), text.end()); }

class TcpOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::close();
        Logger::setConsole(false, LOG_INFO);
    }
    void TearDown() override { Logger::close(); }

    Application application;
};

}  // namespace

TEST_F(TcpOutputTest, EveryClientGetsEveryBufferWholeAndInOrder) {
    const int port = freePort();
    auto server = std::make_shared<TcpOutputListen>(
        application.serverManager.get(), "outServer(avr:" + std::to_string(port) + ")", false, port);
    IoThread io(*application.ioService);
    io.call([&] { server->start(); });
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(connectTo(port));
    for (int fd : clients) ASSERT_GE(fd, 0);
    ASSERT_TRUE(waitForLog("connected"));
    // sessionCount is read through io.call, as start and send are, so the wait ends only once all
    // three sessions have been accepted.
    ASSERT_TRUE(testsupport::waitUntil([&] { return io.call([&] { return server->sessionCount(); }) == 3; }));
    // What a client says is read and thrown away; it keeps its connection.
    ASSERT_EQ(write(clients[0], "hello", 5), 5);

    std::string expected;
    // All 500 lines are queued in one call, back to back, before any client has read; expected
    // collects every line in order.
    io.call([&] {
        for (int i = 0; i < 500; ++i) {
            const std::string line = "*" + std::to_string(i) + ";\r\n";
            expected += line;
            server->send(bufferOf(line));
        }
    });
    // Each client must receive the whole stream, byte for byte and in order.
    for (int fd : clients) EXPECT_EQ(readBytes(fd, expected.size()), expected);

    // A client that leaves is logged and dropped; the others go on.
    close(clients[1]);
    ASSERT_TRUE(waitForLog(" disconnected"));
    // After the drop, a new send still reaches both remaining clients.
    io.call([&] { server->send(bufferOf("after\n")); });
    EXPECT_EQ(readBytes(clients[0], 6), "after\n");
    EXPECT_EQ(readBytes(clients[2], 6), "after\n");

    io.call([&] { server->stop(); });
    // stop() closes every session and the listening socket: the client sees end of stream, and a
    // new connect is refused.
    EXPECT_TRUE(peerClosed(clients[0]));
    EXPECT_EQ(connectTo(port), -1);
    close(clients[0]);
    close(clients[2]);
}

TEST_F(TcpOutputTest, SessionNamesCarryThePeerAddress) {
    const int port = freePort();
    const std::string name = "outServer(beast:" + std::to_string(port) + ")";
    auto server = std::make_shared<TcpOutputListenSbs>(application.serverManager.get(), name, false, port);
    IoThread io(*application.ioService);
    io.call([&] { server->start(); });
    const int fd = connectTo(port);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The client's local port, as getsockname reports it, is the peer port the server writes into
    // the session name.
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    const std::string session = name + " 127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    // A log line is the padded level, then the session name, which is the server name plus the
    // peer address and port.
    EXPECT_TRUE(waitForLog("INFO     " + session + " connected"));
    close(fd);
    EXPECT_TRUE(waitForLog("INFO     " + session + " disconnected"));
    io.call([&] { server->stop(); });
}

TEST_F(TcpOutputTest, ClientThatDoesNotReadIsClosedAtTheCapOthersGetEverything) {
    const int port = freePort();
    auto server =
        std::make_shared<TcpOutputListen>(application.serverManager.get(), "outServer(beast)", false, port);
    IoThread io(*application.ioService);
    io.call([&] { server->start(); });
    const int slow = connectTo(port);
    const int fast = connectTo(port);
    ASSERT_TRUE(testsupport::waitUntil([&] { return io.call([&] { return server->sessionCount(); }) == 2; }));
    const std::size_t chunk = 64 * 1024;
    // This works out to three times the cap on pending bytes, sent in 64 KiB pieces, so the client
    // that never reads must pass the cap while the reading client must not.
    const int chunks = static_cast<int>(3 * kMaxPendingBytes / chunk);
    std::string received;
    // fastBytes is read by the sending loop while the reader writes it, so it is atomic; received
    // is read only after join.
    std::atomic<std::size_t> fastBytes{0};
    std::thread reader([&] {
        char buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The reader stops once everything has arrived, on end of stream or a read error, or after
        // 30 seconds.
        while (received.size() < chunk * chunks && std::chrono::steady_clock::now() < deadline) {
            if (!waitReadable(fast, std::chrono::milliseconds(100))) continue;
            const ssize_t n = read(fast, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
            fastBytes = received.size();
        }
    });
    for (int i = 0; i < chunks; ++i) {
        // Keep the fast client well inside the cap however loaded the machine is.
        const std::size_t sent = static_cast<std::size_t>(i) * chunk;
        // Before each chunk, this waits until the bytes sent so far lead what the fast client has
        // read by at most a quarter of the cap, polling every millisecond for up to 5 seconds.
        const bool keptUp = testsupport::waitUntil([&] { return sent <= fastBytes + kMaxPendingBytes / 4; },
                                                   std::chrono::seconds(5), std::chrono::milliseconds(1));
        EXPECT_TRUE(keptUp) << "the fast client fell behind at chunk " << i;
        if (!keptUp) break;
        // Each chunk is filled with one letter, cycling through a to z, so the check below catches
        // reordering; for example, chunk 27 is all 'b'.
        std::string data(chunk, static_cast<char>('a' + i % 26));
        io.call([&] { server->send(bufferOf(data)); });
    }
    reader.join();
    ASSERT_EQ(received.size(), chunk * chunks);
    for (int i = 0; i < chunks; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i) * chunk], 'a' + i % 26);
    EXPECT_TRUE(waitForLog("is not reading"));
    // Only the fast client's session is left.
    EXPECT_EQ(io.call([&] { return server->sessionCount(); }), 1u);
    io.call([&] { server->stop(); });
    close(slow);
    close(fast);
}

TEST_F(TcpOutputTest, PortInUseFailsInBind) {
    const int port = freePort();
    auto first = std::make_shared<TcpOutputListen>(application.serverManager.get(), "first", false, port);
    auto second = std::make_shared<TcpOutputListen>(application.serverManager.get(), "second", false, port);
    // Both servers start on the test thread; the second bind fails, and start() throws a
    // system_error whose text begins with "bind".
    first->start();
    try {
        second->start();
        FAIL() << "second start succeeded";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0u) << e.what();
    }
    // stop() is called on both servers, including the one whose start threw.
    first->stop();
    second->stop();
}

TEST_F(TcpOutputTest, ConnectingOutputSendsGreetingFirstThenData) {
    const int port = freePort();
    const int listener = listenOn(port);
    const std::string name = "outConnectId(#N\r\n:127.0.0.1:" + std::to_string(port) + ")";
    auto output = std::make_shared<TcpOutputConnect>(application.serverManager.get(), name, false,
                                                     "127.0.0.1", port, "#N\r\n#1.5\r\n");
    IoThread io(*application.ioService);
    io.call([&] { output->start(); });
    // The listener becomes readable once the output's connection is pending, so accept below does
    // not block.
    ASSERT_TRUE(waitReadable(listener, std::chrono::seconds(5)));
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_TRUE(waitForLog(name + " connected"));
    io.call([&] { output->send(bufferOf("*8D;\r\n")); });
    // 16 bytes: the 10 greeting bytes, written before anything else, then the 6 bytes of the
    // buffer.
    EXPECT_EQ(readBytes(peer, 16), "#N\r\n#1.5\r\n*8D;\r\n");

    // The peer goes away: disconnected, then the first back-off delay again.
    close(peer);
    EXPECT_TRUE(waitForLog(name + " disconnected"));
    EXPECT_TRUE(waitForLog(name + " reconnect in 10 seconds"));
    // Between tries the output reports that it is not connected.
    EXPECT_FALSE(io.call([&] { return output->isConnected(); }));
    io.call([&] { output->send(bufferOf("dropped")); });  // nothing to send to: dropped quietly
    io.call([&] { output->stop(); });
    close(listener);
}

TEST_F(TcpOutputTest, ConnectingOutputToAbsentPeerLogsAndBacksOff) {
    const int port = freePort();
    auto output = std::make_shared<TcpOutputConnect>(application.serverManager.get(), "outConnect(avr)",
                                                     false, "127.0.0.1", port);
    IoThread io(*application.ioService);
    io.call([&] { output->start(); });
    // A refused connect is logged as ERROR with host and port, and then a reconnect is scheduled.
    EXPECT_TRUE(waitForLog("ERROR    outConnect(avr) connect host 127.0.0.1:" + std::to_string(port) + " error "));
    EXPECT_TRUE(waitForLog("INFO     outConnect(avr) reconnect in 10 seconds"));
    // The test only bounds the delay held after the first failure to between 10 and 29 seconds; it
    // does not fix its value.
    const unsigned next = io.call([&] { return output->currentReconnectDelay(); });
    EXPECT_GE(next, 10u);
    EXPECT_LE(next, 29u);
    io.call([&] { output->stop(); });
}

TEST_F(TcpOutputTest, UnresolvableHostIsLoggedAndRetried) {
    auto output = std::make_shared<TcpOutputConnect>(application.serverManager.get(), "outConnect(msg)",
                                                     false, "no-such-host.invalid", 1);
    IoThread io(*application.ioService);
    io.call([&] { output->start(); });
    // Names under .invalid never resolve; the wait allows 12 seconds because the lookup can take a
    // while to fail.
    EXPECT_TRUE(waitForLog("outConnect(msg) can't resolve host no-such-host.invalid ", std::chrono::seconds(12)));
    EXPECT_TRUE(waitForLog("outConnect(msg) reconnect in 10 seconds"));
    io.call([&] { output->stop(); });
}

TEST_F(TcpOutputTest, UdpOutputSendsOneDatagramPerBuffer) {
    // freePort with SOCK_DGRAM finds a free UDP port, and the test binds its own receiver there
    // before the output starts.
    const int port = freePort(SOCK_DGRAM);
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(port);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto output = std::make_shared<UdpOutputConnect>(application.serverManager.get(), "outConnectUdp(avr)",
                                                     false, "127.0.0.1", port);
    IoThread io(*application.ioService);
    io.call([&] { output->start(); });
    ASSERT_TRUE(waitForLog("outConnectUdp(avr) start sending"));
    io.call([&] {
        output->send(bufferOf("*first;\r\n"));
        output->send(bufferOf("*second;\r\n"));
    });
    char datagram[2048];
    // Each recv returns one datagram, so both buffers must arrive whole, separate and in order.
    for (const char* expected : {"*first;\r\n", "*second;\r\n"}) {
        ASSERT_TRUE(waitReadable(receiver, std::chrono::seconds(5)));
        const ssize_t n = recv(receiver, datagram, sizeof datagram, 0);
        EXPECT_EQ(std::string(datagram, static_cast<std::size_t>(n)), expected);
    }
    io.call([&] { output->stop(); });
    // After stop() the output no longer reports ready.
    EXPECT_FALSE(output->isReady());
    close(receiver);
}
