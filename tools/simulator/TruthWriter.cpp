/*
 * Writes the truth file as one JSON document built across three calls. open writes the seed,
 * receiver, frame rate and the aircraft array, then leaves a "positions" array open.
 * recordPosition appends one object per call, and close writes the closing brackets. Write
 * failures collect in failed_ so that close reports them together. The destructor calls close, so
 * a writer dropped without an explicit close still ends its document, and a second close writes
 * nothing.
 */
#include "tools/simulator/TruthWriter.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

TruthWriter::~TruthWriter() {
    close();
}

bool TruthWriter::open(const std::string& path, const TrafficModel& model, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const TrafficSettings& s = model.settings();
    std::fprintf(file_,
                 "{\n  \"seed\": %llu,\n  \"receiver\": {\"lat\": %.7f, \"lon\": %.7f},\n"
                 "  \"framesPerSecond\": %.3f,\n  \"aircraft\": [",
                 static_cast<unsigned long long>(s.seed), s.receiver.lat, s.receiver.lon, s.framesPerSecond);
    // A newline goes before the first aircraft and a comma and newline before each later one, so
    // the array never has a trailing comma.
    const char* separator = "\n";
    for (const SimAircraft& aircraft : model.aircraft()) {
        const AircraftIdentity& id = aircraft.identity();
        std::fprintf(
            file_, "%s    {\"icao\": \"%06X\", \"callsign\": \"%s\", \"squawk\": \"%04o\", \"onGround\": %s}",
            separator, static_cast<unsigned>(id.icao), id.callsign.c_str(), static_cast<unsigned>(id.squawk),
            boolText(id.onGround));
        separator = ",\n";
    }
    std::fputs("\n  ],\n  \"positions\": [", file_);
    return true;
}

void TruthWriter::recordPosition(const EmittedFrame& emitted, const AircraftIdentity& identity,
                                 bool corrupted) {
    if (file_ == nullptr) {
        return;
    }
    const AircraftState& s = emitted.state;
    const int written = std::fprintf(
        file_,
        "%s\n    {\"icao\": \"%06X\", \"frame\": %llu, \"time\": %.6f, \"lat\": %.7f, \"lon\": %.7f, "
        "\"altitude\": %ld, \"groundSpeed\": %.2f, \"track\": %.2f, \"onGround\": %s, \"odd\": %s, "
        "\"corrupted\": %s}",
        firstPosition_ ? "" : ",", static_cast<unsigned>(identity.icao),
        static_cast<unsigned long long>(emitted.index), emitted.time, s.position.lat, s.position.lon,
        std::lround(s.altitudeFeet), s.groundSpeedKnots, s.trackDegrees, boolText(identity.onGround),
        boolText(emitted.oddCpr), boolText(corrupted));
    failed_ = failed_ || written < 0;
    firstPosition_ = false;
}

bool TruthWriter::close() {
    if (file_ == nullptr) {
        return !failed_;
    }
    std::fputs("\n  ]\n}\n", file_);
    // ferror is read before fclose because the stream cannot be used afterwards; fclose also
    // flushes buffered output and can still fail there.
    failed_ = std::ferror(file_) != 0 || failed_;
    failed_ = std::fclose(file_) != 0 || failed_;
    file_ = nullptr;
    return !failed_;
}

}  // namespace sim
