// Pressure on a web server core. While it is short of memory or of room for connections, what the
// clients of its waiting output take is watched: those that take nothing, or too little to matter,
// are closed past the bound on waiting output and give their places to new connections. What
// pressure refused or closed is logged at most once a minute, and never left untold.

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <vector>

#include "core/Logger.h"
#include "jsonserver/core/WebServer.h"

namespace {

constexpr time_t kPressureLogSeconds = 60;  // a client keeping the pressure up cannot flood the log
// After a connection found no room, what clients take is watched this long: long enough to judge
// their read rate, so that those reading below the floor can give their places up.
constexpr time_t kWatchAfterRoomShortSeconds = 2 * kSlowReadSeconds;

// What the connection's client has taken of its output so far: what was handed to the kernel less
// what the kernel still holds, sent or not. False when the kernel cannot tell.
bool takenByClient(const SocketConnection* connection, int64_t& taken) {
    int held = 0;
    if (connection->socket < 0 || ioctl(connection->socket, SIOCOUTQ, &held) != 0) return false;
    taken = connection->handedBytes - held;
    return true;
}

// Looks at what the client has taken, once a second of the progress clock at most. A client that
// reads keeps the kernel's share of its output full however slowly it reads, so the server hands
// over nothing for long spans: only what the client acknowledged tells that it reads.
void watchProgress(SocketConnection* connection) {
    const time_t clock = connection->server->progressClock;
    if (connection->takenSeenAt == clock) return;
    int64_t taken = 0;
    if (!takenByClient(connection, taken)) return;
    if (connection->takenSeenAt == 0) {
        // Nothing tells what it took before: it is judged from now on.
        connection->lastProgress = clock;
        connection->rateSince = clock;
        connection->takenAtRateSince = taken;
        connection->readsTooSlowly = false;
    } else if (taken > connection->takenBytes) {
        connection->lastProgress = clock;
    }
    const time_t span = clock - connection->rateSince;
    if (span >= kSlowReadSeconds) {
        connection->readsTooSlowly = taken - connection->takenAtRateSince < kSlowReadBytesPerSecond * span;
        connection->rateSince = clock;
        connection->takenAtRateSince = taken;
    }
    connection->takenBytes = taken;
    connection->takenSeenAt = clock;
}

// Short of memory or of room for connections; while crowded, room may run out at any time.
bool mustWatchProgress(const WebServer* server) {
    return server->unsentBytes > kMaxWaitingOutputBytes || server->connectionCount > kCrowdedConnections ||
           (server->roomShortAt != 0 &&
            server->progressClock - server->roomShortAt < kWatchAfterRoomShortSeconds);
}

bool isWatched(const SocketConnection* connection) {
    return connection->unsent > 0 && !(connection->flags & kFlagHold);
}

bool isStalled(const SocketConnection* connection) {
    if (!isWatched(connection) || connection->takenSeenAt == 0) return false;
    return connection->server->progressClock - connection->lastProgress >= kStalledOutputSeconds ||
           connection->readsTooSlowly;
}

bool owesPressureLine(const WebServer* server) {
    return server->refusedConnections != 0 || server->droppedForRoom != 0 ||
           server->closedForOtherPorts != 0 || server->refusedBodies != 0 || server->closedStalled != 0;
}

}  // namespace

void closeStalledOutput(WebServer* server) {
    if (!mustWatchProgress(server)) return;
    for (SocketConnection* connection = server->connections; connection != nullptr;
         connection = connection->next) {
        if (isWatched(connection)) watchProgress(connection);
    }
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

SocketConnection* longestStalledOutput(WebServer* server) {
    SocketConnection* found = nullptr;
    for (SocketConnection* connection = server->connections; connection != nullptr;
         connection = connection->next) {
        // The list runs newest first: on a tie the later one is older.
        if (isStalled(connection) && (found == nullptr || connection->lastProgress <= found->lastProgress))
            found = connection;
    }
    return found;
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

void reportOwedPressure(WebServer* server, bool whateverTheTime) {
    if (!owesPressureLine(server)) return;
    if (whateverTheTime) server->pressureLoggedAt = 0;
    reportPressure(server);
}
