#pragma once

namespace testsupport {

// What the kernel holds for TCP, read from /proc; -1 when it cannot be read.
// Memory of every TCP socket of the machine (the "mem" of /proc/net/sockstat), in KiB.
long kernelTcpMemoryKb();

// Bytes waiting in the kernel on the connections of one local port: sent by the server and not yet
// taken by its clients, and arrived at the clients and not yet read by them (both ends on this
// machine, as over loopback).
struct PortQueues {
    long long serverUnsent = 0;
    long long clientUnread = 0;
    int serverConnections = 0;  // open on the server's side
};
PortQueues portQueues(int port);

}  // namespace testsupport
