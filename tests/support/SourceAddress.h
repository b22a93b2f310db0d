#pragma once

#include <string>

#include "support/FeedPeers.h"

namespace testsupport {

// Loopback sockets from a chosen source address: all of 127.0.0.0/8 is this machine, so one test
// can be many peers (127.0.0.2, 127.3.4.5) of a server that tells its peers apart by address.

// A TCP connection from `source` (its port picked by the kernel) to 127.0.0.1:port; an unconnected
// peer when it could not be made.
TcpPeer connectFrom(const std::string& source, int port);

// Sends one datagram from source:sourcePort to 127.0.0.1:port; false when it could not.
bool sendDatagramFrom(const std::string& source, int sourcePort, int port, const std::string& bytes);

}  // namespace testsupport
