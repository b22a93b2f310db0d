// What replies cost the running binary when clients take them slowly, or whole however large:
// a crowd of slow readers of the full aircraft list beside an attack-free control of the same run,
// and a client reading a reply larger than the server-wide bound on waiting output. Every byte of
// a reply counts against the bounds, the kernel holds little of it, a client that reads is never
// cut short, and memory comes back once the crowd has gone. The figures are printed for the record.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/FileBytes.h"
#include "infoservices/OutsideServices.h"
#include "infoservices/tests/support/StandInServer.h"
#include "jsonserver/core/WebServer.h"
#include "support/AttackWatch.h"
#include "support/CrowdProbes.h"
#include "support/FeedPeers.h"
#include "support/HttpExchange.h"
#include "support/IsolatedNetwork.h"
#include "support/LimitedProcess.h"
#include "support/ProcessProbe.h"
#include "support/RelayProbe.h"
#include "support/Sanitized.h"
#include "support/SimulatorTruth.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// The sanitized build builds a list many times slower: a smaller table and crowd keep the web
// thread's work within the attack's time, while the replies still add up past the bounds.
constexpr int kAircraft = kSanitized ? 500 : 2000;
constexpr int kCrowd = kSanitized ? 100 : 1000;
constexpr int kChildDescriptors = 1024;
constexpr std::size_t kCrowdReadsPerSecond = 100;
constexpr auto kPhase = seconds(20);  // the control and the attack alike
constexpr auto kPollInterval = milliseconds(250);
// The sanitizer's allocator gives nothing back: not waited for there.
constexpr auto kMemoryBackWithin = seconds(kSanitized ? 0 : 60);
constexpr long kBackWithinKb = 32 * 1024;
// Far beyond what the crowd may cost, to stop a run that goes wrong; the figures tell the rest.
// The sanitizer's allocator keeps up to 256 MiB of freed memory in quarantine on top, and gives
// nothing back: memory coming back is looked for only without it.
constexpr long kMaxGrowthKb = (kSanitized ? 768 : 512) * 1024;
constexpr long kMaxKernelGrowthKb = 512 * 1024;

const std::string kFullList = httpPostJson(R"({"req":"getStats","data":{"statsType":"flights","id":0}})");

double mib(long kb) {
    return kb / 1024.0;
}

// Skyloom with a web port, a receiver input and a Beast output, and any `extra` options, started
// with its descriptor limit (soft and hard) set to `descriptors`, or with this process's own (0), and
// stopped with SIGTERM.
class Skyloom {
  public:
    explicit Skyloom(int descriptors, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--web",       std::to_string(web),
                                         "--inServer",  std::to_string(in),
                                         "--outServer", "beast:" + std::to_string(out),
                                         "--location",  "52.0:4.5"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = descriptors != 0 ? startWithDescriptorLimit(args, descriptors)
                                   : std::make_unique<SkyloomProcess>(args);
        EXPECT_TRUE(process->waitForOutput("inServer(" + std::to_string(in) + ") started")) << tail();
    }
    ~Skyloom() {
        process->signal(SIGTERM);
        EXPECT_EQ(process->waitExit(seconds(30)), 0) << tail();
    }
    std::string tail() const { return process->tail(); }

    const int web = freeTcpPort();
    const int in = freeTcpPort();
    const int out = freeTcpPort();
    std::unique_ptr<SkyloomProcess> process;
};

int aircraftListed(const std::string& body) {
    int count = 0;
    for (std::size_t at = body.find("\"I\":"); at != std::string::npos; at = body.find("\"I\":", at + 1))
        ++count;
    return count;
}

// Feeds simulated aircraft into the receiver input once, and waits until all of it has been
// taken in and the full list shows them all; returns the list's size in bytes, 0 when it did not.
std::size_t feedAircraft(Skyloom& skyloom, int aircraft) {
    const std::string path = "/tmp/skyloom-reply-cost-" + std::to_string(getpid()) + ".bin";
    simulate({"--seed", "4", "--aircraft", std::to_string(aircraft), "--rate", std::to_string(2 * aircraft),
              "--count", std::to_string(40 * aircraft)},
             path);
    const std::string frames = fileBytes(path);
    unlink(path.c_str());
    unlink((path + ".json").c_str());  // the simulator's truth, not needed here
    TcpPeer receiver;
    if (!receiver.connect(skyloom.in) || !receiver.sendAll(frames)) return 0;
    receiver.close();
    // The input reads on to the end before it sees the close: every frame has been decoded (and
    // relayed) by then, so none can reach a Beast client that connects later.
    if (!skyloom.process->waitForOutput(" disconnected", seconds(60))) return 0;
    HttpConnection http(skyloom.web);
    const HttpReply reply = http.exchange(kFullList);
    return reply.complete && aircraftListed(reply.body) >= aircraft ? reply.body.size() : 0;
}

// The figures once the resident memory has stopped falling (what building the list to count the
// aircraft freed has gone back): no fall of more than 4 MiB over a span longer than the least time
// between two trims, or after 20 s.
HeldFigures settled(Skyloom& skyloom) {
    constexpr int kSpan = 6;  // readings a second apart
    std::vector<long> readings;
    const auto deadline = Clock::now() + seconds(20);
    for (;;) {
        readings.push_back(residentKb(skyloom.process->pid()));
        const std::size_t n = readings.size();
        if ((n > kSpan && readings[n - 1 - kSpan] - readings[n - 1] <= 4096) || Clock::now() >= deadline)
            break;
        skyloom.process->waitForOutput(std::string(1, '\0'), seconds(1));  // also drains the console
    }
    return heldNow(*skyloom.process, skyloom.web);
}

struct Phase {
    HeldFigures peak;
    FreshPolls::Summary polls;
};

// Runs for a phase's time with a poller beside whatever else goes on, and returns their figures.
Phase watchPhase(Skyloom& skyloom) {
    PeakSampler sampler(*skyloom.process, skyloom.web);
    FreshPolls polls(skyloom.web, kPollInterval);
    std::this_thread::sleep_for(kPhase);  // the time measured, not a wait for an event
    Phase phase;
    phase.polls = polls.stop();
    phase.peak = sampler.stop();
    return phase;
}

// Waits until the resident memory is back within `allowanceKb` of `startKb`, or the time is up;
// returns the seconds it took (-1: never) and leaves the last reading in `lastKb`.
double waitForMemoryBack(Skyloom& skyloom, long startKb, long allowanceKb, long& lastKb) {
    const auto start = Clock::now();
    while (Clock::now() - start < kMemoryBackWithin) {
        lastKb = residentKb(skyloom.process->pid());
        if (lastKb <= startKb + allowanceKb)
            return std::chrono::duration<double>(Clock::now() - start).count();
        skyloom.process->waitForOutput(std::string(1, '\0'), milliseconds(500));  // also drains the console
    }
    lastKb = residentKb(skyloom.process->pid());
    return -1;
}

// "back after 1.5 s", or that it was not.
std::string backText(double seconds, const char* within) {
    if (seconds < 0)
        return std::string("not back within ") + within + (kSanitized ? " (not waited for)" : " in 60 s");
    char text[64];
    std::snprintf(text, sizeof text, "back within %s after %.1f s", within, seconds);
    return text;
}

void printPhase(const char* name, const Phase& phase, const HeldFigures& start) {
    std::printf(
        "[hostile] %s: resident %+.1f MiB at peak (from %.1f MiB), kernel TCP memory %+.1f MiB at peak "
        "(server's "
        "unsent %.1f MiB, clients' unread %.1f MiB); fresh polls %d of %d within 1 s, %d unanswered, slowest "
        "%.0f ms\n",
        name, mib(phase.peak.residentKb - start.residentKb), mib(start.residentKb),
        mib(phase.peak.kernelKb - start.kernelKb), phase.peak.queues.serverUnsent / 1048576.0,
        phase.peak.queues.clientUnread / 1048576.0, phase.polls.withinSecond, phase.polls.polls,
        phase.polls.unanswered, 1000 * phase.polls.worstSeconds);
}

}  // namespace

// A thousand clients (a hundred when sanitized) each ask once for the full list of 2,000 aircraft
// (500) and read it at 100 bytes a second, with 1,024 descriptors for the server: what they cost beside an
// attack-free control of the same run, how a well-behaved client fares meanwhile, and how much memory is back
// once they have gone. The relay keeps every frame throughout.
TEST(HostileReplyCostTest, ACrowdOfSlowReadersOfTheFullList) {
    raiseOwnDescriptorLimit();
    Skyloom skyloom(kChildDescriptors);
    const std::size_t listBytes = feedAircraft(skyloom, kAircraft);
    ASSERT_GT(listBytes, 0u) << skyloom.tail();
    RelayProbe relay;
    ASSERT_TRUE(relay.start(*skyloom.process, skyloom.in, skyloom.out)) << skyloom.tail();
    const HeldFigures start = settled(skyloom);

    const Phase control = watchPhase(skyloom);
    Phase attack;
    int connected = 0;
    int stillServed = 0;
    long long read = 0;
    {
        SlowReaders crowd(skyloom.web, kFullList, kCrowd, kCrowdReadsPerSecond);
        attack = watchPhase(skyloom);
        connected = crowd.connected();
        stillServed = heldNow(*skyloom.process, skyloom.web).queues.serverConnections;
        read = crowd.bytesRead();
    }
    long afterKb = 0;
    const double backSeconds = waitForMemoryBack(skyloom, start.residentKb, kBackWithinKb, afterKb);
    const bool relayWhole = relay.finish();

    std::printf(
        "[hostile] slow-reader crowd: %d clients of the full list (%.2f MB, %d aircraft) reading %zu B/s, "
        "server's descriptor limit %d: %d connected, at most %d served at once, %d still served after %d s, "
        "%.1f MB read\n",
        kCrowd, listBytes / 1e6, kAircraft, kCrowdReadsPerSecond, kChildDescriptors, connected,
        attack.peak.queues.serverConnections, stillServed, static_cast<int>(kPhase.count()), read / 1e6);
    printPhase("attack-free control", control, start);
    printPhase("slow-reader crowd", attack, start);
    std::printf(
        "[hostile] after the crowd left: resident %+.1f MiB from the start, %s; relay %u of %u frames\n",
        mib(afterKb - start.residentKb), backText(backSeconds, "32 MiB").c_str(), relay.framesReceived(),
        relay.framesSent());
    std::fflush(stdout);

    EXPECT_EQ(kill(skyloom.process->pid(), 0), 0) << "the process is gone\n" << skyloom.tail();
    EXPECT_TRUE(relayWhole);
    EXPECT_GT(connected, 0);
    EXPECT_LT(attack.peak.residentKb - start.residentKb, kMaxGrowthKb);
    EXPECT_LT(attack.peak.kernelKb - start.kernelKb, kMaxKernelGrowthKb);
    EXPECT_EQ(control.polls.unanswered, 0);
    EXPECT_GT(attack.polls.polls - attack.polls.unanswered, 0);
    if (!kSanitized) {
        EXPECT_GE(backSeconds, 0) << "resident " << mib(afterKb - start.residentKb) << " MiB above";
    }
}

namespace {

constexpr int kPageCrowd = 200;
constexpr std::size_t kPageCrowdReadsPerSecond = 5000;
// Past the window over which a client's read rate is judged, and past the time in which clients
// reading at this pace were once cut short; then they read the rest as fast as it comes.
constexpr auto kPacedPhase = seconds(45);
constexpr std::size_t kFastReadsPerSecond = 4 << 20;
constexpr auto kRestWithin = seconds(60);

}  // namespace

// Two hundred clients, the viewers of a page behind a slow uplink, fetch the full list of 2,000
// aircraft (500 when sanitized) at once and read it at 5 KB a second: the server holds the list once
// and counts it once, so nobody is closed for waiting output, and every reply arrives whole.
TEST(HostileReplyCostTest, ACrowdReadingTheFullListSlowlyIsKeptAndGetsItWhole) {
    raiseOwnDescriptorLimit();
    Skyloom skyloom(0);
    const std::size_t listBytes = feedAircraft(skyloom, kAircraft);
    ASSERT_GT(listBytes, 0u) << skyloom.tail();
    const HeldFigures start = settled(skyloom);
    PeakSampler sampler(*skyloom.process, skyloom.web);
    SlowReaders crowd(skyloom.web, kFullList, kPageCrowd, kPageCrowdReadsPerSecond);
    std::this_thread::sleep_for(kPacedPhase);  // the pace measured, not a wait for an event
    const int cutWhilePaced = crowd.cutShort();
    const auto [fewestPaced, mostPaced] = crowd.readRange();
    crowd.pace(kFastReadsPerSecond);
    const auto deadline = Clock::now() + kRestWithin;
    while (crowd.whole() + crowd.cutShort() < crowd.connected() && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(200));  // the readers' own pace; bounded by the deadline
    const HeldFigures peak = sampler.stop();
    std::printf(
        "[hostile] page crowd: %d clients of the full list (%.2f MB, %d aircraft) reading %zu B/s for %d s: "
        "%d cut short meanwhile, %lld to %lld bytes read each; then read at once: %d of %d replies whole, %d "
        "cut short; resident %+.1f MiB at peak (from %.1f MiB)\n",
        kPageCrowd, listBytes / 1e6, kAircraft, kPageCrowdReadsPerSecond,
        static_cast<int>(kPacedPhase.count()), cutWhilePaced, fewestPaced, mostPaced, crowd.whole(),
        crowd.connected(), crowd.cutShort(), mib(peak.residentKb - start.residentKb), mib(start.residentKb));
    std::fflush(stdout);
    EXPECT_EQ(crowd.connected(), kPageCrowd);
    EXPECT_EQ(cutWhilePaced, 0);
    EXPECT_EQ(crowd.cutShort(), 0);
    EXPECT_EQ(crowd.whole(), kPageCrowd) << skyloom.tail();
}

namespace {

constexpr int kPictureCrowd = 500;
constexpr std::size_t kPictureBytes = 300 * 1000;
constexpr auto kPictureWatch = seconds(8);  // past the window after which unread output may be closed
// What the crowd may add: the bound on the port's waiting output, and a little read ahead for each.
// The sanitizer's allocator keeps up to 256 MiB of freed memory in quarantine on top.
constexpr long kMaxPictureGrowthKb = (kSanitized ? 48 + 256 : 48) * 1024;

}  // namespace

// Five hundred clients ask for a photograph of 300 KB from the pictures directory and read nothing:
// what the server reads of the file ahead for them stays within the port's bound, so they cost little
// memory, and a client that reads gets the whole picture meanwhile.
TEST(HostileReplyCostTest, ClientsThatDoNotReadAPictureHoldLittleMemory) {
    raiseOwnDescriptorLimit();
    char pattern[] = "/tmp/skyloom-pictures-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    std::string picture(kPictureBytes, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 7919) >> 7);
    writeFile(directory + "/4CA123.jpg", picture);
    const std::string request = httpGet("/img/aircrafts/4CA123.jpg");
    {
        Skyloom skyloom(0, {"--pictures", directory});
        {
            HttpConnection first(skyloom.web);  // what a first request makes lazily is in the baseline
            ASSERT_EQ(first.exchange(request).body.size(), kPictureBytes) << skyloom.tail();
        }
        const HeldFigures start = settled(skyloom);
        PeakSampler sampler(*skyloom.process, skyloom.web);
        SlowReaders crowd(skyloom.web, request, kPictureCrowd, 0);
        std::this_thread::sleep_for(kPictureWatch);  // the time measured, not a wait for an event
        HttpConnection reader(skyloom.web);
        const HttpReply reply = reader.exchange(request);
        const HeldFigures peak = sampler.stop();
        const int stillServed = heldNow(*skyloom.process, skyloom.web).queues.serverConnections;
        std::printf(
            "[hostile] %d clients of a picture of %zu KB reading nothing: %d connected, %d still served "
            "after "
            "%d s; resident %+.1f MiB at peak (from %.1f MiB), kernel TCP memory %+.1f MiB (server's unsent "
            "%.1f MiB, clients' unread %.1f MiB); a reader meanwhile got %zu of %zu bytes\n",
            kPictureCrowd, kPictureBytes / 1000, crowd.connected(), stillServed,
            static_cast<int>(kPictureWatch.count()), mib(peak.residentKb - start.residentKb),
            mib(start.residentKb), mib(peak.kernelKb - start.kernelKb), peak.queues.serverUnsent / 1048576.0,
            peak.queues.clientUnread / 1048576.0, reply.body.size(), kPictureBytes);
        std::fflush(stdout);
        EXPECT_EQ(crowd.connected(), kPictureCrowd);
        EXPECT_LE(peak.residentKb - start.residentKb, kMaxPictureGrowthKb);
        ASSERT_TRUE(reply.complete);
        EXPECT_TRUE(reply.body == picture);
    }
    std::remove((directory + "/4CA123.jpg").c_str());
    rmdir(directory.c_str());
}

namespace {

// Enough simulated aircraft for a full list of over 15 MB; fewer under the sanitizer, where
// building the list takes many times longer and what counts is that no reply is cut.
constexpr int kManyAircraft = kSanitized ? 8000 : 28000;
constexpr int kRepliesPerReader = 6;
constexpr long kBigListBackWithinKb = 64 * 1024;

}  // namespace

// Two clients fetch the full list of many aircraft six times each at once, reading as fast as it
// comes while the two replies together stay past the bound on waiting output: every reply arrives
// whole, and the memory they took is back soon after.
TEST(HostileReplyCostTest, TwoReadersOfALargeFullListGetEveryReplyWhole) {
    Skyloom skyloom(0);
    const std::size_t listBytes = feedAircraft(skyloom, kManyAircraft);
    ASSERT_GT(listBytes, 0u) << skyloom.tail();
    const HeldFigures start = settled(skyloom);
    PeakSampler sampler(*skyloom.process, skyloom.web);
    std::vector<int> whole(2, 0);
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&, r] {
            HttpConnection http(skyloom.web);
            for (int i = 0; i < kRepliesPerReader; ++i) {
                if (!http.send(kFullList)) return;
                const HttpReply reply = http.next(false, seconds(kSanitized ? 300 : 60));
                if (!reply.complete || aircraftListed(reply.body) < kManyAircraft) return;
                ++whole[r];
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    const HeldFigures peak = sampler.stop();
    long afterKb = 0;
    const double backSeconds = waitForMemoryBack(skyloom, start.residentKb, kBigListBackWithinKb, afterKb);
    std::printf(
        "[hostile] two readers of the full list of %d aircraft (%.1f MB), %d times each: %d and %d "
        "replies whole; resident %+.1f MiB at peak (from %.1f MiB), %+.1f MiB at the end, %s\n",
        kManyAircraft, listBytes / 1e6, kRepliesPerReader, whole[0], whole[1],
        mib(peak.residentKb - start.residentKb), mib(start.residentKb), mib(afterKb - start.residentKb),
        backText(backSeconds, "64 MiB").c_str());
    std::fflush(stdout);
    EXPECT_EQ(whole[0], kRepliesPerReader) << skyloom.tail();
    EXPECT_EQ(whole[1], kRepliesPerReader);
    if (!kSanitized) {
        EXPECT_GE(backSeconds, 0) << "resident " << mib(afterKb - start.residentKb) << " MiB above";
    }
}

namespace {

// A table whose full list (about 30 MB) is large beside the slack allowed; fewer aircraft under
// the sanitizer, where only whole replies count.
constexpr int kLargeTable = kSanitized ? 8000 : 50000;
// A list costs at most three times its text at the peak, beside a slack that does not grow with it.
constexpr long kListCostTimes = 3;
constexpr long kListCostSlackKb = 40 * 1024;

}  // namespace

// Two clients ask for the uncompressed full list of a large table at the same moment: the
// process's resident memory rises by at most three times the list's size and a fixed slack, and
// is back within 32 MiB of where it stood within a minute of the replies.
TEST(HostileReplyCostTest, TwoClientsFetchingALargeListAtOnceCostAtMostThreeTimesItsSize) {
    Skyloom skyloom(0);
    const std::size_t listBytes = feedAircraft(skyloom, kLargeTable);
    ASSERT_GT(listBytes, 0u) << skyloom.tail();
    const HeldFigures start = settled(skyloom);
    const pid_t pid = skyloom.process->pid();
    // The kernel's own high-water mark sees a peak between two samples; the sampler is the fallback.
    const bool exactPeak = resetPeakResident(pid);
    PeakSampler sampler(*skyloom.process, skyloom.web);
    HttpConnection first(skyloom.web);
    HttpConnection second(skyloom.web);
    HttpConnection* const clients[] = {&first, &second};
    for (HttpConnection* client : clients) ASSERT_TRUE(client->send(kFullList));
    std::vector<int> whole(2, 0);
    std::vector<std::thread> readers;
    for (std::size_t c = 0; c < 2; ++c) {
        readers.emplace_back([&, c] {
            const HttpReply reply = clients[c]->next(false, seconds(kSanitized ? 300 : 60));
            whole[c] = reply.complete && aircraftListed(reply.body) >= kLargeTable;
        });
    }
    for (std::thread& reader : readers) reader.join();
    const HeldFigures sampled = sampler.stop();
    const long peakKb = exactPeak ? std::max(peakResidentKb(pid), sampled.residentKb) : sampled.residentKb;
    long afterKb = 0;
    const double backSeconds = waitForMemoryBack(skyloom, start.residentKb, kBackWithinKb, afterKb);
    const long listKb = static_cast<long>(listBytes / 1024);
    std::printf(
        "[hostile] two clients at once, the full list of %d aircraft (%.1f MiB): resident %+.1f MiB at peak "
        "(%s, bound %.1f MiB; from %.1f MiB), %+.1f MiB at the end, %s\n",
        kLargeTable, mib(listKb), mib(peakKb - start.residentKb), exactPeak ? "high-water mark" : "sampled",
        mib(kListCostTimes * listKb + kListCostSlackKb), mib(start.residentKb),
        mib(afterKb - start.residentKb), backText(backSeconds, "32 MiB").c_str());
    std::fflush(stdout);
    EXPECT_TRUE(whole[0]) << skyloom.tail();
    EXPECT_TRUE(whole[1]);
    if (!kSanitized) {
        EXPECT_LE(peakKb - start.residentKb, kListCostTimes * listKb + kListCostSlackKb);
        EXPECT_GE(backSeconds, 0) << "resident " << mib(afterKb - start.residentKb) << " MiB above";
    }
}

namespace {

// A METAR of this many control bytes: each becomes a six-byte escape in the reply's JSON, which then
// exceeds the bound on a server's waiting output, while the body and its JSON together still fit the
// budget of outside replies in flight.
constexpr std::size_t kControlBytes = 17 << 18;
constexpr std::size_t kReadPerRound = 1 << 20;
constexpr auto kReadRound = milliseconds(500);

standin::Reply controlBytesMetar(const std::string&) {
    return standin::okReply(std::string(kControlBytes, '\x01'));
}

}  // namespace

// A client that asks for an answer larger than the server-wide bound on waiting output and reads
// it at its own pace, a megabyte every half second, gets every byte of it.
TEST(HostileReplyCostTest, AClientReadingAReplyLargerThanTheServerBoundGetsAllOfIt) {
    const std::string why = isolateNetwork({kMetarTextHost});
    if (!why.empty()) GTEST_SKIP() << "needs root to run in a network namespace of its own: " << why;
    standin::StandInServer metar(80, controlBytesMetar);
    Skyloom skyloom(0);
    HttpConnection client(skyloom.web);
    ASSERT_TRUE(client.send(httpPostJson(R"({"req":"api","data":{"api":"metar","q":"EDDF"}})")));
    HttpReply reply;
    const auto deadline = Clock::now() + seconds(kSanitized ? 240 : 90);
    while (!reply.complete && !client.closed && Clock::now() < deadline) {
        const auto round = Clock::now();
        for (std::size_t taken = client.buffer.size(); client.buffer.size() - taken < kReadPerRound &&
                                                       !client.closed && Clock::now() - round < kReadRound;) {
            client.readSome(kReadPerRound - (client.buffer.size() - taken), milliseconds(20));
        }
        reply = parseHttpReply(client.buffer, false, client.closed);
        std::this_thread::sleep_for(round + kReadRound - Clock::now());         // the reader's own pace
        skyloom.process->waitForOutput(std::string(1, '\0'), milliseconds(1));  // drains the console
    }
    std::printf("[hostile] a reply of %.1f MB (bound on waiting output %d MiB) read at about 2 MB/s: %s\n",
                (reply.complete ? reply.body.size() : client.buffer.size()) / 1e6,
                static_cast<int>(kMaxWaitingOutputBytes >> 20), reply.complete ? "whole" : "cut short");
    ASSERT_TRUE(reply.complete) << client.buffer.size() << " bytes before the close\n" << skyloom.tail();
    EXPECT_EQ(reply.status, 200);
    const std::string head = "{\"data\":\"";
    const std::string end = "\",\"status\":\"OK\"}\n";
    ASSERT_GT(static_cast<int64_t>(reply.body.size()), kMaxWaitingOutputBytes) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.body.compare(0, head.size(), head), 0);
    EXPECT_EQ(reply.body.compare(reply.body.size() - end.size(), end.size(), end), 0);
    // Every control byte is there, escaped alike.
    const std::size_t escapes = reply.body.size() - head.size() - end.size();
    ASSERT_EQ(escapes % kControlBytes, 0u);
    const std::string escape = reply.body.substr(head.size(), escapes / kControlBytes);
    std::size_t same = 0;
    for (std::size_t at = head.size(); at < head.size() + escapes; at += escape.size())
        same += reply.body.compare(at, escape.size(), escape) == 0 ? 1 : 0;
    EXPECT_EQ(same, kControlBytes);
}
