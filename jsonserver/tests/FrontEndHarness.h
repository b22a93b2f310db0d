#pragma once

// The HttpServer front end on a loopback port, stepped by the test's own thread, and a parser for
// the replies it writes, so every exchange is deterministic and bounded.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "WebServerHarness.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/tests/support/HttpReply.h"

class FrontEnd {
  public:
    FrontEnd();
    ~FrontEnd();
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    uint16_t port() const;
    void step(int timeoutMs = 2);
    // Steps and pumps until done holds; false when the bound ran out.
    bool stepUntil(LoopbackClient& client, const std::function<bool()>& done, int maxSteps = 600);

    HttpServer server;
    time_t now = 0;  // the core's clock while it is not 0
    // The password guard's clock, in seconds, while it is not 0; else it goes with `now` while
    // that is not 0. A test sets both to step the core's wall clock apart from it.
    time_t guardNow = 0;
};

using Reply = testsupport::HttpReply;
using testsupport::base64Encode;
using testsupport::parseHttpReply;

// Sends request on a fresh connection and waits for one whole reply.
Reply roundTrip(FrontEnd& frontEnd, const std::string& request, bool headRequest = false);
// Sends on the given connection and waits for the reply that starts at `from` in its received text.
Reply exchangeOn(FrontEnd& frontEnd, LoopbackClient& client, const std::string& request,
                 bool headRequest = false);

std::string get(const std::string& uri, const std::string& extraHeaders = "");
std::string postJson(const std::string& body, const std::string& extraHeaders = "");
