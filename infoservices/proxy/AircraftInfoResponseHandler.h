#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "infoservices/client/HttpResponseHandler.h"
#include "infoservices/proxy/ProxyReplyText.h"
#include "jsonserver/HttpResponse.h"

class FetchesInFlight;
class HttpServer;
class ReplyBudget;
class ResponseCache;

// Where the answers of the outside services go: the web front end that holds the waiting replies,
// and the cache. Either may be absent.
struct ProxyTargets {
    HttpServer* httpServer = nullptr;
    ResponseCache* responseCache = nullptr;
};

// Completes the "api" requests of one fetch, on the main thread: fills each waiting reply under
// the HttpServer lock, then stores the answer in the ResponseCache (after that lock is released).
class AircraftInfoResponseHandler : public HttpResponseHandler {
  public:
    // With fetches, the handler answers every request that joined the fetch of key there and
    // ends that fetch; without, only the reply of responseId.
    AircraftInfoResponseHandler(uint32_t responseId, ProxyTargets targets, std::string key, bool raw,
                                std::shared_ptr<FetchesInFlight> fetches = nullptr);
    // A fetch that never reported (its start was dropped at shutdown) still ends here.
    ~AircraftInfoResponseHandler() override;

    void onResponse(const std::shared_ptr<HttpClient>& client) override;
    void onError(const std::shared_ptr<HttpClient>& client, const std::string& text) override;

    uint32_t responseId;
    ProxyTargets targets;  // not owned
    std::string key;
    bool raw;

  private:
    // The replies this fetch answers; ends the fetch, so the next request of the key starts one.
    std::vector<uint32_t> takeWaiting();
    // Whether any of the replies still waits (not expired, connection open).
    bool stillWaited(const std::vector<uint32_t>& ids) const;
    // Fills every reply that still waits with the text; false when none does (expired, or
    // connections closed).
    bool fill(const std::vector<uint32_t>& ids, const HttpResponse::Piece& text);
    // Answers a failed fetch and leaves the empty value in the cache, so the next request fetches.
    void answerFailure(const std::vector<uint32_t>& ids, const std::string& text);

    std::shared_ptr<FetchesInFlight> fetches;
    bool ended = false;
};
