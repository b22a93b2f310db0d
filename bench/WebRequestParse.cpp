// Cost of one request through the web server core's HTTP layer without sockets: head
// parsing, dispatch to the front end, a small reply, and the keep-alive reset; and the same with
// the reply's body a shared text queued by reference, as the page's polls are answered.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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

void BM_RequestThroughHttpLayer(benchmark::State& state) {
    WebServer server{};
    SocketConnection* connection = acceptDetachedConnection(server, answer, nullptr);
    int length = static_cast<int>(kBrowserRequest.size());
    for (auto _ : state) {
        byteBufferAppend(&connection->received, kBrowserRequest.data(), length);
        handleConnectionEvent(connection, kSocketReceived, &length);
        consumeOutput(connection, connection->unsent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    destroySocketConnection(connection);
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
    WebServer server{};
    SocketConnection* connection = acceptDetachedConnection(server, answerShared, nullptr);
    int length = static_cast<int>(kBrowserRequest.size());
    for (auto _ : state) {
        byteBufferAppend(&connection->received, kBrowserRequest.data(), length);
        handleConnectionEvent(connection, kSocketReceived, &length);
        consumeOutput(connection, connection->unsent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
    destroySocketConnection(connection);
}
BENCHMARK(BM_SharedReplyThroughHttpLayer);

}  // namespace
BENCHMARK_MAIN();
