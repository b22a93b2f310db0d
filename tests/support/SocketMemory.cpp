/*
 * Reads kernel TCP accounting from Linux's /proc text tables. The total socket memory comes from
 * sockstat, and per-port queue sizes come from the IPv4 tcp table. Both functions parse
 * whitespace-separated fields line by line and skip lines that don't match.
 */
#include "support/SocketMemory.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

long kernelTcpMemoryKb() {
    std::ifstream in("/proc/net/sockstat");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("TCP:", 0) != 0) continue;
        std::istringstream fields(line);
        std::string word;
        while (fields >> word) {
            long pages = 0;
            // sockstat gives "mem" in pages, e.g. 300 pages of 4096 bytes gives 300 * 4 = 1200
            // KiB.
            if (word == "mem" && fields >> pages) return pages * (sysconf(_SC_PAGESIZE) / 1024);
        }
    }
    // Reached when the file can't be opened or has no TCP line with a mem field.
    return -1;
}

PortQueues portQueues(int port) {
    PortQueues queues;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        // "  sl  local_address rem_address   st tx_queue:rx_queue ...", addresses as hex "ADDR:PORT".
        std::istringstream fields(line);
        std::string slot, local, remote, state, queuesText;
        if (!(fields >> slot >> local >> remote >> state >> queuesText)) continue;
        const auto portOf = [](const std::string& address) {
            // The port is the hex after the colon, e.g. "0100007F:1F90" gives 8080.
            return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
        };
        const std::size_t colon = queuesText.find(':');
        const long long sendQueue = std::stoll(queuesText.substr(0, colon), nullptr, 16);
        const long long receiveQueue = std::stoll(queuesText.substr(colon + 1), nullptr, 16);
        if (state != "01") continue;  // established only; a listener's queue is its backlog
        // A loopback connection appears as two rows, one per end. The row whose local port matches
        // is the server's and supplies unsent bytes. The row whose remote port matches is the
        // client's and supplies unread bytes.
        if (portOf(local) == port) {
            queues.serverUnsent += sendQueue;
            ++queues.serverConnections;
        }
        if (portOf(remote) == port) queues.clientUnread += receiveQueue;
    }
    return queues;
}

}  // namespace testsupport
