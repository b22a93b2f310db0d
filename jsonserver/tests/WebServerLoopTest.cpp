/*
 * Tests of the web server's loop and its helpers: creating a server and stepping it, options and
 * binding, the idle timeout, noticing peers that leave, teardown, descriptors past the select()
 * limit, the byte buffer and the formatting functions. Each server test creates a server with
 * mg_create_server (or through the harness) and ends with destroyWebServer or the harness's
 * destructor. Tests about time share fakeNow and fakeClock: the server's clock is swapped for
 * fakeClock, and fakeNow is moved by hand so a timeout is crossed at a chosen second.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "WebServerHarness.h"
#include "tests/support/WaitUntil.h"

namespace {

time_t fakeNow = 1000;
time_t fakeClock() {
    return fakeNow;
}

TEST(WebServerLoopTest, StepWithoutSocketsReturnsAtOnce) {
    TestFrontEnd frontEnd;
    WebServer* server = mg_create_server(&frontEnd, nullptr);
    ASSERT_NE(server, nullptr);
    // Nothing is bound yet, so the loop has no socket to watch and the step is expected to report
    // 0.
    EXPECT_EQ(webServerStep(server, 10000), 0);
    destroyWebServer(server);
}

TEST(WebServerLoopTest, SetsOptionsAndReportsBindFailures) {
    TestFrontEnd frontEnd;
    WebServer* server = mg_create_server(&frontEnd, nullptr);
    EXPECT_STREQ(applyWebServerOption(server, "no_such_thing", "1"), "No such option");
    EXPECT_STREQ(webServerOption(server, "index_files"),
                 "index.html,index.htm,index.shtml,index.cgi,index.php,index.lp");
    EXPECT_STREQ(webServerOption(server, "ssi_pattern"), "**.shtml$|**.shtm$");
    // document_root has no default value: it reads as null until it is set.
    EXPECT_EQ(webServerOption(server, "document_root"), nullptr);
    EXPECT_EQ(applyWebServerOption(server, "document_root", "/srv"), nullptr);
    EXPECT_STREQ(webServerOption(server, "document_root"), "/srv");

    // "0" binds a free port, and the option then tells which.
    ASSERT_EQ(applyWebServerOption(server, "listening_port", "0"), nullptr);
    // The bound port is kept in network byte order, so ntohs turns it into the number the option
    // must echo.
    uint16_t port = ntohs(server->listeningAddress.sin_port);
    EXPECT_NE(port, 0);
    EXPECT_EQ(std::string(webServerOption(server, "listening_port")), std::to_string(port));
    EXPECT_STREQ(server->localAddress, "0.0.0.0");

    // Setting the option again on the same server rebinds to loopback, and the option then echoes
    // the text as given, ":0" included, rather than the port that was picked.
    ASSERT_EQ(applyWebServerOption(server, "listening_port", "127.0.0.1:0"), nullptr);
    EXPECT_STREQ(server->localAddress, "127.0.0.1");
    EXPECT_STREQ(webServerOption(server, "listening_port"), "127.0.0.1:0");
    // The port the first server now holds on loopback, so a bind to it from the second server must
    // fail.
    std::string taken = "127.0.0.1:" + std::to_string(ntohs(server->listeningAddress.sin_port));

    WebServer* second = mg_create_server(&frontEnd, nullptr);
    // A port already in use, a port past 65535, an octet past 255, a bare port past 65535 and a
    // negative port all give the same error, and each leaves no listening socket (-1).
    for (const char* bad : {taken.c_str(), "127.0.0.1:70000", "256.0.0.1:80", "99999", "-1"}) {
        EXPECT_STREQ(applyWebServerOption(second, "listening_port", bad), "Cannot bind to port") << bad;
        EXPECT_EQ(second->listeningSocket, -1);
    }
    destroyWebServer(second);
    destroyWebServer(server);
}

TEST(WebServerLoopTest, ClosesIdleConnectionsAfterThirtySeconds) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    server.server->clock = fakeClock;
    fakeNow = 1000;
    LoopbackClient quiet(server.port());
    LoopbackClient busy(server.port());
    ASSERT_TRUE(stepUntil(server, busy, [&] { return server.server->connectionCount == 2; }));

    // The request at 1020 renews busy's activity time, while quiet's stays at 1000.
    fakeNow = 1020;
    busy.send("GET /hello HTTP/1.1\r\n\r\n");
    awaitBytes(server, busy, 1);

    fakeNow = 1030;  // exactly 30 s: still open
    settle(server, quiet);
    EXPECT_FALSE(quiet.closed);
    EXPECT_EQ(frontEnd.count(kWebClose), 0);

    // At 1031, 31 s have passed for quiet, so it is closed and kWebClose fires once; busy has
    // waited only 11 s.
    fakeNow = 1031;
    awaitClose(server, quiet);
    EXPECT_TRUE(quiet.closed);
    EXPECT_EQ(frontEnd.count(kWebClose), 1);
    settle(server, busy);
    EXPECT_FALSE(busy.closed);

    // 1051 is 31 s after busy's request at 1020, so busy closes too, and with no connections left
    // the step returns 0.
    fakeNow = 1051;
    awaitClose(server, busy);
    EXPECT_TRUE(busy.closed);
    EXPECT_EQ(frontEnd.count(kWebClose), 2);
    EXPECT_EQ(server.step(), 0);
}

TEST(WebServerLoopTest, NoticesPeersThatLeave) {
    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    {
        LoopbackClient client(server.port());
        ASSERT_TRUE(stepUntil(server, client, [&] { return server.server->connectionCount == 1; }));
        EXPECT_EQ(frontEnd.count(kWebPoll), 0);
        settle(server, client, 2);
        EXPECT_GT(frontEnd.count(kWebPoll), 0);
    }
    // Leaving the block closes the client, but the server sees that only while stepping, so it is
    // stepped up to 100 times.
    for (int i = 0; i < 100 && server.server->connectionCount > 0; ++i) server.step();
    EXPECT_EQ(server.server->connectionCount, 0);
    EXPECT_EQ(frontEnd.count(kWebClose), 1);
}

TEST(WebServerLoopTest, DestroyingTheServerClosesEveryConnection) {
    TestFrontEnd frontEnd;
    auto* server = new TestServer(frontEnd);
    LoopbackClient first(server->port());
    LoopbackClient second(server->port());
    ASSERT_TRUE(stepUntil(*server, second, [&] { return server->server->connectionCount == 2; }));
    // Deleting the harness destroys the server, which must emit kWebClose for both open
    // connections.
    delete server;
    EXPECT_EQ(frontEnd.count(kWebClose), 2);
    char byte;
    for (LoopbackClient* client : {&first, &second}) {
        ssize_t result = -1;
        // recv is retried while it returns -1; a result of 0 means the server closed its end.
        testsupport::waitUntil([&] { return (result = recv(client->socket, &byte, 1, 0)) >= 0; });
        EXPECT_EQ(result, 0);
    }
}

// Descriptors above the select() limit must work like any other.
TEST(WebServerLoopTest, ServesConnectionsOnHighDescriptors) {
    // The client's socket must land above 1024; the limit of 1164 leaves room for 1100 fillers
    // plus the server's and the client's sockets.
    constexpr int kHighDescriptor = 1100;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is raised, at most to the hard limit; if it is still too low, the test is
    // skipped.
    if (limit.rlim_cur < kHighDescriptor + 64) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHighDescriptor + 64);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < kHighDescriptor + 64) GTEST_SKIP() << "descriptor limit too low";

    TestFrontEnd frontEnd;
    TestServer server(frontEnd);
    std::vector<int> fillers;
    int nullDevice = open("/dev/null", O_RDONLY);
    ASSERT_GE(nullDevice, 0);
    fillers.push_back(nullDevice);
    // New descriptors take the lowest free number, so duplicating /dev/null fills every gap up to
    // 1100, and the client's socket then gets a higher number.
    for (int i = 0; i < kHighDescriptor + 8; ++i) {
        int descriptor = dup(nullDevice);
        if (descriptor < 0) break;
        fillers.push_back(descriptor);
        if (descriptor >= kHighDescriptor) break;
    }
    {
        LoopbackClient client(server.port());
        ASSERT_GT(client.socket, 1024);
        client.send("GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_NE(awaitClose(server, client).find("hello"), std::string::npos);
    }
    // The fillers are closed only after the client's block, so the client's socket stayed above
    // 1024 throughout.
    for (int descriptor : fillers) close(descriptor);
}

TEST(WebServerLoopTest, ByteBufferGrowsAndRefusesOverflow) {
    ByteBuffer buffer{};
    EXPECT_EQ(byteBufferAppend(&buffer, "abc", 0), 0);
    EXPECT_EQ(byteBufferAppend(&buffer, "abc", 3), 3);
    // Three bytes give a capacity of 6; appending four more (seven in all) must still succeed.
    EXPECT_EQ(buffer.capacity, 6);
    EXPECT_EQ(byteBufferAppend(&buffer, "defg", 4), 4);
    EXPECT_EQ(std::string(buffer.data, buffer.length), "abcdefg");
    byteBufferConsume(&buffer, 2);
    EXPECT_EQ(std::string(buffer.data, buffer.length), "cdefg");

    char* data = buffer.data;
    int32_t capacity = buffer.capacity;
    // Appending 3 bytes to INT32_MAX - 2 would pass INT32_MAX, so the append reports 0 and leaves
    // the data pointer and capacity as they were; the length is then set back to 5 before freeing.
    buffer.length = INT32_MAX - 2;  // no room left below the 32-bit limit
    EXPECT_EQ(byteBufferAppend(&buffer, "xyz", 3), 0);
    EXPECT_EQ(buffer.data, data);
    EXPECT_EQ(buffer.capacity, capacity);
    buffer.length = 5;
    byteBufferFree(&buffer);
    EXPECT_EQ(buffer.data, nullptr);
}

TEST(WebServerLoopTest, FormatsIntoBoundedAndGrowingBuffers) {
    char small[8];
    // At most size - 1 characters and a terminator are written: 10 characters into 8 give
    // "abcdefg" and 7, and a size of 0 writes nothing.
    EXPECT_EQ(formatTruncated(small, sizeof(small), "%s", "abcdefghij"), 7);
    EXPECT_STREQ(small, "abcdefg");
    EXPECT_EQ(formatTruncated(small, 0, "%s", "x"), 0);
    char line[50];
    // 255 as %X is "FF"; with CRLF that makes 4 characters.
    EXPECT_EQ(formatBounded50(line, "%X\r\n", 255u), 4);
    EXPECT_STREQ(line, "FF\r\n");

    std::string longText(5000, 'q');
    char local[16];
    char* text = local;
    // vformatAlloc writes into text when the output fits in the given size; otherwise it points
    // text at a heap buffer the caller frees. So "short" stays in local, while 5000 q's plus '!'
    // (5001 characters) move to the heap.
    auto format = [&](const char* fmt, ...) {
        va_list arguments;
        va_start(arguments, fmt);
        int length = vformatAlloc(&text, sizeof(local), fmt, arguments);
        va_end(arguments);
        return length;
    };
    EXPECT_EQ(format("%s", "short"), 5);
    EXPECT_EQ(text, local);
    EXPECT_EQ(format("%s!", longText.c_str()), 5001);
    ASSERT_NE(text, local);
    EXPECT_EQ(std::string(text), longText + "!");
    free(text);
}

}  // namespace
