#pragma once

#include <memory>
#include <string>

class ServerManager;

// An input endpoint: its sessions cut frames out of the stream and hand them to the
// ServerManager.
class BaseInputServer : public std::enable_shared_from_this<BaseInputServer> {
  public:
    BaseInputServer(ServerManager* hub, std::string name, bool hasId, std::string id)
        : name(std::move(name)), hub(hub), hasId(hasId), id(std::move(id)) {}
    virtual ~BaseInputServer() = default;

    // Opens the endpoint; throws after logging its ERROR line when it cannot.
    virtual void start() = 0;
    // Runs once; later calls do nothing.
    virtual void stop() {}

    std::string name;
    ServerManager* hub;
    bool hasId;
    std::string id;  // source id given to every frame of the input, at most 8 characters
};
