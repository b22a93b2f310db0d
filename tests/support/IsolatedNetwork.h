#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Moves this process (the calling thread, and every thread and child started from it later) into
// a network namespace of its own with only loopback up, and a mount namespace whose /etc/hosts
// maps every name in hostNames to 127.0.0.1. Ports 80 and 443 are then free for stand-ins, and
// nothing leaves the machine. Returns "" on success, else why it cannot be done (no privilege).
std::string isolateNetwork(const std::vector<std::string>& hostNames);

}  // namespace testsupport
