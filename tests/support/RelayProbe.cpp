#include "support/RelayProbe.h"

#include <poll.h>
#include <unistd.h>

#include "support/WaitUntil.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The message filter trusts an address from its third clean frame on.
constexpr uint32_t kTrustedFrame = 2;
constexpr uint32_t kFirstStreamed = kTrustedFrame + 1;

std::string streamed(uint32_t count) {
    std::string frames;
    for (uint32_t n = kFirstStreamed; n < kFirstStreamed + count; ++n) frames += beastFrame(numberedFrame(n));
    return frames;
}

}  // namespace

RelayProbe::~RelayProbe() {
    stopSending = true;
    stopReading = true;
    if (sender.joinable()) sender.join();
    if (reader.joinable()) reader.join();
}

bool RelayProbe::connect(SkyloomProcess& relay, int inPort, int beastOutPort) {
    if (!output.connect(beastOutPort) || !receiver.connect(inPort)) return false;
    if (!relay.waitForOutput("outServer(beast:" + std::to_string(beastOutPort) + ") 127.0.0.1:"))
        return false;
    std::string first;
    for (uint32_t n = 0; n <= kTrustedFrame; ++n) first += beastFrame(numberedFrame(n));
    const std::string trusted = beastFrame(numberedFrame(kTrustedFrame));
    return receiver.sendAll(first) && output.read(trusted.size(), std::chrono::seconds(10)) == trusted;
}

void RelayProbe::start(std::chrono::milliseconds pace) {
    sender = std::thread([this, pace] { sendFrames(pace); });
    reader = std::thread([this] { readFrames(); });
}

bool RelayProbe::start(SkyloomProcess& relay, int inPort, int beastOutPort, std::chrono::milliseconds pace) {
    if (!connect(relay, inPort, beastOutPort)) return false;
    start(pace);
    return true;
}

void RelayProbe::sendFrames(std::chrono::milliseconds pace) {
    while (!stopSending) {
        if (!receiver.sendAll(beastFrame(numberedFrame(kFirstStreamed + sent.load())))) {
            sendFailed = true;
            return;
        }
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

uint32_t RelayProbe::framesReceived() const {
    std::lock_guard<std::mutex> guard(lock);
    uint32_t count = 0;
    std::size_t at = 0;
    for (uint32_t n = kFirstStreamed; n < kFirstStreamed + sent.load(); ++n, ++count) {
        const std::string frame = beastFrame(numberedFrame(n));
        if (received.compare(at, frame.size(), frame) != 0) break;
        at += frame.size();
    }
    return count;
}

bool RelayProbe::finish(std::chrono::milliseconds timeout) {
    stopSending = true;
    if (sender.joinable()) sender.join();
    waitUntil([&] { return framesReceived() >= framesSent(); }, timeout, std::chrono::milliseconds(20));
    stopReading = true;
    if (reader.joinable()) reader.join();
    const std::string expected = streamed(framesSent());
    std::lock_guard<std::mutex> guard(lock);
    // A frame that could not be sent is one lost too.
    return !sendFailed && !expected.empty() && received == expected;
}

}  // namespace testsupport
