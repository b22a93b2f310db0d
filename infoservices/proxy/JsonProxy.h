#pragma once

#include <boost/asio/io_service.hpp>
#include <memory>
#include <string>

#include "infoservices/client/ReplyBudget.h"
#include "infoservices/proxy/AircraftInfoResponseHandler.h"
#include "infoservices/proxy/ResponseCache.h"
#include "jsonserver/HttpResponse.h"
#include "jsonserver/commands/BaseCommand.h"

class FetchesInFlight;
struct ProxyFetch;

// "api": airport data, aircraft photographs, METAR, TAF and NOTAMs from the outside services,
// answered from the ResponseCache when it can, otherwise fetched by a one-shot client on the
// main thread's I/O service and answered later by its AircraftInfoResponseHandler. Requests for
// a key that is being fetched wait for that fetch; beyond a few fetches at once they are refused.
// Requests answered from the cache share one answer text while any of them is being sent it.
class JsonProxy : public BaseCommand {
  public:
    // The clients run on ioService, the main thread's.
    JsonProxy(boost::asio::io_service& ioService, ProxyTargets targets);
    void executeAsync(const boost::property_tree::ptree& request, boost::shared_ptr<HttpRequest> httpRequest,
                      HttpResponse* response) override;
    const std::string& name() const override;
    bool isAsync() const override;

    // Shared with the handlers, which end the fetches, possibly after this command is gone.
    const std::shared_ptr<FetchesInFlight> fetches;
    // Counts an answer written from the cache while it is held for sending, as fetched ones are.
    ReplyBudget* replyBudget = &ReplyBudget::outsideReplies();

  private:
    // The answer to a request found in the cache: the one its earlier requests still share, or
    // one written now and handed back to the cache for the next.
    HttpResponse::Piece cachedAnswer(const ProxyFetch& fetch, ResponseCache::Hit& hit);

    boost::asio::io_service& ioService;
    const ProxyTargets targets;
};

// The answer to a request that finds too many fetches, or too many requests, waiting already.
constexpr const char* kProxyBusy = "Too many api requests waiting";
