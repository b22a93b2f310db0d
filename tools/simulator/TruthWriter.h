#pragma once

#include <cstdio>
#include <string>

#include "tools/simulator/TrafficModel.h"

namespace sim {

// Writes what the simulator really sent as JSON: the aircraft first, then every position
// report as it goes out. Positions are streamed to the file, so an endless run costs disk,
// not memory.
class TruthWriter {
  public:
    TruthWriter() = default;
    ~TruthWriter();
    TruthWriter(const TruthWriter&) = delete;
    TruthWriter& operator=(const TruthWriter&) = delete;

    // Opens the file and writes the header and aircraft; false with a message on failure.
    bool open(const std::string& path, const TrafficModel& model, std::string& error);
    void recordPosition(const EmittedFrame& emitted, const AircraftIdentity& identity, bool corrupted);
    // Ends the JSON document and closes the file; false when any write failed.
    bool close();

  private:
    std::FILE* file_ = nullptr;
    bool firstPosition_ = true;
    bool failed_ = false;
};

}  // namespace sim
