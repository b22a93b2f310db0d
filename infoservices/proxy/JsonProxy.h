#pragma once

#include <string>

#include "jsonserver/commands/BaseCommand.h"

// "api": airport data, aircraft photographs, METAR, TAF and NOTAMs from the outside services,
// answered from the ResponseCache when it can, otherwise fetched by a one-shot client on the
// main thread's I/O service and answered later by its AircraftInfoResponseHandler.
class JsonProxy : public BaseCommand {
  public:
    using BaseCommand::BaseCommand;
    void executeAsync(const boost::property_tree::ptree& request, boost::shared_ptr<HttpRequest> httpRequest,
                      HttpResponse* response) override;
    const std::string& name() const override;
    bool isAsync() const override;
};
