#include "infoservices/proxy/AircraftInfoResponseHandler.h"

#include <boost/property_tree/json_parser.hpp>
#include <iostream>
#include <sstream>

#include "core/Application.h"
#include "core/Logger.h"
#include "infoservices/client/HttpClient.h"
#include "infoservices/proxy/ProxyRequest.h"
#include "infoservices/proxy/ResponseCache.h"
#include "jsonserver/HttpServer.h"

namespace {

constexpr const char* kInvalidReply = "Invalid api reponse";

}  // namespace

boost::property_tree::ptree proxyDataReply(const std::string& text) {
    boost::property_tree::ptree reply;
    reply.put("data", text);
    reply.put("status", "OK");
    return reply;
}

boost::property_tree::ptree proxyDataReply(const boost::property_tree::ptree& tree) {
    boost::property_tree::ptree reply;
    reply.add_child("data", tree);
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
                                                         std::string key, bool raw)
    : responseId(responseId), owner(owner), key(std::move(key)), raw(raw) {}

bool AircraftInfoResponseHandler::fill(const boost::property_tree::ptree& reply) {
    if (!owner->httpServer) return false;
    return owner->httpServer->fillResponse(responseId, [&reply](HttpResponse& response) {
        try {
            response.setJson(reply);
        } catch (const std::exception& e) {
            // A tree the JSON writer refuses must not end the I/O loop; the page gets an error.
            Logger::error(std::string("api reply not written: ") + e.what());
            response.setJson(proxyErrorReply(kInvalidReply));
        }
    });
}

void AircraftInfoResponseHandler::onResponse(const std::shared_ptr<HttpClient>& client) {
    const std::string& content = client->content;
    std::string cached = content;
    bool filled = false;
    if (raw) {
        filled = fill(proxyDataReply(content));
    } else {
        boost::property_tree::ptree tree;
        bool parsed = true;
        try {
            std::istringstream stream(content);
            boost::property_tree::read_json(stream, tree);
        } catch (const boost::property_tree::json_parser_error&) {
            parsed = false;
        }
        if (parsed) {
            filled = fill(proxyDataReply(tree));
        } else {
            // Only while the request still waits, like every answer: a late reply is dropped whole.
            filled = fill(proxyErrorReply(kInvalidReply));
            if (filled) std::cout << "Cant't parse response " << content << "\n" << std::flush;
            cached.clear();
        }
    }
    // A reply that nobody waits for any more is not cached.
    if (!filled || !owner->responseCache) return;
    owner->responseCache->store(key, cached, raw ? kTextReplyLifetime : kJsonReplyLifetime, !raw);
}

void AircraftInfoResponseHandler::onError(const std::shared_ptr<HttpClient>&, const std::string& text) {
    // The page shows the text; the log keeps it for whoever looks after the server.
    Logger::debug("api " + key + " " + text);
    fill(proxyErrorReply(text));
    // Whether or not anyone still waits: the next request fetches again.
    if (owner->responseCache) {
        owner->responseCache->store(key, std::string(), raw ? kTextReplyLifetime : kJsonReplyLifetime, !raw);
    }
}
