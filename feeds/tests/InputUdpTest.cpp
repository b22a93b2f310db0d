#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app/Application.h"
#include "feeds/input/InputUdpListen.h"
#include "feeds/tests/NetTestSupport.h"
#include "tests/support/SocketQueues.h"

using namespace nettest;

TEST(InputUdpTest, SendersBeyondTheLimitPushOutTheLongestSilent) {
    Logger::close();
    Logger::setConsole(false, LOG_INFO);
    Application application;
    const int port = freePort(SOCK_DGRAM);
    auto server = std::make_shared<InputUdpListen>(application.serverManager.get(),
                                                   "inServerUdp(" + std::to_string(port) + ")", port);
    IoThread io(*application.ioService);
    io.call([&] { server->start(); });

    // Every datagram from its own socket: a peer that rotates its source port.
    const std::size_t senders = InputUdpListen::kMaxSenders + 40;
    const sockaddr_in target = loopback(port);
    for (std::size_t i = 0; i < senders; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sendto(fd, "*8D;\r\n", 6, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
        close(fd);
        // The loop reads what came before more is sent: the socket's buffer never overflows.
        if (i % 64 == 63) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::queuedBytes("udp", port) == 0; }));
        }
    }
    // Source ports may come round again, so only the bound is exact.
    std::size_t count = 0;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        count = io.call([&] { return server->senderCount(); });
        return count == InputUdpListen::kMaxSenders;
    })) << count;
    EXPECT_TRUE(waitForLog(" disconnected"));
    io.call([&] { server->stop(); });
    EXPECT_EQ(server->senderCount(), 0u);
    EXPECT_TRUE(waitForLog("inServerUdp(" + std::to_string(port) + ") stopped"));
    Logger::close();
}
