#include <boost/make_shared.hpp>
#include <ctime>
#include <string>

#include "core/app/Application.h"
#include "core/Configuration.h"
#include "core/CoverageEstimator.h"
#include "core/Logger.h"
#include "core/aircraft/Stats.h"
#include "database/AirInfo.h"
#include "database/BaseStationDb.h"
#include "database/PhotoLocator.h"
#include "feeds/ServerManager.h"
#include "infoservices/proxy/JsonProxy.h"
#include "infoservices/proxy/ResponseCache.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/commands/CommandGetStats.h"
#include "jsonserver/commands/GoogleKeyCommand.h"
#include "jsonserver/core/WebServer.h"
#include "jsonserver/embedded/EmbeddedFiles.h"
#include "jsonserver/globes/GlobesServer.h"

// Builds what exists only with a web port; opens no socket, file or thread.
void Application::createWebServer() {
    if (configuration->webPort == 0) return;
    // First: the aircraft and the statistics replies are handed it.
    if (configuration->locationGiven) {
        // Widened from the stored single-precision values.
        fixedPosition = std::make_shared<CoverageEstimator>(static_cast<double>(configuration->locationLat),
                                                            static_cast<double>(configuration->locationLon));
        aircraftContext.fixedPosition = fixedPosition.get();
    }
    stats = std::make_shared<Stats>(&aircraftContext);  // owns the aircraft table
    serverManager->stages.stats = stats.get();
    if (globesServer) globesServer->stats = stats.get();
    // Opened later by start-up.
    if (!configuration->dbFile.empty())
        baseStationDb = std::make_shared<BaseStationDb>(*configuration, configuration->dbReadOnly);
    airInfo = std::make_shared<AirInfo>(*configuration, baseStationDb.get(), stats->aircraftTable.get());
    aircraftContext.flightRecorder = airInfo.get();
    photoLocator = std::make_shared<PhotoLocator>(*configuration);
    if (baseStationDb) baseStationDb->photoLocator = photoLocator.get();
    responseCache = std::make_shared<ResponseCache>();
    httpServer = std::make_shared<HttpServer>();
    httpServer->startTime = time(nullptr);
    httpServer->embeddedFiles = embeddedFiles;
    // Commands in this order; the first of a name stays.
    httpServer->addCommand(boost::make_shared<CommandGetStats>(statsSources()));
    httpServer->addCommand(
        boost::make_shared<JsonProxy>(*ioService, ProxyTargets{httpServer.get(), responseCache.get()}));
    httpServer->addCommand(boost::make_shared<GoogleKeyCommand>(*configuration));
    if (!configuration->silhouettesDir.empty()) {
        httpServer->addMapping("/img/silhouettes", configuration->silhouettesDir, true);
    }
    if (!configuration->picturesDir.empty()) {
        httpServer->addMapping("/img/aircrafts", configuration->picturesDir, false);
    }
    if (!configuration->webUser.empty()) {
        httpServer->basicAuth = configuration->webUser + ":" + configuration->webPassword;
    }
}

// Binds the web port and starts the web thread. A failure leaves the program running without
// the web interface; statistics and the database go on.
void Application::startWebServer() {
    try {
        WebServer* server = mg_create_server(httpServer.get(), HttpServer::onEvent);
        if (server == nullptr) throw HttpServerException("Error mg_create_server()");
        httpServer->webServer = server;
        const std::string port = std::to_string(configuration->webPort);
        const char* error = applyWebServerOption(server, "listening_port", port.c_str());
        if (error != nullptr) throw HttpServerException(std::string("Error set listening_port ") + error);
        if (descriptorBudget)
            shareDescriptorBudget(server, descriptorBudget.get(), DescriptorBudget::Kind::Web);
        httpServer->stopping = false;
        HttpServer* front = httpServer.get();
        httpServer->thread = boost::thread([front] { front->run(); });
    } catch (const HttpServerException& e) {
        Logger::error(std::string("Unable to start HTTP server: ") + e.what());
    }
}
