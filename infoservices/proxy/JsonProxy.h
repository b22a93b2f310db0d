#pragma once

#include <boost/asio/io_service.hpp>
#include <memory>
#include <string>

#include "infoservices/proxy/AircraftInfoResponseHandler.h"
#include "jsonserver/commands/BaseCommand.h"

class FetchesInFlight;

// "api": airport data, aircraft photographs, METAR, TAF and NOTAMs from the outside services,
// answered from the ResponseCache when it can, otherwise fetched by a one-shot client on the
// main thread's I/O service and answered later by its AircraftInfoResponseHandler. Requests for
// a key that is being fetched wait for that fetch; beyond a few fetches at once they are refused.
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

  private:
    boost::asio::io_service& ioService;
    const ProxyTargets targets;
};

// The answer to a request that finds too many fetches, or too many requests, waiting already.
constexpr const char* kProxyBusy = "Too many api requests waiting";
