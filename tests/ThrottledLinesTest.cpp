// The lines that a peer could repeat without end are throttled, but not at the cost of ordinary
// operation: the few receivers that start together are each named, and what a burst left out is
// counted in the log within about a second, not only when the next occurrence comes. The tests of
// a burst print how long its count took, starting "[ measured ]".

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ThrottledError.h"
#include "support/FeedPeers.h"
#include "support/LimitedProcess.h"
#include "support/SkyloomProcess.h"
#include "support/SourceAddress.h"
#include "support/WaitUntil.h"

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

namespace {

// The count of a burst is due an interval after its first line; beyond that, room for a loaded
// machine. A count that waits for the next occurrence never comes in this time.
constexpr auto kCountWithin = ThrottledLine::kInterval + seconds(1);

std::string escaped(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// What the lines ending in `ending` after "<input> <address>:<port>" say: the addresses they name
// (those starting with `prefix`) and how many occurrences they stand for in all.
struct Tally {
    std::set<std::string> named;
    std::size_t lines = 0;
    std::size_t occurrences = 0;
};

Tally tally(const std::string& output, const std::string& input, const std::string& prefix,
            const std::string& ending) {
    const std::regex line(escaped(input) + " (" + escaped(prefix) + "\\d+):\\d+" + escaped(ending) +
                          "( \\((\\d+) more since the last report\\))?$");
    Tally result;
    std::istringstream in(output);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (!std::regex_search(text, match, line)) continue;
        result.named.insert(match[1]);
        ++result.lines;
        result.occurrences += 1 + (match[3].matched ? std::stoul(match[3]) : 0);
    }
    return result;
}

// How many occurrences the lines ending in `message` stand for: one each, plus what each says it left out.
std::size_t occurrencesOf(const std::string& output, const std::string& message) {
    const std::regex line(escaped(message) + "( \\((\\d+) more since the last report\\))?$");
    std::size_t total = 0;
    std::istringstream in(output);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_search(text, match, line)) total += 1 + (match[2].matched ? std::stoul(match[2]) : 0);
    }
    return total;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class UdpInput {
  public:
    UdpInput() : process({"--inServerUdp", std::to_string(port)}) {}

    bool started() { return process.waitForOutput(input() + " started"); }
    std::string input() const { return "inServerUdp(" + std::to_string(port) + ")"; }
    bool sendFrom(const std::string& source, uint32_t frame) {
        return sendDatagramFrom(source, 0, port, beastFrame(numberedFrame(frame)));
    }

    const int port = freeTcpPort();
    SkyloomProcess process;
};

}  // namespace

TEST(ThrottledLinesTest, TwoReceiversStartingTogetherAreEachNamed) {
    const std::vector<std::string> endings = {" connected", " BEAST data stream detected"};
    UdpInput udp;
    ASSERT_TRUE(udp.started()) << udp.process.output();
    ASSERT_TRUE(udp.sendFrom("127.2.0.1", 1));
    ASSERT_TRUE(udp.process.waitForOutput(" 127.2.0.1:")) << udp.process.output();
    // The second well within the second of the first, and nothing after it.
    ASSERT_TRUE(udp.sendFrom("127.2.0.2", 2));
    const auto bothNamed = [&] {
        for (const std::string& ending : endings) {
            if (tally(udp.process.output(), udp.input(), "127.2.0.", ending).named.size() < 2) return false;
        }
        return true;
    };
    EXPECT_TRUE(waitUntil([&] {
        udp.process.waitForOutput(std::string(1, '\0'), milliseconds(10));
        return bothNamed();
    })) << udp.process.output();
    for (const std::string& ending : endings) {
        const Tally lines = tally(udp.process.output(), udp.input(), "127.2.0.", ending);
        EXPECT_EQ(lines.named, (std::set<std::string>{"127.2.0.1", "127.2.0.2"})) << ending;
        EXPECT_EQ(lines.occurrences, 2u) << ending;
    }
    udp.process.signal(SIGTERM);
    EXPECT_EQ(udp.process.waitExit(seconds(20)), 0) << udp.process.output();
}

TEST(ThrottledLinesTest, ABurstOfNewSendersIsNamedOrCountedAndTheCountComesWithinASecond) {
    constexpr int kSenders = 50;
    UdpInput udp;
    ASSERT_TRUE(udp.started()) << udp.process.output();
    for (int i = 1; i <= kSenders; ++i)
        ASSERT_TRUE(udp.sendFrom("127.3.0." + std::to_string(i), static_cast<uint32_t>(i)));
    const auto burstEnd = Clock::now();
    // Nothing comes after the burst: the count must not wait for another sender.
    const bool counted = udp.process.waitForOutput(" connected (", kCountWithin);
    const double after = secondsSince(burstEnd);
    ASSERT_TRUE(counted) << udp.process.output();
    EXPECT_TRUE(udp.process.waitForOutput(" BEAST data stream detected (", kCountWithin))
        << udp.process.output();
    std::printf("[ measured ] the count of a burst of %d new UDP senders in the log %.2f s after it\n",
                kSenders, after);

    for (const char* ending : {" connected", " BEAST data stream detected"}) {
        const Tally lines = tally(udp.process.output(), udp.input(), "127.3.0.", ending);
        // The first few named as they came, every other one counted: none is lost.
        EXPECT_GE(lines.named.size(), ThrottledLine::kBurst) << ending;
        EXPECT_EQ(lines.occurrences, static_cast<std::size_t>(kSenders)) << ending << "\n"
                                                                         << udp.process.output();
        EXPECT_LE(lines.lines, ThrottledLine::kBurst + 1) << ending;
    }
    udp.process.signal(SIGTERM);
    EXPECT_EQ(udp.process.waitExit(seconds(20)), 0) << udp.process.output();
}

TEST(ThrottledLinesTest, AFeedOutputShortOfDescriptorsWritesEveryRefusalOrItsCountWithinASecond) {
    // At this limit the port has 64 connections; the clients beyond them are refused.
    constexpr int kDescriptorLimit = 128;
    constexpr int kClients = 100;
    const int port = freeTcpPort();
    const std::string output = "outServer(avr:" + std::to_string(port) + ")";
    auto relay = startWithDescriptorLimit({"--outServer", "avr:" + std::to_string(port)}, kDescriptorLimit);
    ASSERT_TRUE(relay->waitForOutput(output + " started")) << relay->output();
    std::vector<TcpPeer> clients(kClients);
    for (TcpPeer& client : clients) ASSERT_TRUE(client.connect(port));
    const auto burstEnd = Clock::now();

    const std::string refused = output + " is short of descriptors: a new connection refused";
    const bool counted = relay->waitForOutput(refused + " (", kCountWithin);
    const double after = secondsSince(burstEnd);
    ASSERT_TRUE(counted) << relay->output();
    std::printf(
        "[ measured ] the count of %d connections beyond a feed output's share in the log %.2f s after "
        "them\n",
        kClients, after);

    // Each refused client was closed at once; the others stay open.
    std::vector<bool> closed(clients.size(), false);
    std::size_t refusedClients = 0;
    const auto accepted = [&] {
        return static_cast<std::size_t>(countLines(relay->output(), output + " 127.0.0.1:"));
    };
    EXPECT_TRUE(waitUntil([&] {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (closed[i] || !clients[i].closedByPeer(milliseconds(1))) continue;
            closed[i] = true;
            ++refusedClients;
        }
        relay->waitForOutput(std::string(1, '\0'), milliseconds(1));
        return refusedClients + accepted() == clients.size();
    })) << refusedClients
        << " refused, " << accepted() << " accepted";
    EXPECT_GT(refusedClients, static_cast<std::size_t>(ThrottledLine::kBurst));
    EXPECT_EQ(occurrencesOf(relay->output(), refused), refusedClients) << relay->output();
    relay->signal(SIGTERM);
    EXPECT_EQ(relay->waitExit(seconds(20)), 0) << relay->tail();
}
