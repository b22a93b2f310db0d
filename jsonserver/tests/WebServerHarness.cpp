/*
 * Runs the web server core on the test's own thread and drives a non-blocking loopback client
 * against it. TestServer creates the core with handleTestEvent as its callback and the
 * TestFrontEnd as user data, so each event is recorded and then answered by `respond` or by
 * answerTestRoutes. stepUntil alternates a client pump with a server step until a predicate holds,
 * and awaitBytes, awaitClose and settle are built on it. servedConnection finds the server's
 * socket for a client by matching ports, and awaitAcknowledged reads kernel send-queue sizes to
 * see what the client has acknowledged.
 */
#include "WebServerHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// The event is recorded before anything answers it, so count() also sees events that are left
// unhandled. The cast assumes serverUserData holds the TestFrontEnd given to mg_create_server.
int handleTestEvent(WebConnection* connection, int event) {
    auto* frontEnd = static_cast<TestFrontEnd*>(connection->serverUserData);
    frontEnd->events.push_back(event);
    if (frontEnd->respond) return frontEnd->respond(connection, event);
    return answerTestRoutes(connection, event, frontEnd->laterReady);
}

void writeText(WebConnection* connection, const std::string& text) {
    writeBytes(connection, text.data(), static_cast<int>(text.size()));
}

// The blank line that ends the head is prepended to the body so both go out in one write. The
// Connection header follows isKeepAlive so the client can tell whether the core keeps the
// connection. For example, "hello" gives Content-Length: 5.
void writeSimpleReply(WebConnection* connection, const std::string& body) {
    writeStatusLine(connection, 200);
    writeHeader(connection, "Content-Length", std::to_string(body.size()).c_str());
    writeHeader(connection, "Connection", isKeepAlive(connection) ? "keep-alive" : "close");
    writeText(connection, "\r\n" + body);
}

// Produces the text that "/echo" sends back, such as "method=POST uri=/echo query=(none)
// version=1.1 headers=2 body=abc". Absent fields print "(none)", and the body is copied by
// contentLength, not up to a terminator.
std::string describe(const WebConnection* connection) {
    auto text = [](const char* value) { return std::string(value == nullptr ? "(none)" : value); };
    return "method=" + text(connection->method) + " uri=" + text(connection->uri) +
           " query=" + text(connection->queryString) + " version=" + text(connection->httpVersion) +
           " headers=" + std::to_string(connection->headerCount) +
           " body=" + std::string(connection->content, static_cast<size_t>(connection->contentLength));
}

}  // namespace

int TestFrontEnd::count(int event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

int answerTestRoutes(WebConnection* connection, int event, bool laterReady) {
    if (event == kWebPoll) {
        // The poll answers only a connection that "/later" marked, and only once laterReady is
        // set. Clearing the mark below makes sure each deferral gets exactly one reply.
        if (connection->connectionUserData == nullptr || !laterReady) return kWebNotHandled;
        writeSimpleReply(connection, "later");
        connection->connectionUserData = nullptr;
        return kWebDone;
    }
    if (event != kWebRequest) return kWebNotHandled;
    std::string uri = connection->uri;
    if (uri == "/hello") {
        writeSimpleReply(connection, "hello");
        return kWebDone;
    }
    // rfind at position 0 is a prefix test, so "/echo/a/b" is answered here as well as "/echo".
    if (uri.rfind("/echo", 0) == 0) {
        writeSimpleReply(connection, describe(connection));
        return kWebDone;
    }
    if (uri == "/later") {
        connection->connectionUserData = connection;  // marks a reply in waiting
        return kWebMoreToCome;
    }
    if (uri == "/shared") {
        // Part of the header block and the body in one shared text, as a cached reply could be.
        writeStatusLine(connection, 200);
        writeHeader(connection, "Connection", isKeepAlive(connection) ? "keep-alive" : "close");
        // The shared text carries Content-Length and the blank line, so the reply is complete
        // without any further write.
        writeSharedBytes(connection, std::make_shared<const std::string>("Content-Length: 6\r\n\r\nshared"));
        return kWebDone;
    }
    if (uri == "/chunked") {
        // No status line is written here; the tests expect the core to add the chunked head and
        // the final zero-length chunk.
        printfChunk(connection, "%s", "abc");
        return kWebDone;
    }
    return kWebNotHandled;
}

TestServer::TestServer(TestFrontEnd& frontEnd, const char* listeningPort)
    : server(mg_create_server(&frontEnd, handleTestEvent)) {
    if (server == nullptr) throw std::runtime_error("mg_create_server failed");
    const char* error = applyWebServerOption(server, "listening_port", listeningPort);
    if (error != nullptr) throw std::runtime_error(error);
}

TestServer::~TestServer() {
    destroyWebServer(server);
}

uint16_t TestServer::port() const {
    // sin_port is stored in network byte order.
    return ntohs(server->listeningAddress.sin_port);
}

int TestServer::step(int timeoutMs) {
    return webServerStep(server, timeoutMs);
}

LoopbackClient::LoopbackClient(uint16_t port, int receiveBuffer, const char* sourceAddress) {
    socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    if (sourceAddress != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        // Binding first makes the server see this source address instead of the default 127.0.0.1.
        inet_pton(AF_INET, sourceAddress, &source.sin_addr);
        if (bind(socket, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listen backlog completes the handshake before the server steps.
    if (socket < 0 || connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    // The socket becomes non-blocking only after connect, so connect itself waits for the
    // handshake, while pump never blocks.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL, 0) | O_NONBLOCK);
}

LoopbackClient::~LoopbackClient() {
    if (socket >= 0) close(socket);
}

void LoopbackClient::send(const std::string& bytes) {
    pendingOutput += bytes;
    pump();
}

// Bytes the socket refuses stay in pendingOutput for the next pump. Each call reads at most 64
// chunks of 64 KiB, which bounds one pump at 4 MiB.
void LoopbackClient::pump() {
    while (!pendingOutput.empty() && !closed) {
        ssize_t sent = ::send(socket, pendingOutput.data(), pendingOutput.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        pendingOutput.erase(0, static_cast<size_t>(sent));
    }
    char chunk[65536];
    for (int i = 0; i < 64 && !closed; ++i) {
        ssize_t count = recv(socket, chunk, sizeof(chunk), 0);
        if (count > 0) {
            received.append(chunk, static_cast<size_t>(count));
        } else if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            closed = true;
        } else {
            break;
        }
    }
}

// Pumping before each check counts what the previous step sent. The final pump and check let the
// last step's output count before false reports that the bound ran out.
bool stepUntil(TestServer& server, LoopbackClient& client, const std::function<bool()>& done, int maxSteps) {
    for (int i = 0; i < maxSteps; ++i) {
        client.pump();
        if (done()) return true;
        server.step();
    }
    client.pump();
    return done();
}

// Returns everything received so far, which may be more than `bytes`.
std::string awaitBytes(TestServer& server, LoopbackClient& client, size_t bytes) {
    stepUntil(server, client, [&] { return client.received.size() >= bytes || client.closed; });
    return client.received;
}

std::string awaitClose(TestServer& server, LoopbackClient& client) {
    stepUntil(server, client, [&] { return client.closed; });
    return client.received;
}

// Has no predicate; each 1 ms step is followed by a pump, so the test can then check that nothing
// happened.
void settle(TestServer& server, LoopbackClient& client, int steps) {
    for (int i = 0; i < steps; ++i) {
        server.step(1);
        client.pump();
    }
}

// The client's local port equals the server socket's peer port; only ports are compared. Sockets
// whose getpeername fails are skipped.
SocketConnection* servedConnection(TestServer& server, const LoopbackClient& client) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(client.socket, reinterpret_cast<sockaddr*>(&local), &length);
    for (SocketConnection* c = server.server->connections; c != nullptr; c = c->next) {
        sockaddr_in peer{};
        length = sizeof(peer);
        if (getpeername(c->socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_port == local.sin_port) {
            return c;
        }
    }
    return nullptr;
}

bool awaitAcknowledged(TestServer& server, const LoopbackClient& client) {
    const SocketConnection* connection = servedConnection(server, client);
    // No served connection means the server has already closed it, which counts as acknowledged.
    if (connection == nullptr) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        int queued = 0;
        int unsent = 0;
        if (ioctl(connection->socket, SIOCOUTQ, &queued) != 0 ||
            ioctl(connection->socket, SIOCOUTQNSD, &unsent) != 0)
            return false;
        // SIOCOUTQ counts unacknowledged plus unsent bytes and SIOCOUTQNSD counts only unsent
        // ones, so equality means every sent byte was acknowledged. poll with no descriptors just
        // sleeps for 1 ms.
        if (queued == unsent) return true;  // what is still queued has not been sent yet
        if (std::chrono::steady_clock::now() >= deadline) return false;
        poll(nullptr, 0, 1);
    }
}
