#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <string>

#include "infoservices/client/HttpResponseHandler.h"

class Application;

// Completes one "api" request from its fetch, on the main thread: fills the waiting reply under
// the HttpServer lock, then stores the answer in the ResponseCache (after that lock is released).
class AircraftInfoResponseHandler : public HttpResponseHandler {
  public:
    AircraftInfoResponseHandler(uint32_t responseId, Application* owner, std::string key, bool raw);

    void onResponse(const std::shared_ptr<HttpClient>& client) override;
    void onError(const std::shared_ptr<HttpClient>& client, const std::string& text) override;

    uint32_t responseId;
    Application* owner;  // not owned
    std::string key;
    bool raw;

  private:
    // False when the reply is no longer waiting (expired, or its connection closed).
    bool fill(const boost::property_tree::ptree& reply);
};

// {"data": text, "status": "OK"} and {"message": text, "status": "ERROR"}.
boost::property_tree::ptree proxyDataReply(const std::string& text);
boost::property_tree::ptree proxyDataReply(const boost::property_tree::ptree& tree);
boost::property_tree::ptree proxyErrorReply(const std::string& message);
