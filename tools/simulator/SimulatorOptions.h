#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simulator/FeedEncoder.h"
#include "tools/simulator/TrafficModel.h"

namespace sim {

enum class Destination { File, Connect, Listen };

struct SimulatorOptions {
    TrafficSettings traffic;
    FeedFormat format = FeedFormat::Beast;
    bool unpaced = false;
    std::uint64_t count = 0;  // frames; 0: no limit
    double duration = 0;      // seconds of simulated time; 0: no limit
    double flipRate = 0;
    double garbageRate = 0;
    double epochSeconds = 0;  // 0: now
    Destination destination = Destination::File;
    std::string path = "-";
    std::string host;
    unsigned short port = 0;
    std::string truthPath;
    bool quiet = false;
};

// Outcome of reading the command line: run, stop with the help printed (status 0), or stop
// with an error message (status 2).
struct ParseResult {
    enum class Action { Run, Help, Error } action = Action::Run;
    std::string text;  // the help text or the error message
};

ParseResult parseSimulatorOptions(const std::vector<std::string>& arguments, SimulatorOptions& options);

// Frames the run may emit, from --count and --duration; 0 when neither bounds it.
std::uint64_t frameLimit(const SimulatorOptions& options);

}  // namespace sim
