#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/SkyloomProcess.h"

namespace testsupport {

// skyloom with a web port, a Vadez-E table port and a Beast relay, started with its descriptor
// limit (soft and hard) set to `descriptorLimit`, or with this process's own (0), and stopped with
// SIGTERM: the target of the hostile clients, while the other ports are used as usual.
struct WebRelayServer {
    explicit WebRelayServer(int descriptorLimit = 0);
    ~WebRelayServer();
    WebRelayServer(const WebRelayServer&) = delete;
    WebRelayServer& operator=(const WebRelayServer&) = delete;

    pid_t pid() const { return process->pid(); }
    // The console is a pipe: read what it holds now and then, or skyloom blocks on its next line (a
    // feed port logs every connection and every one that gives way).
    void drainConsole();
    std::string tail() const { return process->tail(); }

    int web = freeTcpPort();
    int globes = freeTcpPort();
    int in = freeTcpPort();
    int out = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
};

}  // namespace testsupport
