/*
 * Serves a globe table as plain text from a web server core instance of its own. start creates the
 * core with this object as its user data, sets the listening port and optional descriptor budget,
 * then starts a thread whose run loop steps the core and drops stale shared replies. Each core
 * event comes through onEvent, which hands requests to handleRequest: only a GET of the table path
 * gets a 200, anything else a 403. The body is built under the table's lock and shared by every
 * request at the same second and change count. The destructor calls stop, so the thread is joined
 * before members go.
 */
#include "jsonserver/globes/GlobesServer.h"

#include <pthread.h>

#include <ctime>
#include <exception>
#include <memory>
#include <mutex>

#include "core/Logger.h"
#include "core/aircraft/Stats.h"
#include "core/globe/GlobeLine.h"
#include "core/globe/GlobeTable.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/core/WebServer.h"

namespace {

constexpr char kInvalidTableName[] = "Invalid table name";
constexpr char kTableKey[] = "table";         // the one reply this server shares
constexpr std::size_t kLineBytesGuess = 256;  // a full line is about this long: one allocation per table

// Writes the status line, a plain-text type, the body length and the blank line that ends the
// headers; the caller must then write exactly bodyBytes of body.
void writePlainHead(WebConnection* connection, int status, std::size_t bodyBytes) {
    writeStatusLine(connection, status);
    writeHeader(connection, "Content-Type", "text/plain");
    writeHeader(connection, "Content-Length", std::to_string(bodyBytes).c_str());
    writeBytes(connection, "\r\n", 2);
}

void writePlainText(WebConnection* connection, int status, const std::string& text) {
    writePlainHead(connection, status, text.size());
    writeBytes(connection, text.data(), static_cast<int>(text.size()));
}

}  // namespace

// The table name gets a leading slash so request.uri can be compared with tablePath directly; name
// is only used in log lines.
GlobesServer::GlobesServer(GlobeTable* globeTable, const std::string& tableName, const std::string& station,
                           uint32_t port)
    : globeTable(globeTable),
      tablePath("/" + tableName),
      station(station),
      name("GlobeS(" + std::to_string(port) + ":" + tableName + ":" + station + ")"),
      port(port) {}

GlobesServer::~GlobesServer() {
    stop();
}

int GlobesServer::onEvent(WebConnection* connection, int event) {
    // start passes this to mg_create_server, so the core hands it back here on every connection.
    auto* self = static_cast<GlobesServer*>(connection->serverUserData);
    if (self == nullptr) {
        writeStatusLine(connection, 500);
        printfChunk(connection, "%s", "Internal error");
        return kWebDone;
    }
    switch (event) {
        case kWebConnected:
            connection->connectionUserData = nullptr;
            return kWebDone;
        case kWebAuthorise:
        case kWebClose:
            return kWebDone;
        case kWebRequest: {
            HttpRequest request(connection, connection->server->clock());
            return self->handleRequest(request);
        }
        default:
            return kWebNotHandled;
    }
}

int GlobesServer::handleRequest(HttpRequest& request) {
    // Both the method and the exact path must match; a wrong path and a wrong method get the same
    // 403 text.
    if (request.method != "GET" || request.uri != tablePath) {
        sendForbidden(request, kInvalidTableName);
        return kWebDone;
    }
    SharedBytes text;
    try {
        // The core's clock is cut to 32-bit seconds; an exception while building turns into a 403
        // carrying its message rather than a 200.
        text = sharedTableText(static_cast<uint32_t>(request.connection->server->clock()));
    } catch (const std::exception& e) {
        sendForbidden(request, std::string("Internal error ") + e.what());
        return kWebDone;
    }
    // The length header comes from the shared text itself, and writeSharedBytes sends that same
    // text without building a new body.
    writePlainHead(request.connection, 200, text->size());
    writeSharedBytes(request.connection, text);
    // Counted after the table lock is released: the two locks are never held together.
    if (stats) stats->add(OUTPUT_BYTES, text->size());
    return kWebDone;
}

void GlobesServer::sendForbidden(HttpRequest& request, const std::string& text) {
    writePlainText(request.connection, 403, text);
}

std::string GlobesServer::tableText(uint32_t now) {
    // Without a table the body is empty.
    if (!globeTable) return std::string();
    std::lock_guard<std::mutex> guard(globeTable->lock);
    return lockedTableText(now);
}

SharedBytes GlobesServer::sharedTableText(uint32_t now) {
    if (!globeTable) return std::make_shared<const std::string>();
    GlobeTable& table = *globeTable;
    std::lock_guard<std::mutex> guard(table.lock);
    // Stale records go before the state is read, so removals made now are counted in the state the
    // text is keyed by.
    table.removeStale(now);
    // The lines tell ages in seconds, so the second is part of what the text depends on; read
    // under the lock the text is built under, the state is exactly the text's.
    const uint64_t state = static_cast<uint64_t>(now) << 32 | table.changes;
    return sharedTables.obtain(kTableKey, state, [&] {
        return SharedReplies::Built{std::make_shared<const std::string>(lockedTableText(now))};
    });
}

std::string GlobesServer::lockedTableText(uint32_t now) {
    std::string text;
    GlobeTable& table = *globeTable;
    table.removeStale(now);
    const std::vector<const GlobeRecord*> ordered = table.recordsInOrder();
    text.reserve(ordered.size() * kLineBytesGuess);
    for (const GlobeRecord* record : ordered) appendGlobeLine(text, *record, now, station);
    return text;
}

void GlobesServer::start() {
    webServer = mg_create_server(this, &GlobesServer::onEvent);
    // On failure no thread starts; stop still destroys whatever core instance exists.
    if (webServer == nullptr) {
        Logger::error("Error mg_create_server()");
        return;
    }
    if (applyWebServerOption(webServer, "listening_port", std::to_string(port).c_str()) != nullptr) {
        Logger::error("Error set listening_port");
        return;
    }
    if (descriptorBudget != nullptr)
        shareDescriptorBudget(webServer, descriptorBudget, DescriptorBudget::Kind::VadezE);
    // Reset before the thread starts, or its loop could end at once.
    stopping = false;
    thread = boost::thread([this] { run(); });
    Logger::info(name + " started");
}

void GlobesServer::run() {
    // Named so that top, perf and the tests can tell this thread from the web thread.
    pthread_setname_np(pthread_self(), "skyloom-globes");
    // stopping is only checked between steps, so stop can wait up to about one step for the join.
    while (!stopping) {
        webServerStep(webServer, kStepMilliseconds);
        sharedTables.releaseStale();
    }
}

void GlobesServer::stop() {
    // stopped makes the join and the log happen once; the core is destroyed only while webServer
    // is set.
    if (!stopped) {
        stopped = true;
        stopping = true;
        // A thread that never started has nothing to join.
        if (thread.joinable()) thread.join();
        Logger::info(name + " stopped");
    }
    // Destroyed after the join, so the core is never freed while the thread is stepping it.
    if (webServer != nullptr) {
        destroyWebServer(webServer);
        webServer = nullptr;
    }
    sharedTables.clear();
}
