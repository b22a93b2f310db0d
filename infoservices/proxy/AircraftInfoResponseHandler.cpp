#include "infoservices/proxy/AircraftInfoResponseHandler.h"

#include <boost/property_tree/json_parser.hpp>
#include <iostream>

#include "core/Application.h"
#include "core/JsonInput.h"
#include "core/JsonTree.h"
#include "core/Logger.h"
#include "infoservices/client/HttpClient.h"
#include "infoservices/proxy/FetchesInFlight.h"
#include "infoservices/proxy/ProxyRequest.h"
#include "infoservices/proxy/ResponseCache.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/src/json_parser_write.h"

namespace {

constexpr const char* kInvalidReply = "Invalid api reponse";
// What the reply object adds around the service's text, escapes aside.
constexpr std::size_t kReplyFrameBytes = 64;

}  // namespace

boost::property_tree::ptree proxyDataReply(std::string text) {
    boost::property_tree::ptree reply;
    jsontree::appendLeaf(reply, "data", std::move(text));
    reply.put("status", "OK");
    return reply;
}

boost::property_tree::ptree proxyDataReply(boost::property_tree::ptree tree) {
    boost::property_tree::ptree reply;
    jsontree::appendMoved(reply, "data", tree);
    reply.put("status", "OK");
    return reply;
}

boost::property_tree::ptree proxyErrorReply(const std::string& message) {
    boost::property_tree::ptree reply;
    reply.put("message", message);
    reply.put("status", "ERROR");
    return reply;
}

AircraftInfoResponseHandler::AircraftInfoResponseHandler(uint32_t responseId, Application* owner,
                                                         std::string key, bool raw,
                                                         std::shared_ptr<FetchesInFlight> fetches)
    : responseId(responseId), owner(owner), key(std::move(key)), raw(raw), fetches(std::move(fetches)) {}

AircraftInfoResponseHandler::~AircraftInfoResponseHandler() {
    // Its waiting replies are ended by the web front end's own time-outs.
    if (!ended) takeWaiting();
}

std::vector<uint32_t> AircraftInfoResponseHandler::takeWaiting() {
    ended = true;
    if (!fetches) return {responseId};
    return fetches->finish(key);
}

bool AircraftInfoResponseHandler::fill(const std::vector<uint32_t>& ids,
                                       const boost::property_tree::ptree& reply, std::size_t expectedBytes) {
    if (!owner->httpServer || ids.empty()) return false;
    // One text for every waiting reply, written before any lock is taken, in a string sized
    // ahead: grown by doubling, a text of several MiB would pass through twice its size.
    std::string text;
    text.reserve(expectedBytes + kReplyFrameBytes);
    try {
        writeJsonText(text, reply);
    } catch (const std::exception& e) {
        // A tree the JSON writer refuses must not end the I/O loop; the page gets an error.
        Logger::error(std::string("api reply not written: ") + e.what());
        writeJsonText(text, proxyErrorReply(kInvalidReply));
    }
    bool filled = false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The last reply, usually the only one, takes the text itself.
        const bool last = i + 1 == ids.size();
        filled |= owner->httpServer->fillResponse(ids[i], [&text, last](HttpResponse& response) {
            response.setJsonText(last ? std::move(text) : text);
        });
    }
    return filled;
}

void AircraftInfoResponseHandler::onResponse(const std::shared_ptr<HttpClient>& client) {
    // The client is done with the text: it moves into the reply and from there into the cache,
    // so a reply of several MiB is not copied on its way.
    std::string content = std::move(client->content);
    const std::vector<uint32_t> ids = takeWaiting();
    bool filled = false;
    if (raw) {
        const std::size_t size = content.size();
        boost::property_tree::ptree reply = proxyDataReply(std::move(content));
        filled = fill(ids, reply, size);
        content.swap(reply.get_child("data").data());
    } else {
        boost::property_tree::ptree tree;
        bool parsed = true;
        try {
            // A reply nested too deep for the parser, or too large a tree, is as unreadable as any.
            jsoninput::readJson(content, tree);
        } catch (const boost::property_tree::json_parser_error&) {
            parsed = false;
        }
        if (parsed) {
            filled = fill(ids, proxyDataReply(std::move(tree)), content.size());
        } else {
            // Only while the request still waits, like every answer: a late reply is dropped whole.
            filled = fill(ids, proxyErrorReply(kInvalidReply));
            if (filled) std::cout << "Cant't parse response " << content << "\n" << std::flush;
            content.clear();
        }
    }
    // A reply that nobody waits for any more is not cached.
    if (!filled || !owner->responseCache) return;
    owner->responseCache->store(key, std::move(content), raw ? kTextReplyLifetime : kJsonReplyLifetime, !raw);
}

void AircraftInfoResponseHandler::onError(const std::shared_ptr<HttpClient>&, const std::string& text) {
    // The page shows the text; the log keeps it for whoever looks after the server.
    Logger::debug("api " + key + " " + text);
    fill(takeWaiting(), proxyErrorReply(text));
    // Whether or not anyone still waits: the next request fetches again.
    if (owner->responseCache) {
        owner->responseCache->store(key, std::string(), raw ? kTextReplyLifetime : kJsonReplyLifetime, !raw);
    }
}
