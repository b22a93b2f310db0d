/*
 * Provides the test front end: an HttpServer whose core listens on a system-chosen loopback port
 * and reads time through hooks that follow the fixture's own fields, so tests set time themselves.
 * The test's thread advances the server one step at a time and pumps a LoopbackClient between
 * steps until a condition holds. exchangeOn and roundTrip build on that loop to get one parsed
 * reply.
 */
#include "FrontEndHarness.h"

#include <arpa/inet.h>

#include <chrono>
#include <stdexcept>

#include "jsonserver/core/WebServer.h"

namespace {

// The clock hooks are plain functions with no context, so they find the front end through this
// global. A second FrontEnd constructed would take it over.
FrontEnd* clockOwner = nullptr;  // one front end per test at a time

time_t testClock() {
    return clockOwner != nullptr && clockOwner->now != 0 ? clockOwner->now : time(nullptr);
}

// Uses guardNow if set, else now, else the real clock. A set value counts seconds from the clock's
// epoch.
ThrottledLine::Clock::time_point testGuardClock() {
    const time_t seconds = clockOwner == nullptr       ? 0
                           : clockOwner->guardNow != 0 ? clockOwner->guardNow
                                                       : clockOwner->now;
    if (seconds == 0) return ThrottledLine::Clock::now();
    return ThrottledLine::Clock::time_point(std::chrono::seconds(seconds));
}

}  // namespace

FrontEnd::FrontEnd() {
    server.webServer = mg_create_server(&server, HttpServer::onEvent);
    if (server.webServer == nullptr) throw std::runtime_error("mg_create_server failed");
    const char* error = applyWebServerOption(server.webServer, "listening_port", "127.0.0.1:0");
    if (error != nullptr) throw std::runtime_error(error);
    clockOwner = this;
    server.webServer->clock = testClock;
    server.guardClock = testGuardClock;
}

FrontEnd::~FrontEnd() {
    // Stops the server before clearing the owner, so the hooks still find the fields while it
    // shuts down.
    server.stop();
    clockOwner = nullptr;
}

uint16_t FrontEnd::port() const {
    return ntohs(server.webServer->listeningAddress.sin_port);
}

void FrontEnd::step(int timeoutMs) {
    webServerStep(server.webServer, timeoutMs);
}

bool FrontEnd::stepUntil(LoopbackClient& client, const std::function<bool()>& done, int maxSteps) {
    for (int i = 0; i < maxSteps; ++i) {
        client.pump();
        if (done()) return true;
        step();
    }
    // One last pump after the final step, so data that step wrote is seen before the final check.
    client.pump();
    return done();
}

Reply exchangeOn(FrontEnd& frontEnd, LoopbackClient& client, const std::string& request, bool headRequest) {
    // Cleared, so the parse starts at this request's reply.
    client.received.clear();
    client.send(request);
    Reply reply;
    frontEnd.stepUntil(client, [&] {
        reply = parseHttpReply(client.received, headRequest, client.closed);
        return reply.complete || client.closed;
    });
    return reply;
}

Reply roundTrip(FrontEnd& frontEnd, const std::string& request, bool headRequest) {
    LoopbackClient client(frontEnd.port());
    return exchangeOn(frontEnd, client, request, headRequest);
}

std::string get(const std::string& uri, const std::string& extraHeaders) {
    return "GET " + uri + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "\r\n";
}

std::string postJson(const std::string& body, const std::string& extraHeaders) {
    return "POST /json HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}
