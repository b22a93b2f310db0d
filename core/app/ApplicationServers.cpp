/*
 * Turns the configured endpoints into feed servers and registers them with the server manager, and
 * makes the Vadez-E table and its server when a globes port is set. makeOutput and makeInput pick
 * the server class from the endpoint's kind. Only the listening ones pass through sharing, which
 * ties their connections to the descriptor budget. The globe table and the fatsv tracker become
 * hub stages as soon as they are made. Nothing is opened here; the start-up step starts each
 * server later.
 */
#include "core/app/Application.h"
#include "core/Configuration.h"
#include "core/DescriptorBudget.h"
#include "core/globe/GlobeTable.h"
#include "feeds/ServerManager.h"
#include "feeds/input/InputSerial.h"
#include "feeds/input/InputUdpListen.h"
#include "feeds/input/TcpInputConnect.h"
#include "feeds/input/TcpInputListen.h"
#include "feeds/output/FatsvTracker.h"
#include "feeds/output/TcpOutputConnect.h"
#include "feeds/output/TcpOutputListen.h"
#include "feeds/output/UdpOutputConnect.h"
#include "jsonserver/globes/GlobesServer.h"

namespace {

using Budget = std::shared_ptr<DescriptorBudget>;

// A listening port's connections count in the process's descriptor budget.
template <typename Server>
std::shared_ptr<Server> sharing(std::shared_ptr<Server> server, const Budget& budget,
                                DescriptorBudget::Kind kind) {
    // Returns the same pointer it was given, so a make_shared call can be wrapped in one
    // expression.
    server->shareDescriptors(budget, kind);
    return server;
}

std::shared_ptr<BaseOutputServer> makeOutput(ServerManager* hub, const ConnectionParams& p,
                                             const Budget& budget) {
    constexpr auto kind = DescriptorBudget::Kind::FeedOutput;
    switch (p.kind) {
        case ConnectionParams::OUT_LISTEN:
            // An SBS10001 listening output gets the SBS listener class; a listening output of any
            // other format gets the plain listener.
            if (p.format == FORMAT_SBS10001) {
                return sharing(std::make_shared<TcpOutputListenSbs>(hub, p.description, p.mlat, p.port),
                               budget, kind);
            }
            return sharing(std::make_shared<TcpOutputListen>(hub, p.description, p.mlat, p.port), budget,
                           kind);
        case ConnectionParams::OUT_CONNECT:
            return std::make_shared<TcpOutputConnect>(hub, p.description, p.mlat, p.host, p.port);
        case ConnectionParams::OUT_CONNECT_ID:
            // Unlike the other outputs, this one always passes false in the mlat position and adds
            // the configured greeting.
            return std::make_shared<TcpOutputConnect>(hub, p.description, false, p.host, p.port, p.greeting);
        case ConnectionParams::OUT_UDP:
            return std::make_shared<UdpOutputConnect>(hub, p.description, p.mlat, p.host, p.port);
        // An unknown kind yields null, and createServers then skips the endpoint without an error.
        default:
            return nullptr;
    }
}

std::shared_ptr<BaseInputServer> makeInput(ServerManager* hub, const ConnectionParams& p,
                                           const Budget& budget) {
    switch (p.kind) {
        case ConnectionParams::IN_LISTEN:
            return sharing(std::make_shared<TcpInputListen>(hub, p.description, p.port, p.hasId, p.id),
                           budget, DescriptorBudget::Kind::FeedInput);
        case ConnectionParams::IN_CONNECT:
            return std::make_shared<TcpInputConnect>(hub, p.description, p.host, p.port, p.hasId, p.id);
        case ConnectionParams::IN_SERIAL:
            // The configured speed is converted to unsigned for the serial input.
            return std::make_shared<InputSerial>(hub, p.description, p.device, static_cast<unsigned>(p.speed),
                                                 p.flowControl);
        case ConnectionParams::IN_UDP:
            return std::make_shared<InputUdpListen>(hub, p.description, p.port);
        default:
            return nullptr;
    }
}

}  // namespace

// Turns the configured endpoints into servers; opens nothing until start-up.
void Application::createServers() {
    // A globes port of 0 leaves globeTable and globesServer null, and their stage slot unset.
    if (configuration->globesPort != 0) {
        globeTable = std::make_shared<GlobeTable>();
        serverManager->stages.globeTable = globeTable.get();
        globesServer =
            std::make_shared<GlobesServer>(globeTable.get(), configuration->globesTable,
                                           configuration->globesStation, configuration->globesPort);
        // The raw pointer is copied now, so the budget must already exist; a budget assigned to
        // the Application afterwards is not seen by the globes server.
        globesServer->descriptorBudget = descriptorBudget.get();
    }
    for (const ConnectionParams& endpoint : configuration->endpoints) {
        if (endpoint.direction == ConnectionParams::OUTPUT) {
            if (endpoint.format == FORMAT_FATSV && !fatsvTracker) {
                // One tracker serves every fatsv output.
                fatsvTracker = std::make_shared<FatsvTracker>(*ioService, serverManager.get());
                serverManager->stages.fatsvTracker = fatsvTracker.get();
            }
            // The server is registered under its format; start-up and stop later walk the outputs
            // by that entry.
            if (auto server = makeOutput(serverManager.get(), endpoint, descriptorBudget))
                serverManager->addOutput(endpoint.format, server);
        } else if (auto server = makeInput(serverManager.get(), endpoint, descriptorBudget)) {
            serverManager->addInput(server);
        }
    }
}
