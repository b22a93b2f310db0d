#include "infoservices/proxy/AircraftInfoResponseHandler.h"

#include <boost/property_tree/json_parser.hpp>
#include <iostream>
#include <stdexcept>

#include "core/JsonInput.h"
#include "core/Logger.h"
#include "infoservices/client/HttpClient.h"
#include "infoservices/client/ReplyBudget.h"
#include "infoservices/proxy/FetchesInFlight.h"
#include "infoservices/proxy/ProxyReplyText.h"
#include "infoservices/proxy/ProxyRequest.h"
#include "infoservices/proxy/ResponseCache.h"
#include "jsonserver/HttpServer.h"

namespace {

// Of a reply that does not parse, the log shows this much: enough to tell an error page or a
// truncated document, while a service answering megabytes of junk cannot flood the log.
constexpr std::size_t kLoggedReplyBytes = 200;

// The start of an unreadable reply, with its full size when that is not all of it.
std::string loggedReply(const std::string& content) {
    if (content.size() <= kLoggedReplyBytes) return content;
    return content.substr(0, kLoggedReplyBytes) + "... (" + std::to_string(content.size()) + " bytes)";
}

}  // namespace

AircraftInfoResponseHandler::AircraftInfoResponseHandler(uint32_t responseId, ProxyTargets targets,
                                                         std::string key, bool raw,
                                                         std::shared_ptr<FetchesInFlight> fetches)
    : responseId(responseId), targets(targets), key(std::move(key)), raw(raw), fetches(std::move(fetches)) {}

AircraftInfoResponseHandler::~AircraftInfoResponseHandler() {
    // Its waiting replies are ended by the web front end's own time-outs.
    if (!ended) takeWaiting();
}

std::vector<uint32_t> AircraftInfoResponseHandler::takeWaiting() {
    ended = true;
    if (!fetches) return {responseId};
    return fetches->finish(key);
}

bool AircraftInfoResponseHandler::stillWaited(const std::vector<uint32_t>& ids) const {
    if (!targets.httpServer) return false;
    for (uint32_t id : ids) {
        if (targets.httpServer->fillResponse(id, [](HttpResponse&) {})) return true;
    }
    return false;
}

bool AircraftInfoResponseHandler::fill(const std::vector<uint32_t>& ids, const HttpResponse::Piece& text) {
    if (!targets.httpServer || ids.empty()) return false;
    bool filled = false;
    // One text, shared by every waiting reply.
    for (uint32_t id : ids)
        filled |= targets.httpServer->fillResponse(
            id, [&text](HttpResponse& response) { response.setJsonText(text); });
    return filled;
}

void AircraftInfoResponseHandler::answerFailure(const std::vector<uint32_t>& ids, const std::string& text) {
    // The page shows the text; the log keeps it for whoever looks after the server.
    Logger::debug("api " + key + " " + text);
    fill(ids, proxyReplyText(proxyErrorReply(text), 0, nullptr));
    // Whether or not anyone still waits: the next request fetches again.
    if (targets.responseCache) {
        targets.responseCache->store(key, std::string(), raw ? kTextReplyLifetime : kJsonReplyLifetime, !raw);
    }
}

void AircraftInfoResponseHandler::onResponse(const std::shared_ptr<HttpClient>& client) {
    // The client is done with the body: it moves into the reply and from there into the cache, so
    // a reply of several MiB is not copied on its way. Its share of the budget comes along.
    std::string content = std::move(client->content);
    ReplyBudget::Hold contentHold = std::move(client->contentHold);
    ReplyBudget* budget = client->replyBudget;
    const std::vector<uint32_t> ids = takeWaiting();
    // A reply that nobody waits for any more is dropped whole, unread and not cached.
    if (!stillWaited(ids)) return;
    HttpResponse::Piece text;
    if (raw) {
        boost::property_tree::ptree reply = proxyDataReply(std::move(content));
        text = proxyReplyText(reply, 0, budget);
        content.swap(reply.get_child("data").data());
    } else {
        // The tree takes about as much again as the text it is read from.
        if (!contentHold.resize(2 * content.size())) {
            budget->reportRefused();
            answerFailure(ids, kReplyBudgetExceeded);
            return;
        }
        boost::property_tree::ptree tree;
        try {
            // A reply nested too deep for the parser, or too large a tree, is as unreadable as any.
            jsoninput::readJson(content, tree);
        } catch (const boost::property_tree::json_parser_error&) {
            // Only while the request still waits, like every answer: a late reply is dropped whole.
            const bool filled = fill(ids, proxyReplyText(proxyErrorReply(kInvalidApiReply), 0, nullptr));
            if (filled) std::cout << "Cant't parse response " << loggedReply(content) << "\n" << std::flush;
            if (filled && targets.responseCache)
                targets.responseCache->store(key, std::string(), kJsonReplyLifetime, true);
            return;
        }
        const std::size_t size = content.size();
        // A body too large for the cache is not needed beside its tree and text.
        if (size > ResponseCache::kMaxValueBytes) {
            std::string().swap(content);
            contentHold.resize(size);  // now the tree's
        }
        text = proxyReplyText(proxyDataReply(std::move(tree)), size, budget);
    }
    if (!text) {
        budget->reportRefused();
        answerFailure(ids, kReplyBudgetExceeded);
        return;
    }
    // A reply that nobody waits for any more is not cached.
    if (!fill(ids, text) || !targets.responseCache) return;
    // The text goes along: requests answered from the cache while it is still being sent share it.
    targets.responseCache->store(key, std::move(content), raw ? kTextReplyLifetime : kJsonReplyLifetime, !raw,
                                 ResponseCache::now(), text);
}

void AircraftInfoResponseHandler::onError(const std::shared_ptr<HttpClient>&, const std::string& text) {
    answerFailure(takeWaiting(), text);
}
