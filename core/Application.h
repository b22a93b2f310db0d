#pragma once

#include <memory>

#include <boost/asio/io_service.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/Configuration.h"

// Components are owned here and reach each other through these fields.
// Each optional one is null while it does not exist.
class Application {
public:
    Application();
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void createServers();
    void createWebServer();

    // Opens the database, starts threads, servers and timers, then runs the I/O loop until stopped.
    // Returns the process exit status.
    int run();

    // Idempotent shutdown, on the main thread.
    void stop();

    // Destroys the components in teardown order.
    void teardown();

    bool running = false;
    std::shared_ptr<boost::asio::io_service> ioService;
    // messageFilter, sameDbFilter, decoder: added with the filters and decoder.
    std::unique_ptr<Configuration> configuration;
    // responseCache, photoLocator, httpServer, stats, sbsTextEncoder, baseStationDb, airInfo,
    // serverManager, fatsvTracker, globeTable, globesServer, fixedPosition: added with their subsystems.
    std::unique_ptr<boost::asio::signal_set> signals;
};
