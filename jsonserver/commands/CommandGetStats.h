#pragma once

#include "jsonserver/commands/BaseCommand.h"
#include "jsonserver/stats/StatsReports.h"

// "getStats": the web interface's window on the server. "data.statsType" chooses one of the
// reports "df", "counters", "chart", "polarDistances", "flights", "tracks", "track", "log"
// and "ver"; every success is {"status":"OK","stats":...}.
class CommandGetStats : public BaseCommand {
  public:
    explicit CommandGetStats(const StatsSources& sources) : sources(sources) {}
    void execute(const boost::property_tree::ptree& request, boost::property_tree::ptree& reply) override;
    const std::string& name() const override;
    bool isAsync() const override;
    // "flights" and "tracks": one reply for every identical request while it is fresh.
    bool sharedReplyKey(const boost::property_tree::ptree& request, SharedReplyKey& key) const override;

  private:
    const StatsSources sources;
};
