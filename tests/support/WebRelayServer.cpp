#include "support/WebRelayServer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <vector>

#include "support/LimitedProcess.h"

namespace testsupport {

namespace {

// Reads of the console at one go: far more than a flood's lines between two reads.
constexpr int kMaxConsoleReads = 1000;
// One wait for the console's lines: a wait of under 2 ms may end before it reads anything.
constexpr auto kConsoleWait = std::chrono::milliseconds(5);

}  // namespace

WebRelayServer::WebRelayServer(int descriptorLimit) {
    const std::vector<std::string> args = {
        "--web",      std::to_string(web), "--globes",    std::to_string(globes) + ":table:HOST",
        "--inServer", std::to_string(in),  "--outServer", "beast:" + std::to_string(out)};
    process = descriptorLimit != 0 ? startWithDescriptorLimit(args, descriptorLimit)
                                   : std::make_unique<SkyloomProcess>(args);
    EXPECT_TRUE(process->waitForOutput("inServer(" + std::to_string(in) + ") started")) << process->output();
}

WebRelayServer::~WebRelayServer() {
    process->signal(SIGTERM);
    EXPECT_EQ(process->waitExit(std::chrono::seconds(20)), 0) << tail();
}

void WebRelayServer::drainConsole() {
    for (int reads = 0; reads < kMaxConsoleReads; ++reads) {
        const std::size_t before = process->output().size();
        process->waitForOutput(std::string(1, '\0'), kConsoleWait);
        if (process->output().size() == before) return;
    }
}

}  // namespace testsupport
