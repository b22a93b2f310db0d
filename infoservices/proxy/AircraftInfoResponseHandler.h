#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "infoservices/client/HttpResponseHandler.h"

class Application;
class FetchesInFlight;

// Completes the "api" requests of one fetch, on the main thread: fills each waiting reply under
// the HttpServer lock, then stores the answer in the ResponseCache (after that lock is released).
class AircraftInfoResponseHandler : public HttpResponseHandler {
  public:
    // With fetches, the handler answers every request that joined the fetch of key there and
    // ends that fetch; without, only the reply of responseId.
    AircraftInfoResponseHandler(uint32_t responseId, Application* owner, std::string key, bool raw,
                                std::shared_ptr<FetchesInFlight> fetches = nullptr);
    // A fetch that never reported (its start was dropped at shutdown) still ends here.
    ~AircraftInfoResponseHandler() override;

    void onResponse(const std::shared_ptr<HttpClient>& client) override;
    void onError(const std::shared_ptr<HttpClient>& client, const std::string& text) override;

    uint32_t responseId;
    Application* owner;  // not owned
    std::string key;
    bool raw;

  private:
    // The replies this fetch answers; ends the fetch, so the next request of the key starts one.
    std::vector<uint32_t> takeWaiting();
    // Fills every reply that still waits; false when none does (expired, or connections closed).
    // expectedBytes: about the size of the reply's JSON text.
    bool fill(const std::vector<uint32_t>& ids, const boost::property_tree::ptree& reply,
              std::size_t expectedBytes = 0);

    std::shared_ptr<FetchesInFlight> fetches;
    bool ended = false;
};

// {"data": text, "status": "OK"} and {"message": text, "status": "ERROR"}.
boost::property_tree::ptree proxyDataReply(std::string text);
boost::property_tree::ptree proxyDataReply(boost::property_tree::ptree tree);
boost::property_tree::ptree proxyErrorReply(const std::string& message);
