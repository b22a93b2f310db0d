#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app/Application.h"
#include "feeds/input/InputUdpListen.h"
#include "feeds/tests/NetTestSupport.h"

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
        if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the loop keep up
    }
    std::size_t count = 0;
    for (int tries = 0; tries < 200; ++tries) {
        count = io.call([&] { return server->senderCount(); });
        if (count == InputUdpListen::kMaxSenders) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(count, InputUdpListen::kMaxSenders);
    EXPECT_TRUE(waitForLog(" disconnected"));
    io.call([&] { server->stop(); });
    EXPECT_EQ(server->senderCount(), 0u);
    EXPECT_TRUE(waitForLog("inServerUdp(" + std::to_string(port) + ") stopped"));
    Logger::close();
}
