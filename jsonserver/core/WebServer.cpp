// Socket layer of the web server core: server creation and options, the listening socket with
// its share of descriptors and connections, the event loop with its connection records, and
// tear-down.

#include "jsonserver/core/WebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Logger.h"

namespace {

constexpr int kListenBacklog = 128;
constexpr int kWakePairAttempts = 3;  // loopback either works at once or not at all; do not spin
// After accept ran out of descriptors the listening socket is left alone this long: polled, it
// would stay readable and the step would spin.
constexpr time_t kAcceptPauseSeconds = 1;

struct OptionRow {
    const char* name;
    const char* defaultValue;
};

const OptionRow webServerOptionTable[] = {
    {"access_control_list", nullptr},
    {"access_log_file", nullptr},
    {"document_root", nullptr},
    {"extra_mime_types", nullptr},
    {"hide_files_patterns", nullptr},
    {"index_files", "index.html,index.htm,index.shtml,index.cgi,index.php,index.lp"},
    {"listening_port", nullptr},
    {"run_as_user", nullptr},
    {"ssi_pattern", "**.shtml$|**.shtm$"},
    {"url_rewrites", nullptr},
    {nullptr, nullptr},
};

int optionIndex(const char* name) {
    for (int i = 0; webServerOptionTable[i].name != nullptr; ++i) {
        if (std::strcmp(webServerOptionTable[i].name, name) == 0) return i;
    }
    return -1;
}

time_t systemClock() {
    return time(nullptr);
}

void closeQuietly(int& descriptor) {
    if (descriptor >= 0) close(descriptor);
    descriptor = -1;
}

void setCloseOnExec(int descriptor) {
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

void setNonBlocking(int descriptor) {
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

bool makeWakePairOnce(WebServer* server) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int connecting = -1;
    int accepted = -1;
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        connecting = socket(AF_INET, SOCK_STREAM, 0);
        ok = connecting >= 0 &&
             connect(connecting, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    if (ok) {
        accepted = accept(listener, nullptr, nullptr);
        ok = accepted >= 0;
    }
    close(listener);
    if (!ok) {
        closeQuietly(connecting);
        closeQuietly(accepted);
        return false;
    }
    setCloseOnExec(connecting);
    setCloseOnExec(accepted);
    server->wakeConnectEnd = connecting;
    server->wakeAcceptEnd = accepted;
    return true;
}

// The pair lets another thread cut a waiting step short; the server works without it.
void makeWakePair(WebServer* server) {
    for (int attempt = 0; attempt < kWakePairAttempts; ++attempt) {
        if (makeWakePairOnce(server)) return;
    }
    Logger::error(std::string("Web server wake-up pair unavailable: ") + std::strerror(errno));
}

// "a.b.c.d:port" or "port"; a value of neither form means port 0 on every address.
// Numbers out of range fail instead of wrapping to some other port.
bool parseListeningAddress(const char* value, sockaddr_in& address) {
    if (std::strchr(value, '-') != nullptr) return false;  // sscanf would take "-1" as a huge number
    unsigned long a, b, c, d, port;
    if (std::sscanf(value, "%lu.%lu.%lu.%lu:%lu", &a, &b, &c, &d, &port) == 5) {
        if (a > 255 || b > 255 || c > 255 || d > 255 || port > 65535) return false;
        address.sin_addr.s_addr = htonl(static_cast<uint32_t>((a << 24) | (b << 16) | (c << 8) | d));
        address.sin_port = htons(static_cast<uint16_t>(port));
    } else if (std::sscanf(value, "%lu", &port) == 1) {
        if (port > 65535) return false;
        address.sin_port = htons(static_cast<uint16_t>(port));
    }
    return true;
}

// Every socket accepted from the listening socket takes these over.
bool capKernelOutput(int listener) {
    int sendBuffer = kSocketSendBufferBytes;
    int unsent = kSocketUnsentBytes;
    return setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer)) == 0 &&
           setsockopt(listener, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof(unsent)) == 0;
}

const char* setListeningPort(WebServer* server, int index, const char* value) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    closeQuietly(server->listeningSocket);
    if (!parseListeningAddress(value, address)) return "Cannot bind to port";
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        !capKernelOutput(listener) ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, kListenBacklog) != 0) {
        closeQuietly(listener);
        return "Cannot bind to port";
    }
    setNonBlocking(listener);
    setCloseOnExec(listener);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    server->listeningAddress = address;
    server->listeningSocket = listener;
    inet_ntop(AF_INET, &address.sin_addr, server->localAddress, sizeof(server->localAddress));
    if (std::strcmp(value, "0") == 0) {
        char port[16];
        formatTruncated(port, sizeof(port), "%u", static_cast<unsigned>(ntohs(address.sin_port)));
        char* copy = duplicateString(port);
        if (copy != nullptr) {
            std::free(server->options[index]);
            server->options[index] = copy;
        }
    }
    return nullptr;
}

void linkConnection(WebServer* server, SocketConnection* connection) {
    connection->next = server->connections;
    if (server->connections != nullptr) server->connections->previous = connection;
    server->connections = connection;
    ++server->connectionCount;
}

bool isOutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The connection that has waited longest for a request, or null when every one is busy.
SocketConnection* longestWaiting(WebServer* server) {
    SocketConnection* found = nullptr;
    time_t oldest = 0;
    for (SocketConnection* connection = server->connections; connection != nullptr;
         connection = connection->next) {
        time_t since = waitingSince(connection);
        // The list runs newest first: on a tie the later one has waited longer.
        if (since != 0 && (found == nullptr || since <= oldest)) {
            found = connection;
            oldest = since;
        }
    }
    return found;
}

// Closes a connection for room: the one that has waited longest for a request (a client that is
// idle or trickles its head), counted in `waitingClosed`; else the one whose client has taken
// nothing of its reply, or read below the floor, longest. With `takeItsSlot`, its place in the
// budget is handed on instead of given back. False when there is neither: the server then watches
// what its clients take, so that those that do not read can give way to the next.
bool closeForRoom(WebServer* server, int& waitingClosed, bool* takeItsSlot) {
    int* counter = &waitingClosed;
    SocketConnection* giver = longestWaiting(server);
    if (giver == nullptr) {
        counter = &server->closedStalled;
        giver = longestStalledOutput(server);
    }
    if (giver == nullptr) {
        server->roomShortAt = server->progressClock;
        return false;
    }
    if (takeItsSlot != nullptr) {
        *takeItsSlot = giver->holdsSlot;
        giver->holdsSlot = false;
    }
    destroySocketConnection(giver);
    ++*counter;
    reportPressure(server);
    return true;
}

// Room for a new connection: a place in the descriptor budget, or else the place of a connection
// closed for room. False when none can be: the new one is refused.
bool makeRoom(WebServer* server, bool& holdsSlot) {
    if (server->connectionCount < kMaxConnections) {
        if (server->budget == nullptr) return true;
        if (server->budget->take(server->budgetPort)) {
            holdsSlot = true;
            return true;
        }
    }
    return closeForRoom(server, server->droppedForRoom, &holdsSlot);
}

// Other ports short of descriptors asked this one, which holds more of the budget's shared part,
// for room: connections are closed for it.
void makeRoomForOtherPorts(WebServer* server) {
    if (server->budget == nullptr) return;
    for (int asked = server->budget->takeRoomRequests(server->budgetPort); asked > 0; --asked) {
        if (!closeForRoom(server, server->closedForOtherPorts, nullptr)) return;
    }
}

void acceptConnection(WebServer* server, time_t now) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    int descriptor = accept4(server->listeningSocket, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0) {
        // The peer may have given up already: nothing to do. Out of descriptors, the connection
        // stays queued until some are back.
        if (isOutOfDescriptors(errno)) {
            server->acceptPausedUntil = now + kAcceptPauseSeconds;
            server->roomShortAt = server->progressClock;
            ++server->refusedConnections;
            reportPressure(server);
        }
        return;
    }
    bool holdsSlot = false;
    if (!makeRoom(server, holdsSlot)) {
        closeQuietly(descriptor);
        ++server->refusedConnections;
        reportPressure(server);
        return;
    }
    auto* connection = static_cast<SocketConnection*>(std::calloc(1, sizeof(SocketConnection)));
    if (connection == nullptr) {
        Logger::error("Web server out of memory for a connection");
        close(descriptor);
        if (holdsSlot) server->budget->release(server->budgetPort);
        return;
    }
    connection->flags = kFlagAccepted;
    connection->server = server;
    connection->socket = descriptor;
    connection->pollIndex = -1;
    connection->holdsSlot = holdsSlot;
    linkConnection(server, connection);
    server->socketHandler(connection, kSocketAccepted, &peer);
    connection->lastIo = now;
}

// The wake-up byte goes back to its writer, which may wait for it as an acknowledgement.
void answerWakeUp(WebServer* server) {
    char byte;
    if (recv(server->wakeAcceptEnd, &byte, 1, 0) == 1) {
        (void)send(server->wakeAcceptEnd, &byte, 1, MSG_NOSIGNAL);
    }
}

bool isTransient(int error) {
    return error == EINTR || error == EINPROGRESS || error == EAGAIN;
}

void receiveFromSocket(SocketConnection* connection) {
    WebServer* server = connection->server;
    if (connection->flags & kFlagConnecting) {
        int error = 0;
        socklen_t length = sizeof(error);
        getsockopt(connection->socket, SOL_SOCKET, SO_ERROR, &error, &length);
        connection->flags &= ~kFlagConnecting;
        if (error != 0) connection->flags |= kFlagCloseNow;
        server->socketHandler(connection, kSocketConnected, &error);
        return;
    }
    char chunk[kReceiveChunkBytes];
    ssize_t count = recv(connection->socket, chunk, sizeof(chunk), 0);
    if (count > 0) {
        int n = static_cast<int>(count);
        if (byteBufferAppend(&connection->received, chunk, n) != n) {
            Logger::error("Web server receive buffer cannot grow, closing connection");
            connection->flags |= kFlagCloseNow;
            return;
        }
        server->socketHandler(connection, kSocketReceived, &n);
    } else if (count == 0 || !isTransient(errno)) {
        connection->flags |= kFlagCloseNow;
    }
}

// Moves the progress clock on by the time since the last step, a second at most.
void advanceProgressClock(WebServer* server, time_t now) {
    if (server->progressClock == 0) {
        server->progressClock = 1;  // 0 stays free for "never"
    } else if (now > server->now) {
        ++server->progressClock;
    }
    server->now = now;
}

bool ensurePollCapacity(WebServer* server, int needed) {
    if (needed <= server->pollCapacity) return true;
    int capacity = needed * 2;
    auto* grown = static_cast<pollfd*>(std::realloc(server->pollSet, sizeof(pollfd) * capacity));
    if (grown == nullptr) return false;
    server->pollSet = grown;
    server->pollCapacity = capacity;
    return true;
}

int addPollEntry(WebServer* server, int& count, int descriptor, short events) {
    pollfd& entry = server->pollSet[count];
    entry.fd = descriptor;
    entry.events = events;
    entry.revents = 0;
    return count++;
}

}  // namespace

WebServer* mg_create_server(void* userData, WebRequestHandler requestHandler) {
    auto* server = static_cast<WebServer*>(std::calloc(1, sizeof(WebServer)));
    if (server == nullptr) return nullptr;
    server->userData = userData;
    server->socketHandler = handleConnectionEvent;
    server->requestHandler = requestHandler;
    server->listeningSocket = -1;
    server->wakeConnectEnd = -1;
    server->wakeAcceptEnd = -1;
    server->clock = systemClock;
    // A peer that vanished must show as a send error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    makeWakePair(server);
    for (int i = 0; webServerOptionTable[i].name != nullptr; ++i) {
        if (server->options[i] == nullptr && webServerOptionTable[i].defaultValue != nullptr) {
            server->options[i] = duplicateString(webServerOptionTable[i].defaultValue);
        }
    }
    return server;
}

const char* applyWebServerOption(WebServer* server, const char* name, const char* value) {
    int index = optionIndex(name);
    if (index < 0) return "No such option";
    std::free(server->options[index]);
    server->options[index] = duplicateString(value);
    if (std::strcmp(name, "listening_port") == 0) return setListeningPort(server, index, value);
    return nullptr;
}

const char* webServerOption(const WebServer* server, const char* name) {
    int index = optionIndex(name);
    return index < 0 ? nullptr : server->options[index];
}

void shareDescriptorBudget(WebServer* server, DescriptorBudget* budget, DescriptorBudget::Kind kind) {
    // No wake-up: the server looks for requests for room at every step.
    server->budgetPort = budget->addPort(kind);
    server->budget = budget;
}

void destroySocketConnection(SocketConnection* connection) {
    WebServer* server = connection->server;
    server->socketHandler(connection, kSocketClosing, nullptr);
    if (connection->previous != nullptr) connection->previous->next = connection->next;
    if (connection->next != nullptr) connection->next->previous = connection->previous;
    if (server->connections == connection) server->connections = connection->next;
    --server->connectionCount;
    if (connection->socket >= 0) close(connection->socket);
    if (connection->holdsSlot) server->budget->release(server->budgetPort);
    byteBufferFree(&connection->received);
    discardOutput(connection);
    std::free(connection);
    if (server->connections == nullptr) releaseTextsInFlight(server);
}

int webServerStep(WebServer* server, int timeoutMs) {
    time_t now = server->clock();
    advanceProgressClock(server, now);
    if (server->listeningSocket < 0 && server->connections == nullptr) return 0;

    makeRoomForOtherPorts(server);
    closeStalledOutput(server);
    // Told within a minute, whether or not pressure comes again.
    reportOwedPressure(server, false);
    if (!ensurePollCapacity(server, server->connectionCount + 2)) {
        Logger::error("Web server out of memory for its poll set");
        return server->connectionCount;
    }
    int entries = 0;
    int listenIndex = -1;
    int wakeIndex = -1;
    if (server->listeningSocket >= 0 && now >= server->acceptPausedUntil)
        listenIndex = addPollEntry(server, entries, server->listeningSocket, POLLIN);
    if (server->wakeAcceptEnd >= 0) wakeIndex = addPollEntry(server, entries, server->wakeAcceptEnd, POLLIN);

    for (SocketConnection *connection = server->connections, *next; connection != nullptr;
         connection = next) {
        next = connection->next;
        connection->pollIndex = -1;
        server->socketHandler(connection, kSocketPoll, &now);
        // A reply that ended with nothing left to send closes now rather than at the idle limit.
        if ((connection->flags & kFlagCloseAfterSend) && connection->unsent == 0) {
            connection->flags |= kFlagCloseNow;
        }
        // A paused connection is not read: its client is held back by the network itself.
        short events = (connection->flags & kFlagPaused) ? 0 : POLLIN;
        if ((connection->flags & kFlagConnecting) ||
            (connection->unsent > 0 && !(connection->flags & kFlagHold))) {
            events |= POLLOUT;
        } else if (connection->flags & kFlagCloseNow) {
            destroySocketConnection(connection);
            continue;
        }
        connection->pollIndex = addPollEntry(server, entries, connection->socket, events);
    }

    int ready = poll(server->pollSet, entries, timeoutMs);
    if (ready > 0) {
        if (listenIndex >= 0 && (server->pollSet[listenIndex].revents & POLLIN))
            acceptConnection(server, now);
        if (wakeIndex >= 0 && (server->pollSet[wakeIndex].revents & POLLIN)) answerWakeUp(server);
        for (SocketConnection *connection = server->connections, *next; connection != nullptr;
             connection = next) {
            next = connection->next;
            if (connection->pollIndex < 0) continue;  // accepted in this step
            short revents = server->pollSet[connection->pollIndex].revents;
            if (revents & POLLNVAL) {
                connection->flags |= kFlagCloseNow;
                continue;
            }
            // An error or hang-up shows as readable, as select() would report it; recv() tells which.
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                connection->lastIo = now;
                if (connection->flags & kFlagPaused) {
                    connection->flags |= kFlagCloseNow;  // reset or gone while its replies wait unread
                } else {
                    receiveFromSocket(connection);
                }
            }
            if (revents & (POLLOUT | POLLERR)) {
                if (connection->flags & kFlagConnecting) {
                    receiveFromSocket(connection);
                } else if (!(connection->flags & kFlagHold)) {
                    connection->lastIo = now;
                    if (connection->unsent > 0 && !sendOutput(connection)) connection->flags |= kFlagCloseNow;
                    if (connection->unsent == 0 && (connection->flags & kFlagCloseAfterSend)) {
                        connection->flags |= kFlagCloseNow;
                    }
                    server->socketHandler(connection, kSocketSent, nullptr);
                }
            }
        }
    }

    int count = 0;
    for (SocketConnection *connection = server->connections, *next; connection != nullptr;
         connection = next) {
        next = connection->next;
        ++count;
        if (connection->flags & kFlagCloseNow) destroySocketConnection(connection);
    }
    return count;
}

void destroyWebServer(WebServer* server) {
    if (server == nullptr) return;
    webServerStep(server, 0);
    closeQuietly(server->listeningSocket);
    closeQuietly(server->wakeConnectEnd);
    closeQuietly(server->wakeAcceptEnd);
    while (server->connections != nullptr) destroySocketConnection(server->connections);
    reportOwedPressure(server, true);
    releaseTextsInFlight(server);
    for (char*& option : server->options) {
        std::free(option);
        option = nullptr;
    }
    std::free(server->pollSet);
    std::free(server);
}
