/*
 * Runs the relay under paced, unpaced and fleet-memory scenarios and turns each run into a Row.
 * Each scenario starts skyloom through startRelay and connects a FrameSender to its input. Where
 * outputs are measured, it also connects OutputClients to the output ports. Warm-up frames go
 * first, and the relay must go idle before time and CPU are measured; finish then reads peak
 * memory and stops the process. Paced runs are judged by the probe's stamps and by equal byte
 * counts per format; the other runs by whether the input stayed open and by the exit status.
 */
#include "Scenarios.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "FrameSender.h"
#include "LoopbackSocket.h"
#include "OutputClients.h"
#include "SkyloomChild.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kUnpacedTargetRate = 1.5e6;  // frames a second the unpaced run is sized for
constexpr milliseconds kIdleQuiet(300);       // no CPU growth for this long: the relay is done
constexpr milliseconds kIdleTimeout(300000);  // an unpaced run never takes this long
constexpr milliseconds kStartTimeout(10000);
constexpr milliseconds kDrainTimeout(10000);  // last frames still on their way after the sender
constexpr milliseconds kSettle(500);          // start-up allocations done before memory is read

// Selects in place with nth_element, so values are reordered; an empty list gives -1. With 200
// latencies, 0.99 picks index 198.
double percentileMillis(std::vector<int64_t>& values, double fraction) {
    if (values.empty()) return -1;
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return static_cast<double>(values[at]) / 1e6;
}

std::string warmUpBytes(const std::vector<RawFrame>& frames) {
    std::string bytes;
    // Warm-up frames carry kWarmUpStamp so the probe ignores them.
    for (const RawFrame& frame : warmUpFrames(frames)) appendBeast(bytes, frame, kWarmUpStamp);
    return bytes;
}

std::string logFor(const BenchSettings& settings, const std::string& scenario) {
    std::string file = scenario;
    // Characters other than letters and digits become dashes, so the scenario name can serve as a
    // file name.
    for (char& c : file) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    return settings.workDir + "/" + file + ".log";
}

// Starts skyloom with a listening input and the given extra options; null when it did not come up.
std::unique_ptr<SkyloomChild> startRelay(const BenchSettings& settings, const std::string& scenario, int in,
                                         std::vector<std::string> extra, Row& row) {
    // The input server option comes first; output servers and --web follow from extra.
    std::vector<std::string> args = {"--inServer", std::to_string(in)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto relay = std::make_unique<SkyloomChild>(settings.skyloom, args, logFor(settings, scenario));
    // Success means the relay's log announced its input server. On failure the row carries the
    // fault and the caller returns it.
    if (!relay->waitForLog("inServer(" + std::to_string(in) + ") started", 1, kStartTimeout)) {
        row.sound = false;
        row.notes = "did not start, see " + relay->logPath();
        return nullptr;
    }
    // For attaching a profiler to the run.
    fprintf(stderr, "%s: skyloom pid %d\n", scenario.c_str(), static_cast<int>(relay->pid()));
    return relay;
}

void finish(SkyloomChild& relay, Row& row) {
    // Peak RSS is read before stop, while the process still exists.
    row.peakRssMiB = static_cast<double>(relay.statusKb("VmHWM")) / 1024.0;
    const int status = relay.stop();
    if (status != 0) {
        row.sound = false;
        row.notes += "; exit status " + std::to_string(status);
    }
}

bool allEqual(const std::vector<uint64_t>& values) {
    // True when no neighbouring pair differs, so an empty or one-value list passes.
    return std::adjacent_find(values.begin(), values.end(), std::not_equal_to<>()) == values.end();
}

struct OutputPlan {
    int beast = 0;
    int avr = 0;
    int msg = 0;
    bool silent = false;  // one Beast client that never reads, before the others
    bool web = false;     // the aircraft table and statistics kept as well
};

Row runPaced(const BenchSettings& settings, const std::string& scenario, double rate,
             const OutputPlan& plan) {
    Row row;
    row.scenario = scenario;
    const int in = freeTcpPort();
    // All three output ports are reserved even when a format has no clients.
    const int beastPort = freeTcpPort(), avrPort = freeTcpPort(), msgPort = freeTcpPort();
    std::vector<std::string> extra = {"--outServer", "beast:" + std::to_string(beastPort)};
    if (plan.avr > 0) extra.insert(extra.end(), {"--outServer", "avr:" + std::to_string(avrPort)});
    if (plan.msg > 0) extra.insert(extra.end(), {"--outServer", "msg:" + std::to_string(msgPort)});
    if (plan.web) extra.insert(extra.end(), {"--web", std::to_string(freeTcpPort())});
    auto relay = startRelay(settings, scenario, in, extra, row);
    if (!relay) return row;

    OutputClients clients;
    bool connected = true;
    // The silent client connects before the Beast clients. OutputClients makes the first
    // BEAST-kind client the probe, so the silent one never becomes it.
    if (plan.silent) connected &= clients.add(beastPort, 1, OutputClients::SILENT);
    connected &= clients.add(beastPort, plan.beast, OutputClients::BEAST);
    connected &= clients.add(avrPort, plan.avr, OutputClients::TEXT);
    connected &= clients.add(msgPort, plan.msg, OutputClients::TEXT);
    // A format with no clients needs no log line; otherwise the relay must log count connections
    // on that port.
    const auto waitClients = [&](const std::string& format, int port, int count) {
        return count == 0 ||
               relay->waitForLog("outServer(" + format + ":" + std::to_string(port) + ") 127.0.0.1:", count,
                                 kStartTimeout);
    };
    // The silent client is also a Beast connection, so plan.silent (0 or 1) adds to the count
    // expected.
    connected &= waitClients("beast", beastPort, plan.beast + plan.silent) &&
                 waitClients("avr", avrPort, plan.avr) && waitClients("msg", msgPort, plan.msg);
    if (!connected) {
        row.sound = false;
        row.notes = "clients could not connect";
        return row;
    }

    // For example, 50,000 frames a second for 10 s is 500,000 stamped frames.
    const std::size_t total = static_cast<std::size_t>(rate * settings.seconds);
    const BeastStream stream = stampedStream(settings.traffic, total);
    SendTimes sendTimes(total);
    clients.start(&sendTimes);
    FrameSender sender(connectLoopback(in));
    // Warm-up is sent unpaced, and the relay must go idle before measuring, so building trust in
    // each address is not counted.
    sender.sendUnpaced(warmUpBytes(settings.traffic));
    relay->waitIdle(kIdleQuiet, kIdleTimeout);

    const SkyloomChild::CpuTime cpuBefore = relay->cpuTime();
    const int64_t start = steadyNanos();
    // sent falls short of total when the sender gave up; the probe then waits only for the frames
    // actually sent.
    const std::size_t sent = sender.sendPaced(stream, rate, sendTimes);
    clients.waitForProbe(sent, kDrainTimeout);
    relay->waitIdle(kIdleQuiet, kDrainTimeout);
    const SkyloomChild::CpuTime cpuAfter = relay->cpuTime();
    clients.stop();

    OutputClients::Probe probe = clients.probe();

    if (probe.frames > 0) {
        // Throughput is the frames the probe got, over the time from the paced start to the last
        // arrival, so it measures delivery rather than sending.
        row.framesPerSecond =
            static_cast<double>(probe.frames) * 1e9 / static_cast<double>(probe.lastArrival - start);
    }
    // Taking the max with 1 avoids dividing by zero when nothing was sent.
    setCpuPerFrame(row, cpuBefore, cpuAfter, static_cast<double>(std::max<std::size_t>(sent, 1)));
    row.p50Millis = percentileMillis(probe.latencies, 0.50);
    row.p99Millis = percentileMillis(probe.latencies, 0.99);

    row.notes = "probe got " + std::to_string(probe.frames) + "/" + std::to_string(total);
    if (sent < total) row.notes += " (sender fell behind, sent " + std::to_string(sent) + ")";
    // Soundness needs every planned frame, so a sender that fell behind makes the row a fault.
    if (probe.frames != total || probe.missing != 0 || probe.disordered != 0) row.sound = false;
    // Each reading client of a port must have read the same number of bytes; bytesOf leaves silent
    // clients out.
    if (!allEqual(clients.bytesOf(beastPort)) || !allEqual(clients.bytesOf(avrPort)) ||
        !allEqual(clients.bytesOf(msgPort))) {
        row.notes += "; clients of one format got different amounts";
        row.sound = false;
    }
    if (plan.avr + plan.msg > 0) {
        row.notes += "; every client of a format got the same bytes";
    } else if (plan.beast > 1) {
        row.notes += "; all " + std::to_string(plan.beast) + " identical";
    }
    if (plan.silent) {
        // The relay must log at least once that a client is not reading.
        const bool dropped = relay->countInLog(" is not reading: ") > 0;
        row.notes += dropped ? "; silent client dropped" : "; silent client NOT dropped";
        if (!dropped) row.sound = false;
    }
    finish(*relay, row);
    return row;
}

std::string formatCount(double value) {
    char text[32];
    // Rounds to a whole number with no separators: 50000 gives "50000".
    snprintf(text, sizeof text, "%.0f", value);
    return text;
}

}  // namespace

void setCpuPerFrame(Row& row, const SkyloomChild::CpuTime& before, const SkyloomChild::CpuTime& after,
                    double frames) {
    // Differences of the relay's CPU times, divided over the frames counted.
    row.cpuMicrosPerFrame = static_cast<double>(after.total() - before.total()) / frames;
    row.userMicrosPerFrame = static_cast<double>(after.user - before.user) / frames;
    row.systemMicrosPerFrame = static_cast<double>(after.system - before.system) / frames;
}

Row runPacedClients(const BenchSettings& settings, double rate, int beast, int avr, int msg, bool web) {
    std::string scenario = formatCount(rate) + " fps, ";
    // For example, 10, 10 and 10 at 50,000 give "50000 fps, 10 beast+10 avr+10 msg".
    if (avr + msg == 0) {
        scenario += std::to_string(beast) + " beast clients";
    } else {
        scenario +=
            std::to_string(beast) + " beast+" + std::to_string(avr) + " avr+" + std::to_string(msg) + " msg";
    }
    if (web) scenario += ", --web";
    return runPaced(settings, scenario, rate, OutputPlan{beast, avr, msg, false, web});
}

Row runSlowClient(const BenchSettings& settings, double rate) {
    // One reading Beast client plus one silent client on the same port.
    return runPaced(settings, formatCount(rate) + " fps, 1 silent + 1 fast", rate, OutputPlan{1, 0, 0, true});
}

Row runUnpaced(const BenchSettings& settings) {
    Row row;
    row.scenario = "unpaced beast, --web, no outputs";
    const int in = freeTcpPort();
    auto relay = startRelay(settings, row.scenario, in, {"--web", std::to_string(freeTcpPort())}, row);
    if (!relay) return row;

    // One pass of the traffic is encoded once and sent repeats times, so its stamps start again at
    // 0 with each repeat; no probe reads them here.
    const BeastStream stream = stampedStream(settings.traffic, settings.traffic.size());
    // Sizes the run to the target rate over the set seconds: 1.5e6 times 10 s over 300,000 frames
    // gives 50 repeats, and never fewer than 1.
    const int repeats =
        std::max(1, static_cast<int>(std::ceil(kUnpacedTargetRate * settings.seconds /
                                               static_cast<double>(settings.traffic.size()))));
    FrameSender sender(connectLoopback(in));
    sender.sendUnpaced(warmUpBytes(settings.traffic));
    relay->waitIdle(kIdleQuiet, kIdleTimeout);

    const SkyloomChild::CpuTime cpuBefore = relay->cpuTime();
    const auto start = SkyloomChild::Clock::now();
    const bool delivered = sender.sendUnpaced(stream.bytes, repeats);
    const auto end = relay->waitIdle(kIdleQuiet, kIdleTimeout);
    const SkyloomChild::CpuTime cpuAfter = relay->cpuTime();

    const double frames = static_cast<double>(settings.traffic.size()) * repeats;
    row.framesPerSecond = frames / std::chrono::duration<double>(end - start).count();
    setCpuPerFrame(row, cpuBefore, cpuAfter, frames);
    row.notes =
        formatCount(frames) + " frames, " + std::to_string(countAddresses(settings.traffic)) + " aircraft";
    if (!delivered) {
        row.sound = false;
        row.notes += "; the relay closed the input";
    }
    finish(*relay, row);
    return row;
}

Row runFleetMemory(const BenchSettings& settings) {
    Row row;
    const std::size_t aircraft = countAddresses(settings.fleet);
    row.scenario = std::to_string(aircraft) + " aircraft, --web";
    const int in = freeTcpPort();
    auto relay = startRelay(settings, row.scenario, in, {"--web", std::to_string(freeTcpPort())}, row);
    if (!relay) return row;
    FrameSender sender(connectLoopback(in));
    // The pause lets start-up allocations finish, so the baseline RSS already includes them.
    std::this_thread::sleep_for(kSettle);
    const long residentBefore = relay->statusKb("VmRSS");

    std::string bytes = warmUpBytes(settings.fleet);
    bytes += stampedStream(settings.fleet, settings.fleet.size()).bytes;
    const SkyloomChild::CpuTime cpuBefore = relay->cpuTime();
    const auto start = SkyloomChild::Clock::now();
    const bool delivered = sender.sendUnpaced(bytes);
    const auto end = relay->waitIdle(kIdleQuiet, kIdleTimeout);
    const SkyloomChild::CpuTime cpuAfter = relay->cpuTime();
    const long residentAfter = relay->statusKb("VmRSS");

    // Warm-up sends three frames per distinct address, so those are added to the fleet's own
    // frames.
    const double frames = static_cast<double>(settings.fleet.size() + 3 * aircraft);
    row.framesPerSecond = frames / std::chrono::duration<double>(end - start).count();
    setCpuPerFrame(row, cpuBefore, cpuAfter, frames);
    // Resident growth in kB, times 1024, over the aircraft count gives bytes per aircraft: 20,480
    // kB over 10,000 aircraft is about 2097 B.
    const double perAircraft =
        static_cast<double>(residentAfter - residentBefore) * 1024.0 / static_cast<double>(aircraft);
    std::size_t positions = 0;
    for (const RawFrame& frame : settings.fleet) {
        // The type code is the top five bits of payload byte 4, read only for 14-byte format 17
        // frames; every other frame counts as 0.
        const int typeCode = frame.length == 14 && (frame.bytes[0] >> 3) == 17 ? frame.bytes[4] >> 3 : 0;
        // Type codes 5 to 18 and 20 to 22 count as positions.
        positions += (typeCode >= 5 && typeCode <= 18) || (typeCode >= 20 && typeCode <= 22);
    }
    char text[160];
    // The buffer holds 160 bytes; snprintf cuts off anything longer.
    snprintf(text, sizeof text, "RSS growth %.0f B/aircraft (%.1f frames, %.1f positions each)", perAircraft,
             frames / static_cast<double>(aircraft),
             static_cast<double>(positions) / static_cast<double>(aircraft));
    row.notes = text;
    if (!delivered) {
        row.sound = false;
        row.notes += "; the relay closed the input";
    }
    finish(*relay, row);
    return row;
}
