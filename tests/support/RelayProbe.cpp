/*
 * Checks that a relay passes a numbered stream of frames through whole and in order. connect()
 * opens the feed in and the Beast output, starts the reading thread and gets the address trusted
 * with frames 0 to 2. start() then sends frames from 3 on at a fixed pace from a sender thread,
 * while the reader gathers the output into `ours` under `lock` and wakes waiters through
 * `arrived`. framesReceived() counts the in-order prefix as it grows, and finish() stops sending
 * and compares the whole output with what was sent.
 */
#include "support/RelayProbe.h"

#include <poll.h>
#include <unistd.h>

#include <memory>

#include "feeds/demux/ModesDemultiplexor.h"

namespace testsupport {

namespace {

// The message filter trusts an address from its third clean frame on.
constexpr uint32_t kTrustedFrame = 2;
constexpr uint32_t kFirstStreamed = kTrustedFrame + 1;
constexpr auto kTrustedWithin = std::chrono::seconds(10);

// The frame bytes of the probe's address: every numbered frame starts so.
const std::string& ourPrefix() {
    // The first five bytes are the fixed part of every numberedFrame, before the number. Being
    // static, the prefix is built only once.
    static const std::string prefix = fromHex(numberedFrame(0)).substr(0, 5);
    return prefix;
}

}  // namespace

RelayProbe::~RelayProbe() {
    // Both flags are set before either join, and the reader sees its flag within one 20 ms poll.
    stopSending = true;
    stopReading = true;
    if (sender.joinable()) sender.join();
    if (reader.joinable()) reader.join();
}

std::string RelayProbe::expected(uint32_t n) const {
    // With the probe's traffic alone, the output is compared byte for byte with the Beast frame
    // that was sent. With mixed traffic, the demultiplexer yields the frame's bytes without the
    // framing.
    return traffic == Traffic::ProbeOnly ? beastFrame(numberedFrame(n)) : fromHex(numberedFrame(n));
}

bool RelayProbe::connect(SkyloomProcess& relay, int inPort, int beastOutPort) {
    // The output is connected before the feed, so no relayed frame is sent before a listener is
    // there.
    if (!output.connect(beastOutPort) || !receiver.connect(inPort)) return false;
    if (!relay.waitForOutput("outServer(beast:" + std::to_string(beastOutPort) + ") 127.0.0.1:"))
        return false;
    // The reader runs before the first frames are sent, so none of their output is missed.
    reader = std::thread([this] { readFrames(); });
    std::string first;
    // Frames 0, 1 and 2 go out in one write.
    for (uint32_t n = 0; n <= kTrustedFrame; ++n) first += beastFrame(numberedFrame(n));
    const std::string trusted = expected(kTrustedFrame);
    if (!receiver.sendAll(first) || !waitForOurs(trusted.size(), kTrustedWithin)) return false;
    std::lock_guard<std::mutex> guard(lock);
    // The frames before the trusted one stay in the filter: only that one may have come out.
    if (ours != trusted) return false;
    // Cleared so that `ours` holds only streamed frames, which framesReceived and finish expect
    // from its first byte.
    ours.clear();
    return true;
}

void RelayProbe::start(std::chrono::milliseconds pace) {
    sender = std::thread([this, pace] { sendFrames(pace); });
}

bool RelayProbe::start(SkyloomProcess& relay, int inPort, int beastOutPort, std::chrono::milliseconds pace) {
    if (!connect(relay, inPort, beastOutPort)) return false;
    start(pace);
    return true;
}

void RelayProbe::sendFrames(std::chrono::milliseconds pace) {
    while (!stopSending) {
        // Numbers follow on from kFirstStreamed. `sent` grows only after a whole frame has gone,
        // so a failed frame is not counted.
        if (!receiver.sendAll(beastFrame(numberedFrame(kFirstStreamed + sent.load())))) {
            sendFailed = true;
            return;
        }
        ++sent;
        std::this_thread::sleep_for(pace);
    }
}

void RelayProbe::readFrames() {
    std::string found;
    // With other traffic about, the relay's own demultiplexer cuts the output into frames, as a
    // client of it would, and the probe keeps those of its address.
    std::unique_ptr<ModesDemultiplexor> demux;
    if (traffic == Traffic::Mixed) {
        demux = std::make_unique<ModesDemultiplexor>(
            [&found](const std::shared_ptr<ModesMessage>& message) {
                const std::string frame(message->data.begin(), message->data.end());
                if (frame.compare(0, ourPrefix().size(), ourPrefix()) == 0) found += frame;
            },
            DemuxSource{"relay probe", false, ""});
    }
    uint8_t chunk[65536];
    while (!stopReading) {
        pollfd ready{output.descriptor(), POLLIN, 0};
        // The 20 ms poll lets stopReading be seen when no data comes. A read of 0 or an error ends
        // the thread.
        if (poll(&ready, 1, 20) <= 0) continue;
        const ssize_t n = ::read(output.descriptor(), chunk, sizeof chunk);
        if (n <= 0) return;
        if (demux) {
            demux->feed(chunk, static_cast<std::size_t>(n));
        } else {
            found.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
        }
        // With the demultiplexer, a chunk may hold no whole frame of ours yet, and then nothing is
        // published.
        if (found.empty()) continue;
        {
            std::lock_guard<std::mutex> guard(lock);
            ours += found;
        }
        found.clear();
        arrived.notify_all();
    }
}

bool RelayProbe::waitForOurs(std::size_t bytes, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, timeout, [&] { return ours.size() >= bytes; });
}

uint32_t RelayProbe::framesReceived() const {
    std::lock_guard<std::mutex> guard(lock);
    uint32_t count = 0;
    std::size_t at = 0;
    // Counts the frames that match in order from the start and stops at the first mismatch: frames
    // 3 and 4 followed by 6 give 2.
    for (uint32_t n = kFirstStreamed; n < kFirstStreamed + sent.load(); ++n, ++count) {
        const std::string frame = expected(n);
        if (ours.compare(at, frame.size(), frame) != 0) break;
        at += frame.size();
    }
    return count;
}

bool RelayProbe::finish(std::chrono::milliseconds timeout) {
    // The sender is stopped first so that framesSent() is fixed before the expected stream is
    // built.
    stopSending = true;
    if (sender.joinable()) sender.join();
    std::string whole;
    for (uint32_t n = kFirstStreamed; n < kFirstStreamed + framesSent(); ++n) whole += expected(n);
    // The wait's own result is not used; the comparison below decides.
    waitForOurs(whole.size(), timeout);
    stopReading = true;
    if (reader.joinable()) reader.join();
    std::lock_guard<std::mutex> guard(lock);
    // A frame that could not be sent is one lost too.
    return !sendFailed && !whole.empty() && ours == whole;
}

}  // namespace testsupport
