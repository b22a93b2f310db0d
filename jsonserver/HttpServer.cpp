// HttpServer life: the web thread, shutdown, the pending replies and the tables filled at set-up.

#include "jsonserver/HttpServer.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdio>

#include "core/Logger.h"
#include "jsonserver/RetiredReply.h"
#include "jsonserver/commands/BaseCommand.h"
#include "jsonserver/core/WebServer.h"

namespace {

// The timeout passed to each webServerStep; run checks stopping only between steps.
constexpr int kStepMilliseconds = 100;

}  // namespace

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() {
    stop();
}

// With no HttpServer in the connection's user data, the request gets a 500 with the text "Internal
// error".
int HttpServer::onEvent(WebConnection* connection, int event) {
    auto* server = static_cast<HttpServer*>(connection->serverUserData);
    if (server != nullptr) return server->handleEvent(connection, event);
    writeStatusLine(connection, 500);
    printfChunk(connection, "%s", "Internal error");
    return kWebDone;
}

// Each pass steps the core, then runs retiredreply::afterStep, then drops stale shared replies,
// all on the web thread.
void HttpServer::run() {
    // Named so that top, perf and the benchmarks can tell the web thread from the main thread.
    pthread_setname_np(pthread_self(), "skyloom-web");
    while (!stopping.load()) {
        webServerStep(webServer, kStepMilliseconds);
        retiredreply::afterStep();
        sharedReplies.releaseStale();
    }
}

// threadJoined lets a second call, such as the destructor's after an explicit stop, skip the join.
// The thread is joined before the core is destroyed, so no step can run on a freed core.
void HttpServer::stop() {
    if (!threadJoined) {
        threadJoined = true;
        stopping = true;
        if (thread.joinable()) thread.join();
    }
    if (webServer != nullptr) {
        destroyWebServer(webServer);  // closes every connection; each close removes its reply
        webServer = nullptr;
    }
    commands.clear();
    sharedReplies.clear();
    // pending is cleared under the HttpServer lock because fillers on other threads look responses
    // up through it.
    boost::mutex::scoped_lock lock(mutex);
    pending.clear();
}

void HttpServer::addMapping(const std::string& urlPrefix, const std::string& directory,
                            bool convertBmpToPng) {
    mappings.push_back(PathMapping{urlPrefix, directory, convertBmpToPng});
}

void HttpServer::addCommand(const boost::shared_ptr<BaseCommand>& command) {
    commands.emplace(command->name(), command);
}

// The returned pointer is owned by pending and stays valid only until removeResponse or stop
// erases it.
HttpResponse* HttpServer::createResponse(time_t now) {
    boost::mutex::scoped_lock lock(mutex);
    uint32_t id = ++lastResponseId;
    while (pending.count(id) != 0) id = ++lastResponseId;  // wraps at 2^32; a pending id is skipped
    auto response = std::make_unique<HttpResponse>(id, now);
    HttpResponse* created = response.get();
    pending.emplace(id, std::move(response));
    return created;
}

// The response is destroyed while the lock is still held, so no fillResponse call can be running
// on it at that moment.
void HttpServer::removeResponse(uint32_t id) {
    std::unique_ptr<HttpResponse> removed;
    boost::mutex::scoped_lock lock(mutex);
    auto found = pending.find(id);
    if (found == pending.end()) return;
    removed = std::move(found->second);
    pending.erase(found);
    removed.reset();
}

// The extension is whatever follows the last dot, compared with case: "a.PNG" and a path with no
// dot both give text/plain.
std::string HttpServer::mimeType(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    if (extension == "html") return "text/html";
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "css") return "text/css";
    if (extension == "js") return "application/x-javascript";
    return "text/plain";
}

// Hexadecimal time, a dot, then the decimal size: time 255 with size 1024 gives "ff.1024".
std::string HttpServer::makeETag(time_t time, uint64_t size) {
    char text[64];
    std::snprintf(text, sizeof(text), "%lx.%" PRIu64, static_cast<unsigned long>(time), size);
    return text;
}
