#include "FrontEndHarness.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>

#include "jsonserver/core/WebServer.h"

namespace {

FrontEnd* clockOwner = nullptr;  // one front end per test at a time

time_t testClock() {
    return clockOwner != nullptr && clockOwner->now != 0 ? clockOwner->now : time(nullptr);
}

}  // namespace

FrontEnd::FrontEnd() {
    server.webServer = mg_create_server(&server, HttpServer::onEvent);
    if (server.webServer == nullptr) throw std::runtime_error("mg_create_server failed");
    const char* error = applyWebServerOption(server.webServer, "listening_port", "127.0.0.1:0");
    if (error != nullptr) throw std::runtime_error(error);
    clockOwner = this;
    server.webServer->clock = testClock;
}

FrontEnd::~FrontEnd() {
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
    client.pump();
    return done();
}

std::string Reply::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (h.first == name) return h.second;
    }
    return "(none)";
}

int Reply::count(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers) n += h.first == name ? 1 : 0;
    return n;
}

std::vector<std::string> Reply::names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

Reply parseReply(const std::string& text, bool headRequest, bool closed) {
    Reply reply;
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    const size_t firstLine = text.find("\r\n");
    reply.statusLine = text.substr(0, firstLine);
    if (reply.statusLine.size() >= 12) reply.status = std::atoi(reply.statusLine.c_str() + 9);
    size_t at = firstLine + 2;
    while (at < end) {
        const size_t lineEnd = text.find("\r\n", at);
        const std::string line = text.substr(at, lineEnd - at);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        at = lineEnd + 2;
    }
    const size_t bodyStart = end + 4;
    size_t bodyLength = 0;
    const std::string length = reply.header("Content-Length");
    if (headRequest || reply.status == 304) {
        bodyLength = 0;
    } else if (length != "(none)") {
        bodyLength = std::strtoul(length.c_str(), nullptr, 10);
    } else if (closed) {
        bodyLength = text.size() - bodyStart;
    } else {
        return reply;
    }
    if (text.size() < bodyStart + bodyLength) return reply;
    reply.body = text.substr(bodyStart, bodyLength);
    reply.length = bodyStart + bodyLength;
    reply.complete = true;
    return reply;
}

Reply exchangeOn(FrontEnd& frontEnd, LoopbackClient& client, const std::string& request, bool headRequest) {
    client.received.clear();
    client.send(request);
    Reply reply;
    frontEnd.stepUntil(client, [&] {
        reply = parseReply(client.received, headRequest, client.closed);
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
