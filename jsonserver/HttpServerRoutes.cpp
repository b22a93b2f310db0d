// HttpServer request handling on the web thread: the core's events, the routes of a request in
// their fixed order and the pump that writes a deferred reply.

#include <boost/make_shared.hpp>
#include <exception>
#include <list>
#include <string>

#include "core/Logger.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/core/WebServer.h"

namespace {

constexpr time_t kResponseExpirySeconds = 120;  // a reply that began but does not finish is given up
constexpr char kInternalErrorBody[] = "Internal error";

HttpResponse* responseOf(WebConnection* connection) {
    return static_cast<HttpResponse*>(connection->connectionUserData);
}

time_t nowOf(WebConnection* connection) {
    WebServer* server = connection->server;
    return server != nullptr && server->clock != nullptr ? server->clock() : time(nullptr);
}

// Queues the body pieces filled so far behind the connection's output, each by reference, so
// that all of the reply counts as waiting output from now on; true when the reply is finished
// and all of it queued.
bool writeQueuedBody(WebConnection* connection, HttpResponse& response, time_t now) {
    std::list<HttpResponse::Piece> pieces;
    bool finished;
    {
        boost::mutex::scoped_lock lock(response.mutex);
        pieces.swap(response.body);
        finished = response.finished;
    }
    for (HttpResponse::Piece& piece : pieces) {
        // A piece that cannot be queued closes the connection.
        writeSharedBytes(connection, std::move(piece));
        response.lastActivity = now;
    }
    return finished;
}

// A handler that failed half-way: a whole 500 when nothing was written yet, else the connection
// ends, since a reply with a hole in it is worse than none.
void answerFailure(WebConnection* connection) {
    if (connection->status != 0) {
        connection->socketConnection->flags |= kFlagCloseNow;
        return;
    }
    writeStatusLine(connection, 500);
    writeHeader(connection, "Content-Type", "text/plain");
    writeHeader(connection, "Content-Length", std::to_string(sizeof(kInternalErrorBody) - 1).c_str());
    writeHeader(connection, "Connection", "close");
    writeBytes(connection, "\r\n", 2);
    writeBytes(connection, kInternalErrorBody, sizeof(kInternalErrorBody) - 1);
    connection->socketConnection->flags |= kFlagCloseAfterSend;
}

}  // namespace

int HttpServer::handleEvent(WebConnection* connection, int event) {
    try {
        switch (event) {
            case kWebPoll: {
                if (!basicAuth.empty()) {
                    const time_t guardNow = guardSeconds();
                    passwordGuard.tidy(guardNow);
                    auto held = heldAnswers.find(connection);
                    if (held != heldAnswers.end())
                        return answerHeld(connection, held, guardNow, nowOf(connection));
                }
                HttpResponse* response = responseOf(connection);
                if (response == nullptr) return kWebNotHandled;
                if (response->isFile) return sendFileChunk(connection, response);
                return pumpResponse(connection, response, nowOf(connection));
            }
            case kWebConnected:
                connection->connectionUserData = nullptr;
                return kWebDone;
            case kWebAuthorise:
                return kWebDone;
            case kWebClose:
                heldAnswers.erase(connection);
                if (HttpResponse* response = responseOf(connection)) {
                    connection->connectionUserData = nullptr;
                    removeResponse(response->id);
                }
                return kWebDone;
            case kWebRequest:
                return answerRequest(connection);
            default:
                return kWebNotHandled;
        }
    } catch (const std::exception& e) {
        Logger::error(std::string("HttpServer ") + e.what());
        if (event == kWebRequest) answerFailure(connection);
        return kWebDone;
    }
}

int HttpServer::answerRequest(WebConnection* connection) {
    if (connection->connectionUserData != nullptr) {
        Logger::error("Unknown HttpResponse on initial request");
        return kWebNotHandled;
    }
    auto request = boost::make_shared<HttpRequest>(connection, nowOf(connection));
    int result = kWebDone;
    if (!basicAuth.empty() && !admitCredentials(connection, *request, result)) return result;
    return routeRequest(request);
}

int HttpServer::routeRequest(const boost::shared_ptr<HttpRequest>& request) {
    request->sharedReplies = &sharedReplies;
    if (embeddedFiles != nullptr) {
        int result = serveEmbeddedFile(*request);
        if (result != kWebNotHandled) return result;
    }
    for (const PathMapping& mapping : mappings) {
        if (request->uri.compare(0, mapping.urlPrefix.size(), mapping.urlPrefix) == 0) {
            return serveMappedFile(*request, mapping);
        }
    }
    if (request->uri == "/json") return dispatchJson(request);
    return kWebNotHandled;
}

int HttpServer::pumpResponse(WebConnection* connection, HttpResponse* response, time_t now) {
    {
        boost::mutex::scoped_lock lock(response->mutex);
        if (response->status == 0) return kWebNotHandled;
    }
    if (!response->statusSent) {
        int status;
        {
            boost::mutex::scoped_lock lock(response->mutex);
            status = response->status;
        }
        writeStatusLine(connection, status);
        response->statusSent = true;
        response->lastActivity = now;
    }
    if (!response->headersSent) {
        for (;;) {
            std::pair<std::string, std::string> header;
            {
                boost::mutex::scoped_lock lock(response->mutex);
                if (response->headers.empty()) break;
                header = std::move(response->headers.front());
                response->headers.pop_front();
            }
            writeHeader(connection, header.first.c_str(), header.second.c_str());
            response->lastActivity = now;
        }
        // The connection closes once a deferred reply is done, so it says so.
        writeHeader(connection, "Connection", "close");
        writeBytes(connection, "\r\n", 2);
        response->headersSent = true;
    }
    if (writeQueuedBody(connection, *response, now)) {
        response->lastActivity = now;
        return kWebDone;
    }
    if (now - response->lastActivity >= kResponseExpirySeconds) {
        Logger::error("HttpResponse expire");
        return kWebDone;
    }
    return kWebNotHandled;
}
