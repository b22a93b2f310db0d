#include "core/Application.h"
#include "core/Configuration.h"
#include "core/aircraft/Stats.h"
#include "database/AirInfo.h"

// Builds what exists only with a web port; opens no socket, file or thread.
void Application::createWebServer() {
    if (configuration->webPort == 0) return;
    // [createWebServer: stats with aircraft table]
    stats = std::make_shared<Stats>(this);
    // [createWebServer: baseStationDb]
    // [createWebServer: airInfo]
    airInfo = std::make_shared<AirInfo>(this);
    // [createWebServer: photoLocator, responseCache, httpServer, commands, mappings, credentials]
    // [createWebServer: fixedPosition]
}
