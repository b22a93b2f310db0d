#pragma once

// Header-only, so that unit tests and end-to-end tests share it.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// What the kernel still holds for the IPv4 sockets of `table` ("tcp" or "udp") whose local or
// remote port is `port`: bytes sent and not yet taken in by the peer, and bytes received and not
// yet read, added up. -1 when no such socket is listed.
inline long queuedBytes(const std::string& table, int port) {
    std::ifstream list("/proc/net/" + table);
    std::string line;
    std::getline(list, line);  // the heading
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    const auto onPort = [&](const std::string& address) {
        return address.size() > 5 && address.compare(address.size() - 5, 5, suffix) == 0;
    };
    long total = -1;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = queues.find(':');
        if (!(onPort(local) || onPort(remote)) || colon == std::string::npos) continue;
        total = std::max(total, 0L) + std::stol(queues.substr(0, colon), nullptr, 16) +
                std::stol(queues.substr(colon + 1), nullptr, 16);
    }
    return total;
}

}  // namespace testsupport
