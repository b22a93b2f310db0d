#include "core/Application.h"
#include "core/Configuration.h"
#include "core/CoverageEstimator.h"
#include "core/aircraft/Stats.h"
#include "database/AirInfo.h"

// Builds what exists only with a web port; opens no socket, file or thread.
void Application::createWebServer() {
    if (configuration->webPort == 0) return;
    stats = std::make_shared<Stats>(this);  // owns the aircraft table
    // Place of the database, made here when "db" or "dbro" is given.
    airInfo = std::make_shared<AirInfo>(this);
    // Place of the photograph locator, the response cache and the web front end with its
    // commands, served directories and credentials.
    if (configuration->locationGiven) {
        // Widened from the stored single-precision values.
        fixedPosition = std::make_shared<CoverageEstimator>(static_cast<double>(configuration->locationLat),
                                                            static_cast<double>(configuration->locationLon));
    }
}
