#include "core/Application.h"

#include <csignal>
#include <exception>

#include "core/Configuration.h"
#include "core/Logger.h"

// Components plug in at the marked places of each order; the orders themselves are fixed.

Application::Application()
    : ioService(std::make_shared<boost::asio::io_service>()), configuration(std::make_shared<Configuration>()) {
    // [construct: messageFilter, sameDbFilter, decoder, sbsTextEncoder]
    // [construct: serverManager]
    signals = std::make_shared<boost::asio::signal_set>(*ioService);
    // Handlers are installed from here on: a signal that arrives before the wait is armed is held.
    signals->add(SIGINT);
    signals->add(SIGTERM);
}

Application::~Application() { teardown(); }

bool Application::startComponents() {
    // [start: baseStationDb open and session]
    // [start: airInfo thread]
    // [start: httpServer]
    // [start: fatsvTracker timer]
    // [start: filter settings]
    // [start: globesServer]
    // [start: outputs, then inputs, then keepalive]
    return true;
}

int Application::run() {
    bool started = false;
    try {
        started = startComponents();
    } catch (const std::exception& e) {
        // Components log their own ERROR line before throwing; anything else is logged here.
        if (e.what()[0] != '\0') Logger::error(e.what());
    }
    if (!started) {
        running = true;  // lets stop() unwind what did start
        stop();
        return 1;
    }
    signals->async_wait([this](const boost::system::error_code&, int) { stop(); });
    running = true;
    try {
        ioService->run();
    } catch (const std::exception& e) {
        Logger::error(std::string("I/O loop failed: ") + e.what());
        stop();
        return 1;
    }
    stop();
    return 0;
}

void Application::stop() {
    if (!running) return;
    running = false;
    // [stop: outputs, counts, inputs, keepalive]
    // [stop: globesServer]
    // [stop: fatsvTracker timer]
    // [stop: httpServer]
    // [stop: aircraft table clear]
    // [stop: airInfo join]
    // [stop: baseStationDb close]
    boost::system::error_code ignored;
    signals->cancel(ignored);
}

void Application::teardown() {
    signals.reset();
    serverManager.reset();
    fatsvTracker.reset();
    // [teardown: globesServer stop again]
    globesServer.reset();
    globeTable.reset();
    // [teardown: httpServer stop again]
    httpServer.reset();
    // [teardown: aircraft table clear again]
    stats.reset();
    // [teardown: airInfo close]
    airInfo.reset();
    baseStationDb.reset();
    photoLocator.reset();
    responseCache.reset();
    fixedPosition.reset();
    sbsTextEncoder.reset();
    messageFilter.reset();
    sameDbFilter.reset();
    decoder.reset();
    configuration.reset();
}
