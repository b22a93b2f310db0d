/*
 * Moves frames from the traffic model through the encoder to the output sink in one of two loops,
 * chosen when the run starts. tick() releases every frame that wall-clock time has made due, on a
 * 10 ms grid. pump() writes batches of up to 1024 frames whenever the sink reports it is ready.
 * Both loops run on the io_context, share produced_ and limit_, and end through finish(). finish()
 * sets finishing_ so that pending callbacks return, cancels the timer and lets the sink finish
 * before onFinished runs once. start() must come before anything is produced, and stop() may be
 * called at any point after it.
 */
#include "tools/simulator/StreamRunner.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cmath>
#include <memory>

namespace sim {

namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(10);  // paced output leaves in 100 bursts a second
constexpr auto kBusyRetry = std::chrono::milliseconds(2);      // unpaced output waiting for a busy sink
constexpr std::uint64_t kBatchFrames = 1024;                   // unpaced frames per write

}  // namespace

StreamRunner::StreamRunner(boost::asio::io_context& io, TrafficModel& model, FeedEncoder& encoder,
                           OutputSink& sink, TruthWriter* truth, bool unpaced, std::uint64_t frameLimit)
    : io_(io),
      model_(model),
      encoder_(encoder),
      sink_(sink),
      truth_(truth),
      unpaced_(unpaced),
      limit_(frameLimit),
      timer_(io) {}

// startTime_ set here is the origin for both the due-frame count and every tick deadline. Posting
// the first step means no frame is produced inside start() itself.
void StreamRunner::start(std::function<void()> onFinished) {
    onFinished_ = std::move(onFinished);
    startTime_ = std::chrono::steady_clock::now();
    boost::asio::post(io_, [this] { unpaced_ ? pump() : tick(); });
}

// Once finish() has run, stop() does nothing, so the sink is never asked to finish twice.
void StreamRunner::stop() {
    if (!finishing_) {
        finish();
    }
}

void StreamRunner::tick() {
    if (finishing_) {
        return;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
    // Frame i is due at i / rate, so frame 0 goes out at once.
    std::uint64_t due =
        static_cast<std::uint64_t>(std::floor(elapsed * model_.settings().framesPerSecond)) + 1;
    if (limit_ != 0) {
        due = std::min(due, limit_);
    }
    produce(due);
    // Paced output never asks readyForMore(); how to cope with a slow reader is left to the sink's
    // write().
    if (sink_.failed() || (limit_ != 0 && produced_ >= limit_)) {
        finish();
        return;
    }
    ++ticks_;
    // Deadlines are counted from startTime_ rather than from now, so tick n is due at start + n *
    // 10 ms and lateness does not build up. A late tick simply produces more frames, because due
    // comes from elapsed time.
    timer_.expires_at(startTime_ + ticks_ * kTickInterval);
    // A cancelled wait, from finish(), ends the loop.
    timer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) {
            tick();
        }
    });
}

void StreamRunner::pump() {
    if (finishing_) {
        return;
    }
    if (sink_.failed()) {
        finish();
        return;
    }
    // While the sink is busy it is polled every 2 ms and nothing is produced, so unpaced output
    // never runs ahead of the sink.
    if (!sink_.readyForMore()) {
        timer_.expires_after(kBusyRetry);
        timer_.async_wait([this](const boost::system::error_code& error) {
            if (!error) {
                pump();
            }
        });
        return;
    }
    std::uint64_t upTo = produced_ + kBatchFrames;
    if (limit_ != 0) {
        upTo = std::min(upTo, limit_);
    }
    produce(upTo);
    if (limit_ != 0 && produced_ >= limit_) {
        finish();
        return;
    }
    // Through the queue, so signals and sockets get their turn between batches.
    boost::asio::post(io_, [this] { pump(); });
}

// Does nothing when upTo is not past produced_. Otherwise every new frame is encoded into one
// shared buffer that goes to the sink as a single write. Only position frames reach the truth
// writer, together with the encoder's flag saying whether that frame was corrupted.
void StreamRunner::produce(std::uint64_t upTo) {
    if (upTo <= produced_) {
        return;
    }
    auto bytes = std::make_shared<std::string>();
    // 48 bytes a frame is only a size hint for the reserve; the string still grows as needed.
    bytes->reserve(static_cast<std::size_t>(upTo - produced_) * 48);
    for (; produced_ < upTo; ++produced_) {
        const EmittedFrame emitted = model_.next();
        const AircraftIdentity& identity = model_.aircraft()[emitted.aircraft].identity();
        const bool corrupted = encoder_.append(*bytes, emitted, identity);
        if (truth_ != nullptr &&
            (emitted.kind == FrameKind::AirbornePosition || emitted.kind == FrameKind::SurfacePosition)) {
            truth_->recordPosition(emitted, identity, corrupted);
        }
    }
    sink_.write(std::move(bytes));
}

void StreamRunner::finish() {
    finishing_ = true;
    timer_.cancel();
    sink_.finish([this] {
        if (onFinished_) {
            // onFinished_ is moved out and cleared before the call, so a second completion from
            // the sink cannot run it again.
            auto done = std::move(onFinished_);
            onFinished_ = nullptr;
            done();
        }
    });
}

}  // namespace sim
