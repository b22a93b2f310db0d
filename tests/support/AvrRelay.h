#pragma once

#include <memory>

#include "support/FeedPeers.h"
#include "support/SkyloomProcess.h"

namespace testsupport {

// skyloom relaying one receiver's TCP feed to an AVR output port. Its input listens for the
// receiver or connects to it; either way `receiver` is the receiver's end of the feed.
struct AvrRelay {
    enum class Input { Listening, Connecting };

    explicit AvrRelay(Input input);
    // True once skyloom runs and the receiver is joined to its input; process->output() tells
    // why not.
    bool joined() const { return receiver.descriptor() >= 0; }

    const int avrPort = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
    TcpPeer receiver;
};

}  // namespace testsupport
