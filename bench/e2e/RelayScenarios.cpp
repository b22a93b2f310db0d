// Unpaced relay runs with one Beast client: timed, and counted under callgrind.

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "FrameSender.h"
#include "LoopbackSocket.h"
#include "OutputClients.h"
#include "Scenarios.h"
#include "SkyloomChild.h"

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kIdleQuiet(300);
constexpr milliseconds kStartTimeout(10000);
constexpr milliseconds kValgrindStartTimeout(60000);  // the tool loads and instruments first
constexpr milliseconds kDrainTimeout(600000);         // a counted run is some fifty times slower
constexpr milliseconds kValgrindStopTimeout(60000);   // the tool writes its profile on the way out

// The "totals:" line of a callgrind profile: instructions of every thread.
long long callgrindTotal(const std::string& path) {
    // Returns the number on the first line starting with "totals: ", or -1 when the file is
    // missing or has no such line.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 8, "totals: ") == 0) return std::stoll(line.substr(8));
    }
    return -1;
}

// Builds the name from the flags: web and counted give "unpaced, 1 beast client, --web,
// callgrind".
std::string scenarioName(bool web, bool counted) {
    std::string name = "unpaced, 1 beast client";
    if (web) name += ", --web";
    if (counted) name += ", callgrind";
    return name;
}

Row runRelay(const BenchSettings& settings, bool web, bool counted) {
    Row row;
    row.scenario = scenarioName(web, counted);
    std::string file = row.scenario;
    // Characters other than letters and digits become dashes, so the name can serve as the log and
    // profile file name.
    for (char& c : file) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    const std::string profile = settings.workDir + "/" + file + ".callgrind";
    const int in = freeTcpPort();
    const int out = freeTcpPort();
    std::vector<std::string> args = {"--inServer", std::to_string(in), "--outServer",
                                     "beast:" + std::to_string(out)};
    if (web) args.insert(args.end(), {"--web", std::to_string(freeTcpPort())});
    std::string binary = settings.skyloom;
    // Under callgrind, valgrind becomes the binary; its tool options and the relay path go before
    // the relay's own arguments.
    if (counted) {
        args.insert(args.begin(), {"--tool=callgrind", "--callgrind-out-file=" + profile, settings.skyloom});
        binary = settings.valgrind;
    }
    SkyloomChild relay(binary, args, settings.workDir + "/" + file + ".log");
    // Waits for the input server's start line in the relay's log; under valgrind the wait is
    // longer.
    if (!relay.waitForLog("inServer(" + std::to_string(in) + ") started", 1,
                          counted ? kValgrindStartTimeout : kStartTimeout)) {
        row.sound = false;
        row.notes = "did not start, see " + relay.logPath();
        return row;
    }
    fprintf(stderr, "%s: skyloom pid %d\n", row.scenario.c_str(), static_cast<int>(relay.pid()));

    OutputClients clients;
    // The probe connects first, then the run waits until the relay logs that Beast output
    // connection.
    if (!clients.add(out, 1, OutputClients::BEAST) ||
        !relay.waitForLog("outServer(beast:" + std::to_string(out) + ") 127.0.0.1:", 1,
                          counted ? kValgrindStartTimeout : kStartTimeout)) {
        row.sound = false;
        row.notes = "the client could not connect";
        return row;
    }
    // A counted run sends countedFrames stamped frames rather than one pass of the traffic;
    // stampedStream cycles the traffic to reach either count.
    const std::size_t total = counted ? settings.countedFrames : settings.traffic.size();
    const std::vector<RawFrame> warmUp = warmUpFrames(settings.traffic);
    std::string bytes;
    // Warm-up frames carry kWarmUpStamp so the probe skips them, and they go ahead of the stamped
    // frames in the same buffer.
    for (const RawFrame& frame : warmUp) appendBeast(bytes, frame, kWarmUpStamp);
    bytes += stampedStream(settings.traffic, total).bytes;
    SendTimes sendTimes(total);
    clients.start(&sendTimes);

    // sendUnpaced records no send times, so every entry stays zero and the probe records no
    // latencies in this run.
    FrameSender sender(connectLoopback(in));
    const SkyloomChild::CpuTime cpuBefore = relay.cpuTime();
    const auto start = SkyloomChild::Clock::now();
    const bool delivered = sender.sendUnpaced(bytes);
    // The time ends when the relay goes idle, not when the last byte is written, so the rate
    // covers processing too.
    clients.waitForProbe(total, kDrainTimeout);
    const auto end = relay.waitIdle(kIdleQuiet, kDrainTimeout);
    const SkyloomChild::CpuTime cpuAfter = relay.cpuTime();
    clients.stop();
    const OutputClients::Probe& probe = clients.probe();

    // Rate and CPU are divided over warm-up plus stamped frames, because the relay handled both.
    const double frames = static_cast<double>(warmUp.size() + total);
    // A counted run's time and CPU come from the instrumented process, so only its instruction
    // count is reported.
    if (!counted) {
        row.framesPerSecond = frames / std::chrono::duration<double>(end - start).count();
        setCpuPerFrame(row, cpuBefore, cpuAfter, frames);
    }
    row.notes = "probe got " + std::to_string(probe.frames) + "/" + std::to_string(total) + ", " +
                std::to_string(countAddresses(settings.traffic)) + " aircraft";
    // The run is sound only if every byte went out and the probe saw each stamp once, in order.
    if (!delivered || probe.frames != total || probe.missing != 0 || probe.disordered != 0) row.sound = false;
    // VmHWM is the peak resident size in kB; a counted run reports -1, which prints as a dash.
    row.peakRssMiB = counted ? -1 : static_cast<double>(relay.statusKb("VmHWM")) / 1024.0;
    const int status = relay.stop(counted ? kValgrindStopTimeout : kStartTimeout);
    if (status != 0) {
        row.sound = false;
        row.notes += "; exit status " + std::to_string(status);
    }
    if (counted) {
        // The whole process, start-up and shut-down included, over every frame sent.
        const long long instructions = callgrindTotal(profile);
        if (instructions < 0) {
            row.sound = false;
            row.notes += "; no callgrind totals in " + profile;
        } else {
            // For example, 3,000,000,000 instructions over 1,000,000 frames is 3000 per frame.
            row.instructionsPerFrame = static_cast<double>(instructions) / frames;
            row.notes += "; " + std::to_string(instructions) + " instructions";
        }
    }
    return row;
}

}  // namespace

Row runUnpacedRelay(const BenchSettings& settings, bool web) {
    return runRelay(settings, web, false);
}

Row runInstructionCount(const BenchSettings& settings, bool web) {
    // Without a valgrind path nothing runs; the row reports the skip in its notes.
    if (settings.valgrind.empty()) {
        Row row;
        row.scenario = scenarioName(web, true);
        row.notes = "skipped: valgrind not found";
        return row;
    }
    return runRelay(settings, web, true);
}
