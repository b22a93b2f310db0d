#pragma once

#include <chrono>
#include <cstddef>

// A TCP port on 127.0.0.1 that was free a moment ago, never one handed out before.
int freeTcpPort();

// A blocking TCP connection to 127.0.0.1:port, retried until `timeout`; -1 when none was made.
int connectLoopback(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Writes everything; false when the peer went away.
bool sendAll(int fd, const char* data, std::size_t size);
