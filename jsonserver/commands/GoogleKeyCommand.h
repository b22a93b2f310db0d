#pragma once

#include "jsonserver/commands/BaseCommand.h"

class Configuration;

// "googleKey": the Google Maps API key the page loads the map library with.
class GoogleKeyCommand : public BaseCommand {
  public:
    explicit GoogleKeyCommand(const Configuration& configuration) : configuration(configuration) {}
    void execute(const boost::property_tree::ptree& request, boost::property_tree::ptree& reply) override;
    const std::string& name() const override;
    bool isAsync() const override;

  private:
    const Configuration& configuration;
};
