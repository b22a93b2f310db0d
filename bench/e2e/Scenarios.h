#pragma once

#include <string>
#include <vector>

#include "BeastTraffic.h"
#include "SkyloomChild.h"

struct BenchSettings {
    std::string skyloom;                  // the binary under test
    std::string workDir;                  // logs go here
    double seconds = 10;                  // length of each paced run
    std::vector<RawFrame> traffic;        // a busy receiver's frames
    std::vector<RawFrame> fleet;          // few frames each of very many aircraft
    std::string valgrind;                 // for the instruction counts; empty: not measured
    std::size_t countedFrames = 1000000;  // frames of a run under callgrind: start-up weighs little
};

// One line of the result table; negative figures were not measured.
struct Row {
    std::string scenario;
    double framesPerSecond = -1;
    double cpuMicrosPerFrame = -1;
    double userMicrosPerFrame = -1;  // the two parts of cpuMicrosPerFrame
    double systemMicrosPerFrame = -1;
    double p50Millis = -1;
    double p99Millis = -1;
    double peakRssMiB = -1;
    double instructionsPerFrame = -1;
    std::string notes;
    bool sound = true;  // false when the relay lost frames, died or did not stop cleanly
};

// Fills the CPU figures of a row from the relay's CPU time before and after `frames`.
void setCpuPerFrame(Row& row, const SkyloomChild::CpuTime& before, const SkyloomChild::CpuTime& after,
                    double frames);

// Beast as fast as the relay takes it, aircraft table on, no outputs.
Row runUnpaced(const BenchSettings& settings);
// Paced Beast input and the given numbers of output clients; the first Beast client is the probe.
// With `web` the aircraft table and the statistics are kept too.
Row runPacedClients(const BenchSettings& settings, double rate, int beast, int avr, int msg,
                    bool web = false);
// Paced Beast input, one client that never reads beside one that does.
Row runSlowClient(const BenchSettings& settings, double rate);
// Unpaced Beast input relayed to one Beast client, with or without the aircraft table (--web):
// frames a second and CPU time per frame.
Row runUnpacedRelay(const BenchSettings& settings, bool web);
// The same under callgrind: instructions of the whole process per frame sent, steady to a
// fraction of a percent where CPU time is not.
Row runInstructionCount(const BenchSettings& settings, bool web);
// Many distinct aircraft with the aircraft table on: resident memory per aircraft.
Row runFleetMemory(const BenchSettings& settings);
