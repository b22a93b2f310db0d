#pragma once

#include <cstdint>
#include <string>

#include "tools/simulator/SimRandom.h"
#include "tools/simulator/TrafficModel.h"

namespace sim {

enum class FeedFormat { Beast, Avr, AvrMlat, Sbs };

bool parseFeedFormat(const std::string& name, FeedFormat& format);
bool isTextFormat(FeedFormat format);

// Beast binary: 0x1a, type, 48-bit timestamp, signal, frame; every 0x1a after the first doubled.
void appendBeast(std::string& out, const ModeSFrame& frame, std::uint64_t timestamp, std::uint8_t signal);
// "*" + hex + ";\r\n"
void appendAvr(std::string& out, const ModeSFrame& frame);
// "@" + 12 hex digits of the timestamp + hex + ";\r\n"
void appendAvrMlat(std::string& out, const ModeSFrame& frame, std::uint64_t timestamp);
// One SBS "MSG" line with the values the frame carries, ended by "\r\n"; dateTime is
// "YYYY/MM/DD,HH:MM:SS.mmm".
void appendSbs(std::string& out, const EmittedFrame& emitted, const AircraftIdentity& identity,
               const std::string& dateTime);

std::string sbsDateTime(double unixSeconds);  // UTC

struct FeedEncoderSettings {
    FeedFormat format = FeedFormat::Beast;
    double flipRate = 0;      // fraction of frames sent with one bit flipped
    double garbageRate = 0;   // fraction of frames preceded by junk
    double epochSeconds = 0;  // wall-clock time of simulated time 0, for SBS dates
    std::uint64_t seed = 1;
};

// Turns emitted frames into the bytes of one feed format, spoiling some on request.
class FeedEncoder {
  public:
    explicit FeedEncoder(const FeedEncoderSettings& settings);

    // Appends the frame (and any junk before it); returns whether the frame was corrupted.
    bool append(std::string& out, const EmittedFrame& emitted, const AircraftIdentity& identity);

    std::uint64_t corrupted() const { return corrupted_; }
    std::uint64_t garbageInsertions() const { return garbage_; }

  private:
    void appendGarbage(std::string& out);

    FeedEncoderSettings settings_;
    SimRandom random_;
    std::uint64_t timestampBase_;
    std::uint64_t corrupted_ = 0;
    std::uint64_t garbage_ = 0;
};

}  // namespace sim
