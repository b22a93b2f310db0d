/*
 * Runs skyloom as a child process from start to exit. With no arguments it prints help and exits
 * 0. A rejected command line exits with 2 and a single ERROR line. SIGTERM or SIGINT, even one
 * sent during start-up, ends in exit 0 and one "Closed successfully" line. A log file is appended
 * to across runs while the console stays silent. runSkyloom returns the exit status and fills the
 * captured output, while SkyloomProcess lets a test wait for output, signal the child and collect
 * its exit status.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/SkyloomProcess.h"

using testsupport::countLines;
using testsupport::runSkyloom;
using testsupport::SkyloomProcess;

TEST(LifecycleTest, NoArgumentsPrintsHelpAndSucceeds) {
    std::string out;
    EXPECT_EQ(runSkyloom({}, out), 0);
    // rfind with position 0 only matches at the start, so the output must begin with the banner
    // line followed directly by "Program options".
    EXPECT_EQ(out.rfind("Skyloom v.20170506\nProgram options", 0), 0u) << out;
    EXPECT_EQ(countLines(out, "INFO"), 0);
    int options = 0;
    // Every option line in the help starts with a line feed, two spaces and a dash, so counting
    // that pattern counts the options, which must come to 37.
    for (std::size_t at = out.find("\n  -"); at != std::string::npos; at = out.find("\n  -", at + 1)) ++options;
    EXPECT_EQ(options, 37);
}

TEST(LifecycleTest, RejectedCommandLineExitsWithTwoAndStartsNothing) {
    // The cases are an unknown output type, an unknown option, an inServer port of 0 and a
    // web-auth value of "x". Each one must fail before anything starts.
    const std::vector<std::vector<std::string>> cases = {
        {"--outServer", "xyz:1"}, {"--bogus"}, {"--inServer", "0"}, {"--web-auth", "x"}};
    for (const auto& args : cases) {
        std::string out;
        EXPECT_EQ(runSkyloom(args, out), 2) << args[0];
        EXPECT_EQ(countLines(out, "ERROR    "), 1) << out;
        // No "Closed successfully" line, because the process exits before it has started anything
        // that needs stopping.
        EXPECT_EQ(out.find("Closed successfully"), std::string::npos);
    }
    std::string out;
    // The first case is run again to check the exact message, which names the rejected type after
    // the colon.
    runSkyloom({"--outServer", "xyz:1"}, out);
    EXPECT_NE(out.find("ERROR    Incorrect message type xyz\n"), std::string::npos) << out;
}

TEST(LifecycleTest, TermAndIntStopCleanly) {
    for (int signo : {SIGTERM, SIGINT}) {
        // Log level 4 lets the INFO lines through, which this test waits for and counts.
        SkyloomProcess process({"--log-level", "4"});
        ASSERT_TRUE(process.waitForOutput("INFO     Skyloom v.20170506"));
        process.signal(signo);
        EXPECT_EQ(process.waitExit(std::chrono::seconds(5)), 0) << signo;
        // Exactly one line, so the stop path is not run twice for one signal.
        EXPECT_EQ(countLines(process.output(), "INFO     Closed successfully"), 1) << process.output();
    }
}

TEST(LifecycleTest, SignalDuringStartUpIsHeldAndHonoured) {
    // The banner is logged while the command line is read, before the I/O loop runs: a signal sent
    // the moment it appears lands during start-up and must still end in a clean stop.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SkyloomProcess process({"--log-level", "4", "--filter-count", "3"});
        ASSERT_TRUE(process.waitForOutput("Skyloom v.20170506"));
        // Even attempts send SIGTERM and odd ones SIGINT, so each signal is tried during start-up
        // more than once.
        process.signal(attempt % 2 ? SIGINT : SIGTERM);
        EXPECT_EQ(process.waitExit(std::chrono::seconds(5)), 0);
        EXPECT_NE(process.output().find("Closed successfully"), std::string::npos);
    }
}

TEST(LifecycleTest, LogFileIsAppendedAndConsoleCanBeSilenced) {
    // The process id in the name keeps concurrent test runs from sharing one file.
    const std::string path = "/tmp/skyloom-e2e-" + std::to_string(getpid()) + ".log";
    // Any leftover file is removed first, so the count below covers only these two runs.
    unlink(path.c_str());
    for (int run = 0; run < 2; ++run) {
        SkyloomProcess process({"--log-noconsole", "--log-file", path});
        ASSERT_TRUE(process.waitForOutput("Skyloom v.20170506"));
        process.signal(SIGTERM);
        EXPECT_EQ(process.waitExit(), 0);
        // With --log-noconsole the stop message must not reach the captured console output.
        EXPECT_EQ(process.output().find("Closed successfully"), std::string::npos);
    }
    std::string content;
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    fclose(f);
    // Two stop lines, one from each run, show that the second run appended to the file instead of
    // truncating it.
    EXPECT_EQ(countLines(content, "INFO     Closed successfully"), 2) << content;
    unlink(path.c_str());
}
