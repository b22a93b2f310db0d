// The skyloom-sim program itself, run as a user would, over files and loopback TCP.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"
#include "tools/simulator/tests/FrameReading.h"

using boost::asio::ip::tcp;

namespace {

// The budget covers both the accept and the read-to-end waits.
constexpr int kMaxReadSteps = 1000;  // 10 ms each: a run that stalls fails after ten seconds
const auto kLoopback = boost::asio::ip::make_address_v4("127.0.0.1");

int runSim(const std::string& arguments) {
    // The arguments pass through the shell as one string, so they are split on spaces and may
    // carry redirections, as RefusesBadCommandLines does with >/dev/null.
    const std::string command = std::string(SKYLOOM_SIM_EXECUTABLE) + " " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    // A child ended by a signal gives -1, which no test expects, so it fails the exit-code checks.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed and gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // getline drops the '\n' but keeps the '\r', which is why the line regexes below end in \r.
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Reads from a socket until the peer closes it, within the step budget.
std::string readToEnd(boost::asio::io_context& io, tcp::socket& socket) {
    std::string received;
    bool closed = false;
    char chunk[8192];
    std::function<void()> readMore = [&] {
        socket.async_read_some(boost::asio::buffer(chunk),
                               [&](const boost::system::error_code& ec, std::size_t n) {
                                   // Data is appended before ec is checked, because a read can
                                   // complete with both bytes and an error. At end of stream n is
                                   // 0.
                                   received.append(chunk, n);
                                   if (ec) {
                                       closed = true;
                                   } else {
                                       readMore();
                                   }
                               });
    };
    readMore();
    // The loop stops as soon as the peer closes, or when the ten-second budget is spent.
    for (int step = 0; step < kMaxReadSteps && !closed; ++step) {
        io.run_for(std::chrono::milliseconds(10));
        io.restart();
    }
    // EXPECT rather than ASSERT, so the partial data is still returned and checked.
    EXPECT_TRUE(closed) << "the simulator did not end its stream";
    return received;
}

// Counts Beast frames, undoing escapes; fails on anything that is not a frame.
int countBeastFrames(const std::string& wire) {
    int frames = 0;
    std::size_t i = 0;
    while (i < wire.size()) {
        // A Beast frame starts with 0x1a and a type byte. '2' carries 14 payload bytes (6
        // timestamp, 1 signal, 7 frame) and '3' carries 21 (6 + 1 + 14).
        if (static_cast<unsigned char>(wire[i]) != 0x1a || i + 1 >= wire.size()) {
            ADD_FAILURE() << "no frame start at " << i;
            return frames;
        }
        const std::size_t payload = wire[i + 1] == '2' ? 14 : (wire[i + 1] == '3' ? 21 : 0);
        if (payload == 0) {
            ADD_FAILURE() << "bad type at " << i;
            return frames;
        }
        i += 2;
        for (std::size_t got = 0; got < payload && i < wire.size(); ++got) {
            // Inside the payload a 0x1a byte is sent doubled, so it takes two wire bytes but
            // counts as one payload byte.
            i += static_cast<unsigned char>(wire[i]) == 0x1a ? 2 : 1;
        }
        ++frames;
    }
    return frames;
}

}  // namespace

TEST(SimulatorRunTest, WritesAvrLinesAndTheTruthToFiles) {
    const std::string out = simtest::scratchPath("sim_run.avr");
    const std::string truth = simtest::scratchPath("sim_run_truth.json");
    // --unpaced writes the 500 frames as fast as possible. The fixed seed allows the byte-for-byte
    // comparison further down.
    ASSERT_EQ(runSim("--count 500 --unpaced --format avr --seed 4 -o " + out + " --truth " + truth), 0);
    const std::vector<std::string> avr = lines(readFile(out));
    ASSERT_EQ(avr.size(), 500u);
    // An AVR line is '*', then 14 or 28 hex digits (a 7- or 14-byte frame), then ';' and CR.
    const std::regex frame("^\\*([0-9A-F]{14}|[0-9A-F]{28});\r$");
    for (const std::string& line : avr) {
        ASSERT_TRUE(std::regex_match(line, frame)) << line;
    }
    boost::property_tree::ptree root;
    boost::property_tree::read_json(truth, root);
    // With default settings the truth file lists 40 aircraft and more than 50 position entries.
    EXPECT_EQ(root.get_child("aircraft").size(), 40u);
    EXPECT_GT(root.get_child("positions").size(), 50u);

    // The same seed gives the same bytes.
    const std::string again = simtest::scratchPath("sim_run_again.avr");
    ASSERT_EQ(runSim("--count 500 --unpaced --format avr --seed 4 -o " + again), 0);
    EXPECT_EQ(readFile(again), readFile(out));
    std::remove(out.c_str());
    std::remove(again.c_str());
    std::remove(truth.c_str());
}

TEST(SimulatorRunTest, PacedRunStopsAtItsDuration) {
    const std::string out = simtest::scratchPath("sim_paced.sbs");
    // A paced run at 500 frames per second for 0.2 s must write exactly 500 × 0.2 = 100 lines.
    ASSERT_EQ(runSim("--rate 500 --duration 0.2 --format sbs -o " + out), 0);
    const std::vector<std::string> sbs = lines(readFile(out));
    EXPECT_EQ(sbs.size(), 100u);
    for (const std::string& line : sbs) {
        // rfind starting at position 0 tests whether the line starts with "MSG,".
        EXPECT_EQ(line.rfind("MSG,", 0), 0u) << line;
    }
    std::remove(out.c_str());
}

TEST(SimulatorRunTest, ConnectsAndSendsBeastFrames) {
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, {kLoopback, 0});
    const unsigned short port = acceptor.local_endpoint().port();
    int status = -1;
    // runSim blocks inside system, so it runs on a thread while this thread accepts and reads.
    // status is read only after join.
    std::thread sim(
        [&] { status = runSim("--connect 127.0.0.1:" + std::to_string(port) + " --count 300 --unpaced"); });
    tcp::socket socket(io);
    bool accepted = false;
    acceptor.async_accept(socket, [&](const boost::system::error_code& ec) { accepted = !ec; });
    for (int step = 0; step < kMaxReadSteps && !accepted; ++step) {
        io.run_for(std::chrono::milliseconds(10));
        io.restart();
    }
    ASSERT_TRUE(accepted);
    // Returns once the simulator closes the connection after its 300 frames.
    const std::string wire = readToEnd(io, socket);
    sim.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(countBeastFrames(wire), 300);
}

TEST(SimulatorRunTest, ListensAndWaitsForItsFirstClientWhenUnpaced) {
    // Find a free port, then hand it to the simulator.
    unsigned short port = 0;
    {
        // The probe acceptor closes at the end of this scope, which frees the port for the
        // simulator to bind.
        boost::asio::io_context probe;
        tcp::acceptor acceptor(probe, {kLoopback, 0});
        port = acceptor.local_endpoint().port();
    }
    int status = -1;
    std::thread sim([&] {
        status =
            runSim("--listen 127.0.0.1:" + std::to_string(port) + " --count 200 --unpaced --format avrmlat");
    });
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code ec;
    // Connection attempts are retried until the simulator is listening. Closing first makes each
    // attempt open a new socket.
    testsupport::waitUntil([&] {
        socket.close();
        socket.connect({kLoopback, port}, ec);
        return !ec;
    });
    // ec holds the result of the last attempt.
    ASSERT_FALSE(ec) << ec.message();
    const std::vector<std::string> received = lines(readToEnd(io, socket));
    sim.join();
    EXPECT_EQ(status, 0);
    ASSERT_EQ(received.size(), 200u);  // every frame reached the one client
    // avrmlat adds '@' and 12 hex digits (a 6-byte timestamp) before the frame.
    const std::regex frame("^@[0-9A-F]{12}([0-9A-F]{14}|[0-9A-F]{28});\r$");
    for (const std::string& line : received) {
        ASSERT_TRUE(std::regex_match(line, frame)) << line;
    }
}

TEST(SimulatorRunTest, EndlessRunStopsCleanlyOnInterrupt) {
    const std::string out = simtest::scratchPath("sim_endless.bin");
    const std::string truth = simtest::scratchPath("sim_endless.json");
    std::remove(out.c_str());
    std::vector<std::string> arguments = {
        SKYLOOM_SIM_EXECUTABLE, "--rate", "2000", "-q", "-o", out, "--truth", truth};
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        // posix_spawn wants char*, so arguments must be non-const and must outlive the spawn call.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // environ passes this process's environment to the child.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

    // Wait until frames are flowing.
    struct stat info {};
    // Waits until more than 4096 bytes are on disk, so the interrupt arrives mid-stream.
    EXPECT_TRUE(testsupport::waitUntil([&] { return stat(out.c_str(), &info) == 0 && info.st_size > 4096; }));
    kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, and the pid once the child has
    // exited.
    testsupport::waitUntil([&] { return (done = waitpid(pid, &status, WNOHANG)) != 0; });
    if (done == 0) {
        // Kills and reaps a child that outlived the wait, so no process is left behind before the
        // test fails.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the simulator ignored SIGINT";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    boost::property_tree::ptree root;
    boost::property_tree::read_json(truth, root);  // closed properly, so it parses
    EXPECT_GT(root.get_child("positions").size(), 0u);
    EXPECT_GT(countBeastFrames(readFile(out)), 0);
    std::remove(out.c_str());
    std::remove(truth.c_str());
}

TEST(SimulatorRunTest, RefusesBadCommandLines) {
    // The test expects exit code 2 for a refused command line, 0 for help, and 1 when the output
    // file cannot be opened.
    EXPECT_EQ(runSim("--format nonsense"), 2);
    EXPECT_EQ(runSim("--rate 0"), 2);
    // The help text goes to standard output, which the shell discards here.
    EXPECT_EQ(runSim("--help >/dev/null"), 0);
    EXPECT_EQ(runSim("--count 1 -o /nonexistent-directory/out.bin"), 1);
}
