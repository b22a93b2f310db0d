#include "core/Application.h"
#include "core/Configuration.h"

// Turns the configured endpoints into servers; opens nothing until start-up.
void Application::createServers() {
    // [createServers: globes table and server]
    // [createServers: one server per endpoint, registered with the ServerManager]
}
