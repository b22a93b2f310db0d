/*
 * Feeds numbered frames of one address into a Beast input of a running skyloom and checks that
 * they come out of the Beast output, in order, among other traffic. start connects both ends,
 * primes the filter, then launches the sender and reader threads. The sender writes frames to the
 * input at the given pace. The reader demultiplexes the output, keeps frames starting with the
 * probe's address bytes, appends them to ours under the lock and wakes waiters. finish stops the
 * sender first, waits for the reader to catch up, then stops the reader and compares.
 */
#include "support/TrafficRelayProbe.h"

#include <poll.h>
#include <unistd.h>

#include <memory>

#include "feeds/demux/ModesDemultiplexor.h"

namespace testsupport {

namespace {

// The message filter trusts an address from its third clean frame on.
constexpr uint32_t kTrustedFrame = 2;
// Frames 0 to 2 are sent by start, so streaming begins at 3: the k-th streamed frame, counting
// from 0, is numberedFrame(3 + k).
constexpr uint32_t kFirstStreamed = kTrustedFrame + 1;

// The frame bytes of the probe's address: every numbered frame starts so.
const std::string& ourPrefix() {
    // Built once, on first use. Its first five bytes serve as the prefix every numbered frame
    // shares.
    static const std::string prefix = fromHex(numberedFrame(0)).substr(0, 5);
    return prefix;
}

}  // namespace

TrafficRelayProbe::~TrafficRelayProbe() {
    // Both flags are set before either join so both loops end. The reader sees its flag within one
    // 20 ms poll.
    stopSending = true;
    stopReading = true;
    if (sender.joinable()) sender.join();
    if (reader.joinable()) reader.join();
}

bool TrafficRelayProbe::start(SkyloomProcess& relay, int inPort, int beastOutPort,
                              std::chrono::milliseconds pace) {
    if (!output.connect(beastOutPort) || !receiver.connect(inPort)) return false;
    // Waiting until skyloom logs the output client's connection ensures that client is attached
    // before any frame is sent.
    if (!relay.waitForOutput("outServer(beast:" + std::to_string(beastOutPort) + ") 127.0.0.1:"))
        return false;
    // The reader must run before the wait below, since only it fills ours.
    reader = std::thread([this] { readFrames(); });
    std::string first;
    for (uint32_t n = 0; n <= kTrustedFrame; ++n) first += beastFrame(numberedFrame(n));
    if (!receiver.sendAll(first) || !waitForOurs(1, std::chrono::seconds(10))) return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Exactly one frame must have come out so far, and it must be frame 2, the first the
        // filter lets through. Clearing ours then lines its indexes up with the streamed numbers
        // that start at kFirstStreamed.
        if (ours.size() != 1 || ours.front() != fromHex(numberedFrame(kTrustedFrame))) return false;
        ours.clear();
    }
    sender = std::thread([this, pace] { sendFrames(pace); });
    return true;
}

void TrafficRelayProbe::sendFrames(std::chrono::milliseconds pace) {
    while (!stopSending) {
        // sent is read before it is incremented, so the numbers run 3, 4, 5 with no gaps. Only
        // this thread writes sent.
        if (!receiver.sendAll(beastFrame(numberedFrame(kFirstStreamed + sent.load())))) {
            sendFailed = true;
            return;
        }
        // A frame counts only after all of its bytes went to the socket.
        ++sent;
        std::this_thread::sleep_for(pace);
    }
}

void TrafficRelayProbe::readFrames() {
    // The relay's own demultiplexer cuts the output into frames, as a client of it would.
    std::vector<std::string> found;
    ModesDemultiplexor demux(
        [&found](const std::shared_ptr<ModesMessage>& message) {
            const std::string frame(message->data.begin(), message->data.end());
            // Frames that don't start with the probe's prefix belong to other traffic and are
            // dropped.
            if (frame.compare(0, ourPrefix().size(), ourPrefix()) == 0) found.push_back(frame);
        },
        DemuxSource{"relay probe", false, ""});
    uint8_t chunk[65536];
    while (!stopReading) {
        pollfd ready{output.descriptor(), POLLIN, 0};
        // The 20 ms poll bounds how long a stop request waits, since the loop checks stopReading
        // only between polls.
        if (poll(&ready, 1, 20) <= 0) continue;
        const ssize_t n = ::read(output.descriptor(), chunk, sizeof chunk);
        // End of stream or a read error ends the reader.
        if (n <= 0) return;
        demux.feed(chunk, static_cast<std::size_t>(n));
        // found is touched only by this thread, inside the callback. Each chunk's frames move into
        // ours in one locked step, so waiters never see half a chunk.
        if (found.empty()) continue;
        {
            std::lock_guard<std::mutex> guard(lock);
            ours.insert(ours.end(), found.begin(), found.end());
        }
        found.clear();
        arrived.notify_all();
    }
}

bool TrafficRelayProbe::waitForOurs(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, timeout, [&] { return ours.size() >= count; });
}

uint32_t TrafficRelayProbe::framesReceived() const {
    std::lock_guard<std::mutex> guard(lock);
    uint32_t count = 0;
    for (const std::string& frame : ours) {
        // Counts only the in-order run, stopping at the first frame that differs from its expected
        // number.
        if (frame != fromHex(numberedFrame(kFirstStreamed + count))) break;
        ++count;
    }
    return count;
}

bool TrafficRelayProbe::finish(std::chrono::milliseconds timeout) {
    stopSending = true;
    if (sender.joinable()) sender.join();
    // The wait's result can be ignored, because the comparison below decides the outcome either
    // way.
    waitForOurs(framesSent(), timeout);
    stopReading = true;
    if (reader.joinable()) reader.join();
    std::lock_guard<std::mutex> guard(lock);
    // An empty result fails even when nothing was sent. A count mismatch fails before any bytes
    // are compared.
    if (sendFailed || ours.empty() || ours.size() != framesSent()) return false;
    // Each kept frame n must equal streamed frame kFirstStreamed + n exactly, which checks order,
    // gaps and content in one pass.
    for (uint32_t n = 0; n < ours.size(); ++n)
        if (ours[n] != fromHex(numberedFrame(kFirstStreamed + n))) return false;
    return true;
}

}  // namespace testsupport
