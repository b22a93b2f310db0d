// Pressure on a web server core: past the bound on waiting output, the connections whose output
// has stopped moving are closed; what pressure refused or closed is logged at most once a minute.

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include "core/Logger.h"
#include "jsonserver/core/WebServer.h"

namespace {

constexpr time_t kPressureLogSeconds = 60;  // a client keeping the pressure up cannot flood the log

bool isStalled(const SocketConnection* connection) {
    const WebServer* server = connection->server;
    return connection->unsent > 0 && !(connection->flags & kFlagHold) &&
           server->progressClock - connection->lastProgress >= kStalledOutputSeconds;
}

}  // namespace

void closeStalledOutput(WebServer* server) {
    if (server->unsentBytes <= kMaxWaitingOutputBytes) return;
    std::vector<SocketConnection*> stalled;
    for (SocketConnection* connection = server->connections; connection != nullptr;
         connection = connection->next) {
        if (isStalled(connection)) stalled.push_back(connection);
    }
    // The list runs newest first: turned round, a tie leaves the older connection first.
    std::reverse(stalled.begin(), stalled.end());
    std::stable_sort(stalled.begin(), stalled.end(),
                     [](const SocketConnection* a, const SocketConnection* b) {
                         return a->lastProgress < b->lastProgress;
                     });
    for (SocketConnection* connection : stalled) {
        if (server->unsentBytes <= kMaxWaitingOutputBytes) return;
        destroySocketConnection(connection);
        ++server->closedStalled;
        reportPressure(server);
    }
}

void reportPressure(WebServer* server) {
    time_t now = server->clock != nullptr ? server->clock() : time(nullptr);
    if (server->pressureLoggedAt != 0 && now < server->pressureLoggedAt + kPressureLogSeconds) return;
    server->pressureLoggedAt = now;
    char line[400];
    formatTruncated(line, sizeof(line),
                    "Web server on port %u under pressure: %d new connections refused or put off and %d "
                    "waiting ones closed to make room (connections or descriptors short), %d waiting ones "
                    "closed to give descriptors to other ports, %d bodies refused beyond the bound, %d "
                    "connections closed whose replies waited unread",
                    static_cast<unsigned>(ntohs(server->listeningAddress.sin_port)),
                    server->refusedConnections, server->droppedForRoom, server->closedForOtherPorts,
                    server->refusedBodies, server->closedStalled);
    Logger::error(line);
    server->refusedConnections = server->droppedForRoom = server->closedForOtherPorts = 0;
    server->refusedBodies = server->closedStalled = 0;
}
