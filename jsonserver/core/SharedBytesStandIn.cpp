// Sends a shared text by copying it into the send buffer, until the send path queues the
// reference itself.

#include <climits>

#include "jsonserver/core/WebServer.h"

int writeSharedBytes(WebConnection* connection, SharedBytes bytes) {
    if (!bytes || bytes->size() > static_cast<std::size_t>(INT_MAX)) return 0;
    return writeBytes(connection, bytes->data(), static_cast<int>(bytes->size()));
}
