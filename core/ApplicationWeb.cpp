#include "core/Application.h"
#include "core/Configuration.h"

// Builds what exists only with a web port; opens no socket, file or thread.
void Application::createWebServer() {
    if (configuration->webPort == 0) return;
    // [createWebServer: stats with aircraft table]
    // [createWebServer: baseStationDb]
    // [createWebServer: airInfo]
    // [createWebServer: photoLocator, responseCache, httpServer, commands, mappings, credentials]
    // [createWebServer: fixedPosition]
}
