// The TCP outputs over loopback, in-process, with every wait bounded.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tools/simulator/TcpConnectSink.h"
#include "tools/simulator/TcpListenSink.h"

using namespace sim;
using boost::asio::ip::tcp;

namespace {

// Every wait in this file polls the loop in ten millisecond slices, so this count times that slice
// bounds how long a hung test takes to fail; changing either changes the bound.
constexpr int kMaxSteps = 500;  // 10 ms each: five seconds at most for anything to happen
const auto kLoopback = boost::asio::ip::make_address_v4("127.0.0.1");

// Runs the I/O loop in short steps until the condition holds or the step budget is spent.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& condition) {
    for (int step = 0; step < kMaxSteps; ++step) {
        if (condition()) {
            return true;
        }
        // run_for returns when the slice ends or the loop runs out of work, and leaves the
        // io_context stopped.
        io.run_for(std::chrono::milliseconds(10));
        // Without restart, every later run_for would return at once and no handler would ever run
        // again.
        io.restart();
    }
    // One last check after the budget, so a condition met during the final slice still counts as
    // success.
    return condition();
}

// Collects whatever arrives on a socket.
struct Reader {
    // The read handler captures this, so a Reader must stay at one address while a read is
    // pending. The tests keep it on the stack or behind a unique_ptr and never move it after
    // start.
    explicit Reader(tcp::socket s) : socket(std::move(s)) {}
    void start() {
        socket.async_read_some(boost::asio::buffer(chunk),
                               [this](const boost::system::error_code& ec, std::size_t n) {
                                   // Any error ends the read chain and marks the socket closed,
                                   // including end of stream when the peer hangs up. The finish
                                   // checks wait on this flag.
                                   if (ec) {
                                       closed = true;
                                       return;
                                   }
                                   received.append(chunk, n);
                                   // Re-arming only after a chunk arrives keeps exactly one read
                                   // outstanding, so chunks are appended in order.
                                   start();
                               });
    }
    tcp::socket socket;
    char chunk[4096];
    std::string received;
    bool closed = false;
};

// write takes a shared pointer to a const string; this wraps literal text in one.
std::shared_ptr<const std::string> bytes(const std::string& text) {
    return std::make_shared<const std::string>(text);
}

}  // namespace

TEST(OutputSinkTest, ListenerSendsToEveryClientFromWhenItConnects) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. localPort then reports the chosen port, which the
    // clients connect to.
    TcpListenSink sink(io, "127.0.0.1", 0);
    std::string error;
    ASSERT_TRUE(sink.start(error)) << error;
    const unsigned short port = sink.localPort();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(sink.readyForMore());  // nobody to send to yet

    Reader first{tcp::socket(io)};
    first.socket.connect({kLoopback, port});
    first.start();
    ASSERT_TRUE(runUntil(io, [&] { return sink.clients() == 1; }));
    // Written while only the first client is connected, so the second client must never see it.
    sink.write(bytes("one;"));

    Reader second{tcp::socket(io)};
    second.socket.connect({kLoopback, port});
    second.start();
    ASSERT_TRUE(runUntil(io, [&] { return sink.clients() == 2; }));
    EXPECT_TRUE(sink.readyForMore());
    sink.write(bytes("two;"));

    // Sizes 8 and 4 are the lengths of "one;two;" and "two;". Waiting on sizes rather than content
    // keeps the loop running while data arrives in pieces.
    ASSERT_TRUE(runUntil(io, [&] { return first.received.size() == 8 && second.received.size() == 4; }));
    EXPECT_EQ(first.received, "one;two;");
    EXPECT_EQ(second.received, "two;");

    // A client that hangs up is forgotten.
    second.socket.close();
    ASSERT_TRUE(runUntil(io, [&] { return sink.clients() == 1; }));

    bool finished = false;
    // finish takes a completion callback. The test expects the callback to run, the remaining
    // client to see end of stream, and the client count to reach zero.
    sink.finish([&] { finished = true; });
    ASSERT_TRUE(runUntil(io, [&] { return finished && first.closed; }));
    EXPECT_EQ(sink.clients(), 0u);
}

TEST(OutputSinkTest, ListenerDropsAClientThatFallsTooFarBehind) {
    boost::asio::io_context io;
    TcpListenSink sink(io, "127.0.0.1", 0);
    std::string error;
    ASSERT_TRUE(sink.start(error)) << error;
    tcp::socket idle(io);
    idle.connect({kLoopback, sink.localPort()});
    ASSERT_TRUE(runUntil(io, [&] { return sink.clients() == 1; }));

    // The client never reads and the loop does not run: what is handed over stays pending.
    const auto block = std::make_shared<const std::string>(4u << 20, 'x');
    // Each block is 4 << 20 = 4,194,304 bytes, so at most three writes hand over 12 MiB. The loop
    // never runs here, so nothing drains, and the test expects the sink to drop the idle client
    // before the third write.
    for (int i = 0; i < 3 && sink.clients() == 1; ++i) {
        sink.write(block);
    }
    EXPECT_EQ(sink.clients(), 0u);
    EXPECT_FALSE(sink.readyForMore());
}

TEST(OutputSinkTest, ListenerRefusesABusyPort) {
    boost::asio::io_context io;
    TcpListenSink first(io, "127.0.0.1", 0);
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    TcpListenSink second(io, "127.0.0.1", first.localPort());
    // A second listener on the same address and port must fail, and its message must contain
    // "cannot listen".
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    // An unparsable host must also make start fail.
    TcpListenSink bad(io, "not-an-address", 0);
    EXPECT_FALSE(bad.start(error));
}

TEST(OutputSinkTest, ConnectorDeliversAndReconnectsAfterAHangUp) {
    boost::asio::io_context io;
    // The test plays the server that the connecting sink dials.
    tcp::acceptor acceptor(io, {kLoopback, 0});
    const unsigned short port = acceptor.local_endpoint().port();

    TcpConnectSink sink(io, "127.0.0.1", port);
    std::string error;
    ASSERT_TRUE(sink.start(error));
    sink.write(bytes("lost;"));  // not connected yet: a live feed drops it
    // "lost;" is five bytes, and all of them are counted as dropped.
    EXPECT_EQ(sink.droppedBytes(), 5u);

    auto accepted = std::make_unique<Reader>(tcp::socket(io));
    bool gotOne = false;
    // The acceptor has been listening since it was constructed, so the sink's connection can queue
    // before this accept is armed. The wait therefore needs both the accept and the sink's own
    // connected flag.
    acceptor.async_accept(accepted->socket, [&](const boost::system::error_code& ec) { gotOne = !ec; });
    ASSERT_TRUE(runUntil(io, [&] { return gotOne && sink.connected(); }));
    EXPECT_TRUE(sink.readyForMore());
    accepted->start();
    sink.write(bytes("first;"));
    ASSERT_TRUE(runUntil(io, [&] { return accepted->received == "first;"; }));

    // The server hangs up; the sink notices and comes back on its own.
    accepted->socket.close();
    // The sink only learns of the hang-up through I/O on the loop, which is why this waits in
    // runUntil.
    ASSERT_TRUE(runUntil(io, [&] { return !sink.connected(); }));
    auto again = std::make_unique<Reader>(tcp::socket(io));
    bool gotTwo = false;
    acceptor.async_accept(again->socket, [&](const boost::system::error_code& ec) { gotTwo = !ec; });
    // Reconnection happens with no further call from the test. A fresh Reader is needed because
    // the old socket is closed.
    ASSERT_TRUE(runUntil(io, [&] { return gotTwo && sink.connected(); }));
    again->start();
    sink.write(bytes("second;"));
    ASSERT_TRUE(runUntil(io, [&] { return again->received == "second;"; }));

    bool finished = false;
    sink.finish([&] { finished = true; });
    ASSERT_TRUE(runUntil(io, [&] { return finished && again->closed; }));
    // The first Reader is freed explicitly only here, after every loop run that could still
    // complete its read.
    accepted.reset();
}
