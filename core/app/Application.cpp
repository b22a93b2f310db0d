#include "core/app/Application.h"

#include <csignal>
#include <exception>

#include "core/AddressBook.h"
#include "core/Configuration.h"
#include "core/Logger.h"
#include "core/aircraft/Stats.h"
#include "core/decode/ModesDecoder.h"
#include "core/filter/MessageFilter.h"
#include "core/filter/SameDBFilter.h"
#include "core/globe/GlobeTable.h"
#include "database/AirInfo.h"
#include "database/BaseStationDb.h"
#include "feeds/BaseInputServer.h"
#include "feeds/BaseOutputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/encode/SbsTextEncoder.h"
#include "feeds/output/FatsvTracker.h"
#include "infoservices/client/HttpClientRegistry.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/globes/GlobesServer.h"

// The start, stop and teardown orders are fixed; components that do not exist yet have their
// place marked in them.

Application::Application()
    : ioService(std::make_shared<boost::asio::io_service>()),
      configuration(std::make_shared<Configuration>()) {
    // The filter, the twin check and the CPR cache keep what they know of an address side by
    // side, with a shortcut to its aircraft: a frame finds all of it with one search.
    addressBook = std::make_shared<AddressBook>();
    messageFilter = std::make_shared<MessageFilter>(addressBook);
    sameDbFilter = std::make_shared<SameDBFilter>(addressBook);
    decoder = std::make_shared<ModesDecoder>(addressBook);
    sbsTextEncoder = std::make_shared<SbsTextEncoder>();
    serverManager = std::make_shared<ServerManager>(*ioService);
    // The hub's stages that always exist; the optional ones join it as they are made.
    HubStages& stages = serverManager->stages;
    stages.addressBook = addressBook.get();
    stages.messageFilter = messageFilter.get();
    stages.sameDbFilter = sameDbFilter.get();
    stages.decoder = decoder.get();
    stages.sbsTextEncoder = sbsTextEncoder.get();
    aircraftContext.configuration = configuration.get();
    aircraftContext.addressBook = addressBook;
    signals = std::make_shared<boost::asio::signal_set>(*ioService);
    // Handlers are installed from here on: a signal that arrives before the wait is armed is held.
    signals->add(SIGINT);
    signals->add(SIGTERM);
}

Application::~Application() {
    teardown();
}

bool Application::startComponents() {
    if (baseStationDb) {
        // Opened, and its session row written, before any thread starts; a failure was logged
        // where it arose and ends start-up.
        try {
            baseStationDb->open(configuration->dbFile);
            baseStationDb->openSession();
        } catch (const BaseStationDbException&) {
            throw ConfigException();
        }
    }
    if (airInfo) airInfo->start();
    if (httpServer) startWebServer();
    if (fatsvTracker) fatsvTracker->startTimer();
    // Until here the filters hold their construction defaults.
    messageFilter->countryFilter = configuration->countryFilter;
    messageFilter->addressTable.defaultExpiry = configuration->filterExpire;
    messageFilter->addressTable.filterTime = configuration->filterTime;
    messageFilter->addressTable.filterCount = configuration->filterCount;
    messageFilter->filterIc = configuration->interrogatorFilter;
    sameDbFilter->filterCount = configuration->filterCount;
    sameDbFilter->filterTime = configuration->filterTime;
    sbsTextEncoder->useLocalTime = configuration->localTime;
    // A Vadez-E port that cannot be had is logged; the table is still kept, only not served.
    if (globesServer) globesServer->start();
    // A server that cannot start (a port in use, say) ends start-up; its line names it and the failed step.
    auto startServer = [](auto& server) {
        try {
            server->start();
        } catch (const std::exception& e) {
            Logger::error(server->name + " " + e.what());
            throw ConfigException();
        }
    };
    for (const auto& entry : serverManager->outputs) startServer(entry.second);
    for (const auto& input : serverManager->inputs) startServer(input);
    serverManager->running = true;
    if (configuration->keepalive) serverManager->startKeepaliveTimer(ServerManager::kKeepaliveMicros);
    serverManager->startQuietPurgeTimer();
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
    if (serverManager) {
        auto& outputs = serverManager->outputs;
        for (auto it = outputs.begin(); it != outputs.end();) {
            const auto server = it->second;
            server->stop();
            it = outputs.erase(it);
        }
        serverManager->formatCounts.clear();
        auto& inputs = serverManager->inputs;
        for (auto it = inputs.begin(); it != inputs.end();) {
            const auto server = *it;
            server->stop();
            it = inputs.erase(it);
        }
        serverManager->running = false;
        boost::system::error_code ignored;
        serverManager->keepaliveTimer.cancel(ignored);
        serverManager->quietPurgeTimer.cancel(ignored);
    }
    if (globesServer) globesServer->stop();
    if (fatsvTracker) fatsvTracker->cancelTimer();
    // The web thread is joined before the aircraft table is cleared.
    if (httpServer) httpServer->stop();
    // With no web thread left to start more, outside-service requests still running end now, so
    // a stalled outside server holds neither the I/O loop nor a socket.
    stopHttpClients(*ioService);
    // Open flights go to the AirInfo queue, which the worker empties before it ends.
    if (stats) stats->aircraftTable->clear();
    if (airInfo) airInfo->stop();
    // After the worker has ended: nothing else uses the connection.
    if (baseStationDb) baseStationDb->close();
    boost::system::error_code ignored;
    signals->cancel(ignored);
}

void Application::teardown() {
    signals.reset();
    serverManager.reset();
    fatsvTracker.reset();
    globesServer.reset();
    globeTable.reset();
    if (httpServer) httpServer->stop();
    httpServer.reset();
    if (stats) stats->aircraftTable->clear();
    stats.reset();
    if (airInfo) {
        airInfo->stop();
        airInfo->close();
    }
    airInfo.reset();
    baseStationDb.reset();
    photoLocator.reset();
    responseCache.reset();
    fixedPosition.reset();
    sbsTextEncoder.reset();
    messageFilter.reset();
    sameDbFilter.reset();
    decoder.reset();
    addressBook.reset();
    configuration.reset();
}
