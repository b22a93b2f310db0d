/*
 * Starts skyloom with its input either listening or connecting, and joins the test's receiver end
 * to that input, keeping it only once skyloom's console confirms the link.
 */
#include "support/AvrRelay.h"

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

namespace {

// skyloom may still be starting when the receiver is looked for.
constexpr auto kJoinedWithin = std::chrono::seconds(15);

}  // namespace

AvrRelay::AvrRelay(Input input) {
    const int port = freeTcpPort();
    // avrPort is set by its member initializer before this body runs.
    const std::string output = "avr:" + std::to_string(avrPort);
    if (input == Input::Listening) {
        process = std::make_unique<SkyloomProcess>(
            std::vector<std::string>{"--inServer", std::to_string(port), "--outServer", output});
        if (process->waitForOutput("inServer(" + std::to_string(port) + ") started")) receiver.connect(port);
        return;
    }
    // The listener exists before skyloom starts, so skyloom's connect attempt finds the port open.
    TcpListener listener(port);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    process = std::make_unique<SkyloomProcess>(
        std::vector<std::string>{"--inConnect", address, "--outServer", output});
    TcpPeer accepted = listener.accept(kJoinedWithin);
    if (accepted.descriptor() >= 0 && process->waitForOutput("inConnect(" + address + ") connected"))
        receiver = std::move(accepted);
}

}  // namespace testsupport
