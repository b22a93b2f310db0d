// Drives the real skyloom binary over loopback and prints one table: sustained frames per
// second, CPU per frame, input-to-output latency and peak memory for each load scenario.
// Usage: e2e_load --skyloom BIN --traffic FILE --fleet FILE --work DIR [--seconds N] [--only NAME,...]
//                 [--valgrind BIN] [--counted-frames N]

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Scenarios.h"

namespace {

constexpr double kPacedRate = 50000;        // a very busy receiver site
constexpr double kSlowClientRate = 100000;  // fills a silent client's allowance within a few seconds

// A negative value marks a figure the scenario did not measure; it prints as a dash at the same
// column width.
void printFigure(double value, const char* format) {
    if (value < 0) {
        printf(" %10s |", "-");
    } else {
        printf(format, value);
    }
}

// A row whose run failed gets FAULT before its notes. Flushing makes each row appear as soon as
// its scenario ends.
void printRow(const Row& row) {
    printf("| %-34s |", row.scenario.c_str());
    printFigure(row.framesPerSecond, " %10.0f |");
    printFigure(row.cpuMicrosPerFrame, " %10.3f |");
    printFigure(row.userMicrosPerFrame, " %10.3f |");
    printFigure(row.systemMicrosPerFrame, " %10.3f |");
    printFigure(row.p50Millis, " %10.3f |");
    printFigure(row.p99Millis, " %10.3f |");
    printFigure(row.peakRssMiB, " %10.1f |");
    printFigure(row.instructionsPerFrame, " %10.0f |");
    printf(" %s%s\n", row.sound ? "" : "FAULT: ", row.notes.c_str());
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    BenchSettings settings;
    std::string trafficPath, fleetPath, only;
    // Options come in key-value pairs; a trailing key with no value is ignored, because the loop
    // needs i + 1 < argc.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--skyloom")
            settings.skyloom = value;
        else if (key == "--traffic")
            trafficPath = value;
        else if (key == "--fleet")
            fleetPath = value;
        else if (key == "--work")
            settings.workDir = value;
        else if (key == "--seconds")
            settings.seconds = std::stod(value);
        else if (key == "--only")
            only = value;
        else if (key == "--valgrind")
            settings.valgrind = value;
        else if (key == "--counted-frames")
            settings.countedFrames = std::stoul(value);
        else {
            // Any unknown key ends the program with status 2 before any scenario runs.
            fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    // These four are required; the other options keep BenchSettings' defaults when absent.
    if (settings.skyloom.empty() || trafficPath.empty() || fleetPath.empty() || settings.workDir.empty()) {
        fprintf(stderr,
                "usage: e2e_load --skyloom BIN --traffic FILE --fleet FILE --work DIR [--seconds N] [--only "
                "TEXT]\n");
        return 2;
    }
    // Both files are read in full before any scenario runs; readBeastFile throws when one cannot
    // be opened, which ends the program.
    settings.traffic = readBeastFile(trafficPath);
    settings.fleet = readBeastFile(fleetPath);

    // Each lambda runs its scenario only when called, sharing settings by reference, in the order
    // listed here.
    const std::vector<std::pair<std::string, std::function<Row()>>> scenarios = {
        {"unpaced", [&] { return runUnpaced(settings); }},
        {"relay-web", [&] { return runUnpacedRelay(settings, true); }},
        {"relay", [&] { return runUnpacedRelay(settings, false); }},
        {"instr-web", [&] { return runInstructionCount(settings, true); }},
        {"instr", [&] { return runInstructionCount(settings, false); }},
        {"beast1", [&] { return runPacedClients(settings, kPacedRate, 1, 0, 0); }},
        {"beast1-web", [&] { return runPacedClients(settings, kPacedRate, 1, 0, 0, true); }},
        {"beast100", [&] { return runPacedClients(settings, kPacedRate, 100, 0, 0); }},
        {"mixed30", [&] { return runPacedClients(settings, kPacedRate, 10, 10, 10); }},
        {"slow", [&] { return runSlowClient(settings, kSlowClientRate); }},
        {"fleet", [&] { return runFleetMemory(settings); }},
    };
    // Eight figure columns plus notes, with the same widths printRow uses.
    printf("| %-34s | %10s | %10s | %10s | %10s | %10s | %10s | %10s | %10s | notes\n", "scenario",
           "frames/s", "CPU us/fr", "user us/fr", "sys us/fr", "p50 ms", "p99 ms", "peak MiB", "instr/fr");
    // Thirty-six dashes span the 34-wide scenario column and its two padding spaces.
    printf("|%s|", std::string(36, '-').c_str());
    for (int column = 0; column < 8; ++column) printf("------------|");
    printf("------\n");
    bool sound = true;
    for (const auto& [key, run] : scenarios) {
        // --only is a comma list matched by whole names. Wrapping both sides in commas stops
        // "relay" from matching "relay-web".
        if (!only.empty() && ("," + only + ",").find("," + key + ",") == std::string::npos) continue;
        const Row row = run();
        printRow(row);
        sound &= row.sound;
    }
    // Returns 1 if any scenario that ran was unsound, else 0; that includes the case where --only
    // selects none.
    return sound ? 0 : 1;
}
