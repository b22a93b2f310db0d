#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

#include "tools/simulator/FeedEncoder.h"
#include "tools/simulator/OutputSink.h"
#include "tools/simulator/TrafficModel.h"
#include "tools/simulator/TruthWriter.h"

namespace sim {

// Drives the run: takes frames from the model, encodes them and hands them to the sink,
// either in step with the wall clock (frame i at i / rate seconds) or as fast as the sink
// takes them, until the frame limit or stop().
class StreamRunner {
  public:
    StreamRunner(boost::asio::io_context& io, TrafficModel& model, FeedEncoder& encoder, OutputSink& sink,
                 TruthWriter* truth, bool unpaced, std::uint64_t frameLimit);

    void start(std::function<void()> onFinished);
    void stop();

    std::uint64_t frames() const { return produced_; }

  private:
    void tick();
    void pump();
    void produce(std::uint64_t upTo);
    void finish();

    boost::asio::io_context& io_;
    TrafficModel& model_;
    FeedEncoder& encoder_;
    OutputSink& sink_;
    TruthWriter* truth_;
    bool unpaced_;
    std::uint64_t limit_;  // 0: endless
    std::uint64_t produced_ = 0;
    std::uint64_t ticks_ = 0;
    bool finishing_ = false;
    std::chrono::steady_clock::time_point startTime_;
    boost::asio::steady_timer timer_;
    std::function<void()> onFinished_;
};

}  // namespace sim
