// A static-reply server on the web server core, stepped the way the front ends step it.
// Usage: webcore_server [port] [seconds]. Prints the bound port, stops on SIGINT/SIGTERM or
// when the time is up.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "jsonserver/core/WebServer.h"

namespace {

constexpr int kStepMs = 100;
constexpr int kDefaultSeconds = 120;  // the bench never outlives its script by much

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

const char kBody[] = "Hello, world\n";

int onEvent(WebConnection* connection, int event) {
    if (event != kWebRequest) return kWebNotHandled;
    char headers[256];
    int length = formatTruncated(headers, sizeof(headers),
                                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
                                 "Connection: %s\r\n\r\n",
                                 sizeof(kBody) - 1, isKeepAlive(connection) ? "keep-alive" : "close");
    writeBytes(connection, headers, length);
    writeBytes(connection, kBody, sizeof(kBody) - 1);
    return kWebDone;
}

}  // namespace

int main(int argc, char** argv) {
    std::string port = argc > 1 ? argv[1] : "0";
    int seconds = argc > 2 ? std::atoi(argv[2]) : kDefaultSeconds;
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    WebServer* server = mg_create_server(nullptr, onEvent);
    if (server == nullptr) return 1;
    std::string address = "127.0.0.1:" + port;
    if (const char* error = applyWebServerOption(server, "listening_port", address.c_str())) {
        std::fprintf(stderr, "%s\n", error);
        destroyWebServer(server);
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(ntohs(server->listeningAddress.sin_port)));
    std::fflush(stdout);

    time_t end = time(nullptr) + seconds;
    int connections = 0;
    int mostConnections = 0;
    while (!stopRequested && time(nullptr) < end) {
        connections = webServerStep(server, kStepMs);
        if (connections > mostConnections) mostConnections = connections;
    }
    destroyWebServer(server);
    std::fprintf(stderr, "most connections at once: %d\n", mostConnections);
    return 0;
}
