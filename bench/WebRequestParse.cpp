// Cost of one request through the web server core's HTTP layer without sockets: head
// parsing, dispatch to the front end, a small reply, and the keep-alive reset; the same with
// the reply's body a shared text queued by reference, as the page's polls are answered; and
// heads that trickle in a byte at a time, whose cost must grow with their length, not its square.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "jsonserver/core/WebServer.h"
#include "jsonserver/tests/support/DetachedConnection.h"

namespace {

const std::string kBrowserRequest =
    "GET /json?req=getStats HTTP/1.1\r\n"
    "Host: 127.0.0.1:8080\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: application/json, text/javascript, */*; q=0.01\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "X-Requested-With: XMLHttpRequest\r\n"
    "Connection: keep-alive\r\n"
    "Referer: http://127.0.0.1:8080/\r\n\r\n";

int answer(WebConnection* connection, int event) {
    if (event != kWebRequest) return kWebNotHandled;
    writeStatusLine(connection, 200);
    writeHeader(connection, "Content-Length", "2");
    writeHeader(connection, "Connection", isKeepAlive(connection) ? "keep-alive" : "close");
    writeBytes(connection, "\r\nok", 4);
    return kWebDone;
}

// The browser's request, answered by `handler`, once per iteration.
void requestsThroughHttpLayer(benchmark::State& state, WebRequestHandler handler) {
    WebServer server{};
    SocketConnection* connection = acceptDetachedConnection(server, handler, nullptr);
    int length = static_cast<int>(kBrowserRequest.size());
    for (auto _ : state) {
        byteBufferAppend(&connection->received, kBrowserRequest.data(), length);
        handleConnectionEvent(connection, kSocketReceived, &length);
        consumeOutput(connection, connection->unsent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    destroySocketConnection(connection);
}

void BM_RequestThroughHttpLayer(benchmark::State& state) {
    requestsThroughHttpLayer(state, answer);
}
BENCHMARK(BM_RequestThroughHttpLayer);

// A body the size of a small incremental list.
const SharedBytes kSharedBody = std::make_shared<const std::string>(2048, 'j');

int answerShared(WebConnection* connection, int event) {
    if (event != kWebRequest) return kWebNotHandled;
    writeStatusLine(connection, 200);
    writeHeader(connection, "Content-Length", "2048");
    writeHeader(connection, "Connection", isKeepAlive(connection) ? "keep-alive" : "close");
    writeBytes(connection, "\r\n", 2);
    writeSharedBytes(connection, kSharedBody);
    return kWebDone;
}

void BM_SharedReplyThroughHttpLayer(benchmark::State& state) {
    requestsThroughHttpLayer(state, answerShared);
}
BENCHMARK(BM_SharedReplyThroughHttpLayer);

// A head of exactly `bytes` bytes: the browser's request line and host, then filler header lines.
std::string headOfLength(int bytes) {
    constexpr int kFillerLineBytes = 80;  // a long cookie or user agent line
    std::string head = "GET /json?req=getStats HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
    for (int line = 0; static_cast<int>(head.size()) + 2 < bytes; ++line) {
        const std::string name = "X-Filler-" + std::to_string(line) + ": ";
        const int room = bytes - 2 - static_cast<int>(head.size()) - static_cast<int>(name.size()) - 2;
        head += name + std::string(static_cast<size_t>(std::clamp(room, 1, kFillerLineBytes)), 'a') + "\r\n";
    }
    head += "\r\n";
    return head;
}

// Connections (first argument) each sending a head of the second argument's length one byte at a
// time, in turn, as clients that trickle their heads in would; the same bytes in all for 40 x 12,000
// and 240 x 2,000.
void BM_HeadsTricklingIn(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    const std::string head = headOfLength(static_cast<int>(state.range(1)));
    if (static_cast<int64_t>(head.size()) != state.range(1)) state.SkipWithError("head of the wrong length");
    int served = 0;
    for (auto _ : state) {
        std::vector<WebServer> servers(static_cast<size_t>(connections));
        std::vector<SocketConnection*> open;
        for (WebServer& server : servers) open.push_back(acceptDetachedConnection(server, answer, nullptr));
        int one = 1;
        for (char byte : head) {
            for (SocketConnection* connection : open) {
                byteBufferAppend(&connection->received, &byte, 1);
                handleConnectionEvent(connection, kSocketReceived, &one);
            }
        }
        for (SocketConnection* connection : open) {
            served += connection->unsent > 0 ? 1 : 0;
            destroySocketConnection(connection);
        }
    }
    if (served != connections * static_cast<int>(state.iterations()))
        state.SkipWithError("a head was not served");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * connections * state.range(1));
}
BENCHMARK(BM_HeadsTricklingIn)->Args({40, 12000})->Args({240, 2000})->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
