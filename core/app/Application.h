#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>

#include "core/aircraft/AircraftContext.h"
#include "jsonserver/stats/StatsReports.h"

class AddressBook;
class AirInfo;
class BaseStationDb;
class Configuration;
class CoverageEstimator;
class DescriptorBudget;
class FatsvTracker;
class GlobeTable;
class GlobesServer;
class HttpServer;
class MessageFilter;
class ModesDecoder;
class PhotoLocator;
class ResponseCache;
class SameDBFilter;
class SbsTextEncoder;
class ServerManager;
class Stats;

// The one top-level object: owns every component and hands each the few others it uses.
// Optional components are null while they do not exist. Members are shared pointers so that
// this header needs only declarations; the Application is their one owner.
class Application {
  public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void createServers();
    void createWebServer();

    // Start-up after the command line: database, threads, servers, timers, then the I/O loop.
    // Returns the exit status: 0 after a normal stop, 1 when start-up failed.
    int run();

    // Idempotent shutdown on the main thread.
    void stop();

    // Destroys the components in teardown order; safe to call twice.
    void teardown();

    // What the statistics replies read, as far as it exists.
    StatsSources statsSources() const { return {configuration.get(), stats.get(), fixedPosition.get()}; }

    bool running = false;
    std::shared_ptr<boost::asio::io_service> ioService;
    // Shared by every listening port; made by main once the descriptor limit is raised.
    std::shared_ptr<DescriptorBudget> descriptorBudget;
    // What the main thread keeps per address, shared by the filters, the decoder and the
    // aircraft table's shortcuts.
    std::shared_ptr<AddressBook> addressBook;
    std::shared_ptr<MessageFilter> messageFilter;
    std::shared_ptr<SameDBFilter> sameDbFilter;
    std::shared_ptr<ModesDecoder> decoder;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<ResponseCache> responseCache;
    std::shared_ptr<PhotoLocator> photoLocator;
    std::shared_ptr<HttpServer> httpServer;
    std::shared_ptr<Stats> stats;
    std::shared_ptr<SbsTextEncoder> sbsTextEncoder;
    std::shared_ptr<BaseStationDb> baseStationDb;
    std::shared_ptr<AirInfo> airInfo;
    std::shared_ptr<ServerManager> serverManager;
    std::shared_ptr<FatsvTracker> fatsvTracker;
    std::shared_ptr<GlobeTable> globeTable;
    std::shared_ptr<GlobesServer> globesServer;
    std::shared_ptr<CoverageEstimator> fixedPosition;
    std::shared_ptr<boost::asio::signal_set> signals;
    // What the statistics, the aircraft table and every aircraft read; filled in here as the
    // parts are made.
    AircraftContext aircraftContext;

  private:
    bool startComponents();
    void startWebServer();
};
