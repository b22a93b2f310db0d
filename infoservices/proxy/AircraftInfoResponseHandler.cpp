#include "infoservices/proxy/AircraftInfoResponseHandler.h"

#include <boost/property_tree/json_parser.hpp>
#include <iostream>
#include <stdexcept>

#include "core/JsonInput.h"
#include "core/JsonTree.h"
#include "core/Logger.h"
#include "infoservices/client/HttpClient.h"
#include "infoservices/client/ReplyBudget.h"
#include "infoservices/proxy/FetchesInFlight.h"
#include "infoservices/proxy/ProxyRequest.h"
#include "infoservices/proxy/ResponseCache.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/src/json_parser_write.h"

namespace {

constexpr const char* kInvalidReply = "Invalid api reponse";
// What the reply object adds around the service's text, escapes aside.
constexpr std::size_t kReplyFrameBytes = 64;

// A reply's JSON text, shared by every reply waiting for it; it holds its share of the reply
// budget until the last of them has been written and lets go of it.
struct SharedText {
    std::string text;
    ReplyBudget::Hold hold;
};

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

HttpResponse::Piece AircraftInfoResponseHandler::replyText(const boost::property_tree::ptree& reply,
                                                           std::size_t expectedBytes, ReplyBudget* budget) {
    auto shared = std::make_shared<SharedText>();
    std::string& text = shared->text;
    try {
        if (!budget) {
            writeJsonText(text, reply);
            return HttpResponse::Piece(shared, &text);
        }
        // Sized ahead for what the text of a tree is likely to take, where growing by doubling
        // would pass through twice its size; a long text alone is sized exactly by the writer.
        if (expectedBytes > 0) {
            if (expectedBytes + kReplyFrameBytes > budget->available()) return nullptr;
            text.reserve(expectedBytes + kReplyFrameBytes);
        }
        writeJsonText(text, reply, budget->available());
        shared->hold = budget->hold();
        if (!shared->hold.resize(text.capacity())) return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    } catch (const std::exception& e) {
        // A tree the JSON writer refuses must not end the I/O loop; the page gets an error.
        Logger::error(std::string("api reply not written: ") + e.what());
        return replyText(proxyErrorReply(kInvalidReply), 0, nullptr);
    }
    return HttpResponse::Piece(shared, &text);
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
    fill(ids, replyText(proxyErrorReply(text), 0, nullptr));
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
        text = replyText(reply, 0, budget);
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
            const bool filled = fill(ids, replyText(proxyErrorReply(kInvalidReply), 0, nullptr));
            if (filled) std::cout << "Cant't parse response " << content << "\n" << std::flush;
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
        text = replyText(proxyDataReply(std::move(tree)), size, budget);
    }
    if (!text) {
        budget->reportRefused();
        answerFailure(ids, kReplyBudgetExceeded);
        return;
    }
    // A reply that nobody waits for any more is not cached.
    if (!fill(ids, text) || !targets.responseCache) return;
    targets.responseCache->store(key, std::move(content), raw ? kTextReplyLifetime : kJsonReplyLifetime,
                                 !raw);
}

void AircraftInfoResponseHandler::onError(const std::shared_ptr<HttpClient>&, const std::string& text) {
    answerFailure(takeWaiting(), text);
}
