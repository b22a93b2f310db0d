#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infoservices/tests/support/TestCertificates.h"

namespace standin {

// What a stand-in does with one request.
struct Reply {
    enum class Mode {
        Send,   // send bytes, then close
        Stall,  // read the request and never answer (until the server stops)
    };
    Mode mode = Mode::Send;
    std::string bytes;
    bool closeNotify = true;  // TLS: end with a close notification before closing
};

Reply okReply(const std::string& body, const std::string& extraHeaders = std::string());
// Reads the request and never answers.
Reply stallReply();

// A small threaded HTTP or HTTPS server on 127.0.0.1 standing in for an outside service. Every
// request (head and body, as received) is recorded; respond decides the answer. Each connection
// has its own thread; every wait is bounded, and the destructor stops and joins them all.
class StandInServer {
  public:
    // port 0 picks a free port; with tls the server speaks TLS with that identity.
    StandInServer(int port, std::function<Reply(const std::string& request)> respond,
                  const TlsIdentity* tls = nullptr);
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int port() const { return boundPort; }
    std::vector<std::string> requests() const;
    std::size_t requestCount() const;
    // The name each TLS client asked for in its hello (SNI), "" for none.
    std::vector<std::string> tlsServerNames() const;
    // Waits until count requests have arrived; false when the time ran out.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    void acceptLoop();
    void serve(int fd);

    std::function<Reply(const std::string&)> respond;
    struct TlsState;
    std::unique_ptr<TlsState> tls;
    int listenFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> received;
    std::vector<std::string> serverNames;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Finished ones are joined as new ones come, so thousands of requests leave no threads behind.
    std::vector<Connection> connections;
    std::thread acceptor;
};

// The first line of a recorded request ("GET /path HTTP/1.0").
std::string requestLine(const std::string& request);
// How many of the server's requests so far have that first line.
int countWithLine(const StandInServer& server, const std::string& line);

}  // namespace standin
