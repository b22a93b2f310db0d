#pragma once

// Loopback fixtures for the web server core tests: a server stepped by the test's own thread
// and a non-blocking client, so every exchange is deterministic and bounded.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jsonserver/core/WebServer.h"

// The request handler's side: records what the core delivered and answers through `respond`.
struct TestFrontEnd {
    std::function<int(WebConnection*, int)> respond;  // empty: the routes of answerTestRoutes
    bool laterReady = false;                          // those routes answer "/later" once set
    std::vector<int> events;
    int count(int event) const;
};

// "/hello" answers "hello", "/echo" describes the request, "/later" answers on a poll once
// `laterReady` is set, "/chunked" sends a chunked "abc"; anything else is left to the core.
int answerTestRoutes(WebConnection* connection, int event, bool laterReady);

class TestServer {
  public:
    explicit TestServer(TestFrontEnd& frontEnd, const char* listeningPort = "127.0.0.1:0");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t port() const;
    int step(int timeoutMs = 5);

    WebServer* server;
};

class LoopbackClient {
  public:
    // receiveBuffer > 0 sets SO_RCVBUF before connecting: a small window keeps replies out of the kernel.
    // sourceAddress (another loopback address, 127.0.0.2 say) is the address the server sees.
    explicit LoopbackClient(uint16_t port, int receiveBuffer = 0, const char* sourceAddress = nullptr);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void send(const std::string& bytes);  // queued; goes out as the socket takes it
    void pump();                          // writes what it can, reads what has arrived

    int socket = -1;
    std::string received;
    std::string pendingOutput;
    bool closed = false;  // the server closed (or reset) the connection
};

// Steps the server and pumps the client until `done` holds; false when the bound ran out.
bool stepUntil(TestServer& server, LoopbackClient& client, const std::function<bool()>& done,
               int maxSteps = 400);
// Waits for at least `bytes` bytes (or a close) and returns everything received so far.
std::string awaitBytes(TestServer& server, LoopbackClient& client, size_t bytes);
// Waits for the server to close the connection and returns everything received.
std::string awaitClose(TestServer& server, LoopbackClient& client);
// Steps a few times so that anything the server would send has had its chance.
void settle(TestServer& server, LoopbackClient& client, int steps = 10);
// The server's end of a client's connection, or null once the server has closed it (the client
// may still be reading what the kernel had taken before).
SocketConnection* servedConnection(TestServer& server, const LoopbackClient& client);
// Waits, for a second of real time at most, until the client's kernel has acknowledged all the
// server's kernel sent it; false when it did not. A test's own clock runs far ahead of the kernel's
// timers: an acknowledgement the client's kernel delays by 40 ms would otherwise come seconds later
// on it, as if a client that reads nothing had taken bytes.
bool awaitAcknowledged(TestServer& server, const LoopbackClient& client);
