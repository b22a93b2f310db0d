#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/BaseStationFile.h"
#include "support/FeedPeers.h"
#include "support/SimulatorTruth.h"
#include "support/SkyloomProcess.h"

using namespace testsupport;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

using Clock = std::chrono::steady_clock;

// Longer than the relay's busy wait on a locked file (about 5 s) and its pause before the next try.
constexpr seconds kLongLock(13);

// Another program's exclusive lock on the file, from a second connection, until release().
class ForeignLock {
  public:
    explicit ForeignLock(const std::string& path) : file(path) { file.exec("BEGIN EXCLUSIVE;"); }
    ~ForeignLock() { release(); }
    void release() {
        if (held) file.exec("COMMIT;");
        held = false;
    }

  private:
    SqlFile file;
    bool held = true;
};

// The relay's log lines that hold `text`.
std::vector<std::string> linesWith(const std::string& output, const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
}

class DatabaseLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.path("basestation.sqb");
        createBaseStationFile(path);
    }
    // Starts the relay with the database and an input port, and returns the input port.
    int startRelay() {
        const int in = freeTcpPort();
        relay = std::make_unique<SkyloomProcess>(std::vector<std::string>{
            "--web", std::to_string(freeTcpPort()), "--db", path, "--inServer", std::to_string(in)});
        EXPECT_TRUE(relay->waitForOutput("inServer(" + std::to_string(in) + ") started")) << relay->output();
        return in;
    }
    // Simulated Beast traffic of `aircraft` aircraft, each heard often enough to be taken in.
    std::string traffic(int aircraft, std::set<std::string>& modeS) {
        const std::string frames = dir.path("frames.bin");
        const SimulatorTruth truth = simulate({"--seed", "23", "--aircraft", std::to_string(aircraft),
                                               "--count", std::to_string(aircraft * 1500)},
                                              frames);
        for (const auto& entry : truth.aircraft) modeS.insert(entry.first);
        return fileBytes(frames);
    }

    TempDir dir;
    std::string path;
    std::unique_ptr<SkyloomProcess> relay;
};

}  // namespace

TEST_F(DatabaseLockTest, AircraftHeardWhileAnotherProgramHoldsTheFileLockedAllReachItAfterwards) {
    std::set<std::string> flown;
    const std::string frames = traffic(100, flown);
    ASSERT_EQ(flown.size(), 100u);
    const int in = startRelay();
    ASSERT_TRUE(relay->waitForOutput("Open DB session")) << relay->output();
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    {
        ForeignLock lock(path);
        const auto lockedAt = Clock::now();
        ASSERT_TRUE(receiver.sendAll(frames));
        ASSERT_TRUE(relay->waitForOutput(path + " locked by another program: aircraft and flights are kept",
                                         seconds(20)))
            << relay->output();
        // Hold it through more than one try of the relay, reading its console meanwhile.
        relay->waitForOutput(std::string(1, '\0'),
                             std::chrono::duration_cast<milliseconds>(lockedAt + kLongLock - Clock::now()));
        lock.release();
    }
    // Every aircraft of the period and its flight reach the file.
    ASSERT_TRUE(waitForValue(path, "SELECT COUNT(*) FROM Flights", 100, seconds(30))) << relay->output();
    relay->signal(SIGTERM);
    ASSERT_EQ(relay->waitExit(seconds(30)), 0) << relay->output();

    SqlFile f(path);
    std::set<std::string> stored;
    for (const std::string& row : f.rows("SELECT ModeS FROM Aircraft")) stored.insert(row);
    EXPECT_EQ(stored, flown);
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Flights"), 100);
    EXPECT_EQ(f.number("SELECT COUNT(DISTINCT AircraftID) FROM Flights"), 100);
    // Every flight closed at shutdown with its values.
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Flights WHERE EndTime IS NULL OR NumModeSMsgRec=0"), 0);
    EXPECT_EQ(f.number("SELECT COUNT(*) FROM Sessions WHERE EndTime IS NOT NULL"), 1);

    const std::string& out = relay->output();
    // One line when the lock is met, one when everything kept is written, whatever the tries between.
    EXPECT_EQ(linesWith(out, path + " locked by another program: ").size(), 1u) << out;
    EXPECT_EQ(
        linesWith(out, path + " free again: the 100 aircraft look-ups and flight closings kept while it was "
                              "locked are written")
            .size(),
        1u)
        << out;
    for (const std::string& line : linesWith(out, "ERROR")) {
        EXPECT_NE(line.find(path), std::string::npos) << line;  // every error line names the file
        EXPECT_EQ(line.find("not written"), std::string::npos) << line;
        EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
    }
}

TEST_F(DatabaseLockTest, AStopWhileTheFileIsStillLockedEndsWithinSecondsAndSaysWhatIsLost) {
    std::set<std::string> flown;
    const std::string frames = traffic(10, flown);
    const int in = startRelay();
    ASSERT_TRUE(relay->waitForOutput("Open DB session")) << relay->output();
    TcpPeer receiver;
    ASSERT_TRUE(receiver.connect(in));
    ForeignLock lock(path);
    ASSERT_TRUE(receiver.sendAll(frames));
    ASSERT_TRUE(relay->waitForOutput(path + " locked by another program", seconds(20))) << relay->output();
    const auto stopAt = Clock::now();
    relay->signal(SIGTERM);
    ASSERT_EQ(relay->waitExit(seconds(30)), 0) << relay->output();
    const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopAt).count();
    // One more busy wait for what was kept and one for the session row.
    EXPECT_LT(stopSeconds, 20.0);
    std::printf("[ measured ] SIGTERM to exit with the file locked: %.1f s\n", stopSeconds);
    const std::string& out = relay->output();
    EXPECT_EQ(linesWith(out, path + " still locked by another program at shutdown: " +
                                 std::to_string(flown.size()) + " aircraft look-ups and " +
                                 std::to_string(flown.size()) + " flight closings not written")
                  .size(),
              1u)
        << out;
    EXPECT_EQ(linesWith(out, "Closed successfully").size(), 1u) << out;
    lock.release();
    EXPECT_EQ(SqlFile(path).number("SELECT COUNT(*) FROM Flights"), 0);
}
