#include "infoservices/proxy/JsonProxy.h"

#include <boost/asio/post.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <memory>

#include "core/JsonInput.h"
#include "infoservices/client/HttpClient.h"
#include "infoservices/client/HttpsClient.h"
#include "infoservices/proxy/AircraftInfoResponseHandler.h"
#include "infoservices/proxy/FetchesInFlight.h"
#include "infoservices/proxy/ProxyReplyText.h"
#include "infoservices/proxy/ProxyRequest.h"
#include "infoservices/proxy/ResponseCache.h"
#include "jsonserver/HttpResponse.h"
#include "jsonserver/HttpServer.h"

JsonProxy::JsonProxy(boost::asio::io_service& ioService, ProxyTargets targets)
    : fetches(std::make_shared<FetchesInFlight>()), ioService(ioService), targets(targets) {}

void JsonProxy::executeAsync(const boost::property_tree::ptree& request, boost::shared_ptr<HttpRequest>,
                             HttpResponse* response) {
    // On the web thread; the response is pending and only this thread may delete it.
    const auto api = request.get_optional<std::string>("data.api");
    const auto q = request.get_optional<std::string>("data.q");
    if (!api || !q) {
        response->setJson(proxyErrorReply("Incorrect api type"));
        return;
    }
    ProxyFetch fetch;
    const std::string refusal = buildProxyFetch(*api, *q, fetch);
    if (!refusal.empty()) {
        response->setJson(proxyErrorReply(refusal));
        return;
    }
    ResponseCache::Hit hit;
    if (targets.responseCache && targets.responseCache->lookup(fetch.cacheKey, ResponseCache::now(), hit)) {
        response->setJsonText(cachedAnswer(fetch, hit));
        return;
    }
    HttpServer* server = targets.httpServer;
    const auto joined = fetches->join(fetch.cacheKey, response->id, [server](uint32_t id) {
        return server && server->fillResponse(id, [](HttpResponse&) {});
    });
    if (joined == FetchesInFlight::Joined::Refused) {
        response->setJson(proxyErrorReply(kProxyBusy));
        return;
    }
    if (joined == FetchesInFlight::Joined::Wait) return;
    // From here the handler ends the fetch, even when the client below is never made or started.
    auto handler = std::make_shared<AircraftInfoResponseHandler>(response->id, targets, fetch.cacheKey,
                                                                 fetch.raw, fetches);
    boost::asio::io_service& io = ioService;
    if (fetch.post) {
        // Building the TLS context may throw; the dispatch answers that at once.
        auto client = std::make_shared<HttpsClient>(io);
        client->requestHeaders = std::make_shared<HttpHeaders>();
        client->handler = handler;
        // Every client runs on the main thread: started there, never touched here again.
        boost::asio::post(
            io, [client, address = fetch.address, body = fetch.body] { client->post(address, body); });
    } else {
        auto client = std::make_shared<HttpClient>(io);
        client->requestHeaders = std::make_shared<HttpHeaders>();
        client->handler = handler;
        boost::asio::post(io, [client, address = fetch.address] { client->get(address); });
    }
}

HttpResponse::Piece JsonProxy::cachedAnswer(const ProxyFetch& fetch, ResponseCache::Hit& hit) {
    if (hit.answer) return hit.answer;
    // The value copied out of the cache, and a JSON value's tree, which takes about as much again,
    // are counted while the text is written: a value of 2 MiB of control bytes writes 12 MB.
    ReplyBudget::Hold inputs = replyBudget->hold();
    HttpResponse::Piece text;
    if (inputs.resize((fetch.raw ? 1 : 2) * hit.value.size())) {
        if (fetch.raw) {
            text = proxyReplyText(proxyDataReply(std::move(hit.value)), 0, replyBudget);
        } else {
            boost::property_tree::ptree tree;
            try {
                jsoninput::readJson(hit.value, tree);
            } catch (const boost::property_tree::json_parser_error&) {
                return proxyReplyText(proxyErrorReply(kInvalidApiReply), 0, nullptr);
            }
            const std::size_t size = hit.value.size();
            std::string().swap(hit.value);
            text = proxyReplyText(proxyDataReply(std::move(tree)), size, replyBudget);
        }
    }
    if (!text) {
        replyBudget->reportRefused();
        return proxyReplyText(proxyErrorReply(kReplyBudgetExceeded), 0, nullptr);
    }
    targets.responseCache->keepAnswer(fetch.cacheKey, hit.serial, text);
    return text;
}

const std::string& JsonProxy::name() const {
    static const std::string kName = "api";
    return kName;
}

bool JsonProxy::isAsync() const {
    return true;
}
