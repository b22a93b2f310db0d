#include "support/RelayProbe.h"

#include <poll.h>
#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The message filter trusts an address from its third clean frame on.
constexpr uint32_t kFramesBeforeTrust = 2;

}  // namespace

RelayProbe::~RelayProbe() {
    stopSending = true;
    stopReading = true;
    if (sender.joinable()) sender.join();
    if (reader.joinable()) reader.join();
}

bool RelayProbe::start(SkyloomProcess& relay, int inPort, int beastOutPort, std::chrono::milliseconds pace) {
    if (!output.connect(beastOutPort) || !receiver.connect(inPort)) return false;
    if (!relay.waitForOutput("outServer(beast:" + std::to_string(beastOutPort) + ") 127.0.0.1:"))
        return false;
    sender = std::thread([this, pace] { sendFrames(pace); });
    reader = std::thread([this] { readFrames(); });
    return true;
}

void RelayProbe::sendFrames(std::chrono::milliseconds pace) {
    while (!stopSending) {
        if (!receiver.sendAll(beastFrame(numberedFrame(sent.load())))) return;
        ++sent;
        std::this_thread::sleep_for(pace);
    }
}

void RelayProbe::readFrames() {
    char chunk[65536];
    while (!stopReading) {
        pollfd ready{output.descriptor(), POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) continue;
        const ssize_t n = ::read(output.descriptor(), chunk, sizeof chunk);
        if (n <= 0) return;
        std::lock_guard<std::mutex> guard(lock);
        received.append(chunk, static_cast<std::size_t>(n));
    }
}

uint32_t RelayProbe::framesExpected() const {
    const uint32_t total = sent.load();
    return total > kFramesBeforeTrust ? total - kFramesBeforeTrust : 0;
}

uint32_t RelayProbe::framesReceived() const {
    std::lock_guard<std::mutex> guard(lock);
    uint32_t count = 0;
    std::size_t at = 0;
    for (uint32_t n = kFramesBeforeTrust; n < sent.load(); ++n, ++count) {
        const std::string frame = beastFrame(numberedFrame(n));
        if (received.compare(at, frame.size(), frame) != 0) break;
        at += frame.size();
    }
    return count;
}

bool RelayProbe::finish(std::chrono::milliseconds timeout) {
    stopSending = true;
    if (sender.joinable()) sender.join();
    const auto deadline = Clock::now() + timeout;
    while (framesReceived() < framesExpected() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stopReading = true;
    if (reader.joinable()) reader.join();
    std::string expected;
    for (uint32_t n = kFramesBeforeTrust; n < sent.load(); ++n) expected += beastFrame(numberedFrame(n));
    std::lock_guard<std::mutex> guard(lock);
    return !expected.empty() && received == expected;
}

}  // namespace testsupport
