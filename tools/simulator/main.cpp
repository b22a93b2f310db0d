// skyloom-sim: writes simulated aircraft traffic as a receiver feed (developer tool).
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/simulator/FeedEncoder.h"
#include "tools/simulator/FileSink.h"
#include "tools/simulator/SimulatorOptions.h"
#include "tools/simulator/StreamRunner.h"
#include "tools/simulator/TcpConnectSink.h"
#include "tools/simulator/TcpListenSink.h"
#include "tools/simulator/TrafficModel.h"
#include "tools/simulator/TruthWriter.h"

namespace {

constexpr double kLongestPositionGap = 5.0;        // seconds; even and odd reports must pair within ten
constexpr double kNominalFramesPerAircraft = 6.7;  // per second, what one airborne aircraft sends
// About two of the 6.7 frames an airborne aircraft sends each second are position reports, a share
// near 0.30 of the stream.
constexpr double kPositionShare = 2.0 / kNominalFramesPerAircraft;

// File is also the fallback: any destination the switch does not return for ends up with a
// FileSink.
std::unique_ptr<sim::OutputSink> makeSink(boost::asio::io_context& io, const sim::SimulatorOptions& options) {
    switch (options.destination) {
        case sim::Destination::Connect:
            return std::make_unique<sim::TcpConnectSink>(io, options.host, options.port);
        case sim::Destination::Listen:
            return std::make_unique<sim::TcpListenSink>(io, options.host, options.port);
        case sim::Destination::File:
            break;
    }
    return std::make_unique<sim::FileSink>(options.path);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe or socket is reported as a write error instead

    sim::SimulatorOptions options;
    const sim::ParseResult parsed =
        sim::parseSimulatorOptions(std::vector<std::string>(argv + 1, argv + argc), options);
    if (parsed.action == sim::ParseResult::Action::Help) {
        std::cout << parsed.text;
        return 0;
    }
    if (parsed.action == sim::ParseResult::Action::Error) {
        std::cerr << "skyloom-sim: " << parsed.text << "\n(try --help)\n";
        // Exit status 2 marks a command-line error, 1 a failure while running, and 0 success.
        return 2;
    }

    // Positions take a fixed share of the stream, so more aircraft means longer gaps. For example,
    // 40 aircraft at 200 frames per second give 40 / (0.2985 × 200) ≈ 0.67 s, while 1000 aircraft
    // give about 16.7 s and trigger the warning.
    const double positionGap = options.traffic.aircraft / (kPositionShare * options.traffic.framesPerSecond);
    if (positionGap > kLongestPositionGap && !options.quiet) {
        std::cerr << "skyloom-sim: warning: each aircraft reports its position only every " << positionGap
                  << " s; raise --rate or lower --aircraft for positions that decode\n";
    }
    if (options.format == sim::FeedFormat::Sbs && options.flipRate > 0 && !options.quiet) {
        std::cerr << "skyloom-sim: warning: --flip-rate does not apply to SBS text lines\n";
    }

    sim::TrafficModel model(options.traffic);
    sim::FeedEncoderSettings encoderSettings;
    encoderSettings.format = options.format;
    encoderSettings.flipRate = options.flipRate;
    encoderSettings.garbageRate = options.garbageRate;
    // An epoch of zero or less makes the feed's timestamps start at the current wall-clock time.
    encoderSettings.epochSeconds =
        options.epochSeconds > 0 ? options.epochSeconds : static_cast<double>(std::time(nullptr));
    encoderSettings.seed = options.traffic.seed;
    sim::FeedEncoder encoder(encoderSettings);

    std::string error;
    sim::TruthWriter truth;
    // The truth file is opened before the sink starts, so a bad path ends the run before any
    // connection is made or feed written.
    if (!options.truthPath.empty() && !truth.open(options.truthPath, model, error)) {
        std::cerr << "skyloom-sim: " << error << "\n";
        return 1;
    }

    boost::asio::io_context io;
    std::unique_ptr<sim::OutputSink> sink = makeSink(io, options);
    if (!sink->start(error)) {
        std::cerr << "skyloom-sim: " << error << "\n";
        return 1;
    }
    if (options.destination == sim::Destination::Listen && !options.quiet) {
        // The cast relies on makeSink returning a TcpListenSink whenever the destination is
        // Listen.
        const auto* listener = static_cast<sim::TcpListenSink*>(sink.get());
        std::cerr << "skyloom-sim: listening on " << options.host << ":" << listener->localPort() << "\n";
    }

    sim::StreamRunner runner(io, model, encoder, *sink, options.truthPath.empty() ? nullptr : &truth,
                             options.unpaced, sim::frameLimit(options));
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // A cancelled wait arrives with an error code, so the cancel in the completion handler below
    // does not call stop.
    signals.async_wait([&runner](const boost::system::error_code& ec, int) {
        if (!ec) {
            runner.stop();
        }
    });
    // When the runner finishes, cancelling the pending signal wait and stopping the context lets
    // io.run return.
    runner.start([&] {
        signals.cancel();
        io.stop();
    });
    io.run();

    // The exit status is a failure if either the sink or the truth file reported a write failure.
    bool ok = !sink->failed();
    if (!options.truthPath.empty() && !truth.close()) {
        std::cerr << "skyloom-sim: writing " << options.truthPath << " failed\n";
        ok = false;
    }
    if (!options.quiet) {
        std::cerr << "skyloom-sim: " << runner.frames() << " frames, " << encoder.corrupted()
                  << " with a flipped bit, " << encoder.garbageInsertions() << " junk insertions, "
                  << static_cast<double>(runner.frames()) / options.traffic.framesPerSecond
                  << " s of simulated time\n";
    }
    return ok ? 0 : 1;
}
