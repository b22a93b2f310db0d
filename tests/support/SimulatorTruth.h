#pragma once

// The simulator run to a file of frames, with the ground truth it writes beside them.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct TruthAircraft {
    std::string callsign;
    std::string squawk;
    bool onGround = false;
};

struct TruthPosition {
    double lat;
    double lon;
    int altitude;
    double groundSpeed;
    double track;
    std::size_t frame;  // index in the stream
    double time;        // seconds of simulated time
};

struct SimulatorTruth {
    std::map<std::string, TruthAircraft> aircraft;
    std::map<std::string, std::vector<TruthPosition>>
        positions;  // in the order sent, corrupted ones left out
};

// Runs the simulator with options, writing its frames to framesPath; expects it to succeed.
SimulatorTruth simulate(const std::vector<std::string>& options, const std::string& framesPath);

}  // namespace testsupport
