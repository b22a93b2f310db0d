/*
 * Runs the simulator as a child process and loads the JSON truth file it writes beside the frames
 * into maps keyed by address. The parent waits for the child to exit before it reads the truth
 * file, so the file is complete when parsed. The truth file is then deleted and only the frames
 * file stays.
 */
#include "support/SimulatorTruth.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <sstream>

namespace testsupport {

SimulatorTruth simulate(const std::vector<std::string>& options, const std::string& framesPath) {
    // The truth file's name comes from the frames path, e.g. "run.bin" gives "run.bin.json".
    const std::string truthPath = framesPath + ".json";
    std::vector<std::string> args = {
        SKYLOOM_SIM_EXECUTABLE, "--unpaced", "--quiet", "-o", framesPath, "--truth", truthPath};
    // Caller options follow the fixed ones.
    args.insert(args.end(), options.begin(), options.end());
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv returns only when it fails. _exit(127) then ends the child without running the
        // parent's atexit handlers or flushing its copied stdio buffers. The nonzero status fails
        // the expectation below.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // EXPECT rather than ASSERT: a failed run is recorded, but reading the truth goes on.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    boost::property_tree::ptree tree;
    boost::property_tree::read_json(truthPath, tree);
    SimulatorTruth truth;
    for (const auto& a : tree.get_child("aircraft")) {
        // operator[] creates an entry the first time an address appears; a repeated address
        // overwrites its fields.
        TruthAircraft& entry = truth.aircraft[a.second.get<std::string>("icao")];
        entry.callsign = a.second.get<std::string>("callsign");
        entry.squawk = a.second.get<std::string>("squawk");
        entry.onGround = a.second.get<bool>("onGround");
    }
    for (const auto& p : tree.get_child("positions")) {
        // Positions marked corrupted are skipped, so the vectors hold only clean ones. A missing
        // "corrupted" key counts as clean, and a missing altitude reads as 0.
        if (p.second.get<bool>("corrupted", false)) continue;
        truth.positions[p.second.get<std::string>("icao")].push_back(
            {p.second.get<double>("lat"), p.second.get<double>("lon"), p.second.get<int>("altitude", 0),
             p.second.get<double>("groundSpeed"), p.second.get<double>("track"),
             p.second.get<std::size_t>("frame"), p.second.get<double>("time")});
    }
    unlink(truthPath.c_str());
    return truth;
}

}  // namespace testsupport
