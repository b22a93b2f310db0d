/*
 * Tests the static Logger mostly through its in-memory web log, which readWebLog hands over newest
 * first as entries with a line, a level and a sequence number. Each fixture test calls
 * Logger::close before and after, so level, console and file settings do not carry from one test
 * to the next. setConsole sets console output and the level for the web log, and openFile sets a
 * separate level for a file. The death test runs in a fresh process so that it sees the very first
 * sequence number.
 */
#include "core/Logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// next receives the callback's sequence argument; going by the tests below, it is the number the
// next logging call will take.
std::vector<WebLogEntry> webLogNow(int* next = nullptr) {
    std::vector<WebLogEntry> entries;
    Logger::readWebLog([&](const std::list<WebLogEntry>& log, int sequence) {
        entries.assign(log.begin(), log.end());
        if (next) *next = sequence;
    });
    return entries;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::close(); }
    void TearDown() override { Logger::close(); }
};

}  // namespace

TEST_F(LoggerTest, LineLayoutIsTimeTwoBlanksLevelWordMessage) {
    Logger::setConsole(false, LOG_DEBUG);
    Logger::info("X");
    Logger::error("boom");
    Logger::debug("detail");
    const std::vector<WebLogEntry> log = webLogNow();
    // Newest first, so log[0] holds the debug line and log[2] the info line.
    ASSERT_EQ(log.size(), 3u);
    // The stamp is 23 characters followed by two blanks, hence substr(25); the level word is then
    // padded to nine columns.
    const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}  )");
    EXPECT_TRUE(std::regex_search(log[2].line, stamp)) << log[2].line;
    EXPECT_EQ(log[2].line.substr(25), "INFO     X");
    EXPECT_EQ(log[1].line.substr(25), "ERROR    boom");
    EXPECT_EQ(log[0].line.substr(25), "DEBUG    detail");
    EXPECT_EQ(log[0].level, LOG_DEBUG);
}

TEST_F(LoggerTest, LevelDecidesWhatIsStoredButEveryLineTakesASequenceNumber) {
    struct Case {
        int level;
        std::size_t stored;
    } cases[] = {{LOG_INFO, 2}, {LOG_DISABLED, 0}, {LOG_ERROR, 1}, {LOG_DEBUG, 4}, {9, 4}};
    for (const Case& c : cases) {
        Logger::close();
        Logger::setConsole(false, c.level);
        int before = 0;
        webLogNow(&before);
        Logger::info("i");
        Logger::error("e");
        Logger::debug("d");
        Logger::debugLazy([] { return std::string("lazy"); });
        int after = 0;
        EXPECT_EQ(webLogNow(&after).size(), c.stored) << c.level;
        // The four calls advance the sequence by four even when none of them is stored.
        EXPECT_EQ(after - before, 4) << c.level;
    }
}

TEST_F(LoggerTest, LazyDebugBuildsNoTextWhenWrittenNowhere) {
    Logger::setConsole(false, LOG_INFO);
    int built = 0;
    Logger::debugLazy([&] {
        ++built;
        return std::string("never");
    });
    // The builder never ran because the level excludes debug and the console is off.
    EXPECT_EQ(built, 0);
    Logger::setConsole(false, LOG_DEBUG);
    Logger::debugLazy([&] {
        ++built;
        return std::string("stored");
    });
    EXPECT_EQ(built, 1);
}

TEST_F(LoggerTest, WebLogKeepsTheNewestThousandLines) {
    Logger::setConsole(false, LOG_INFO);
    for (int i = 0; i < 1005; ++i) Logger::info("line " + std::to_string(i));
    const std::vector<WebLogEntry> log = webLogNow();
    ASSERT_EQ(log.size(), 1000u);
    EXPECT_EQ(log.front().line.substr(25), "INFO     line 1004");
    EXPECT_EQ(log.back().line.substr(25), "INFO     line 5");
    // Newest first, each entry's sequence is one above the next entry's.
    for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i - 1].sequence, log[i].sequence + 1);
}

TEST_F(LoggerTest, ConsoleGetsLinesOnlyWhenEnabled) {
    testing::internal::CaptureStdout();
    Logger::setConsole(true, LOG_INFO);
    Logger::info("shown");
    Logger::debug("hidden");
    // Console output is turned off before "silent" is logged while the capture is still running.
    Logger::setConsole(false, LOG_INFO);
    Logger::info("silent");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("INFO     shown\n"), std::string::npos);
    EXPECT_EQ(out.find("hidden"), std::string::npos);
    EXPECT_EQ(out.find("silent"), std::string::npos);
}

TEST_F(LoggerTest, FileIsAppendedNeverTruncated) {
    // mkstemp replaces the X's and creates the file, which then gets a first line of its own.
    char path[] = "/tmp/skyloom-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::write(fd, "earlier\n", 8);
    ::close(fd);
    Logger::setConsole(false, LOG_INFO);
    // The file level (ERROR) is separate from the web-log level (INFO), so the info line is kept
    // in memory but not written to the file.
    Logger::openFile(path, LOG_ERROR);
    Logger::info("not in file");
    Logger::error("in file");
    // Closing before reading makes sure the file holds the line.
    Logger::close();
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    // rfind at position 0 checks that the file still begins with the earlier line, so opening
    // appended rather than truncated.
    EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
    EXPECT_NE(text.find("ERROR    in file\n"), std::string::npos);
    EXPECT_EQ(text.find("not in file"), std::string::npos);
    unlink(path);
}

TEST_F(LoggerTest, MissingFileIsCreatedAndUnopenableOneIsReported) {
    // The process id keeps the name apart from other runs, and the unlink makes sure the file does
    // not exist yet.
    const std::string path = "/tmp/skyloom-log-new-" + std::to_string(getpid());
    unlink(path.c_str());
    Logger::openFile(path, LOG_INFO);
    Logger::info("first");
    Logger::close();
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    unlink(path.c_str());

    testing::internal::CaptureStderr();
    Logger::openFile("/nonexistent-dir/x.log", LOG_INFO);
    // An unopenable path produces exactly this line on stderr, and the call still returns
    // normally.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open logfile /nonexistent-dir/x.log\n");
}

// Web clients ask for the lines after the last one they have, starting from 0: the first
// line of the process must be number 1, or the banner never reaches the page.
TEST(LoggerSequenceDeathTest, FirstLineOfTheProcessIsNumberOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a copy of this one
    // The child exits 0 only if the sequence is 1 before any line, and the banner is then the
    // single entry, numbered 1.
    EXPECT_EXIT(
        {
            int next = 0;
            webLogNow(&next);
            Logger::setConsole(false, LOG_INFO);
            Logger::info("banner");
            const std::vector<WebLogEntry> log = webLogNow();
            std::exit(next == 1 && log.size() == 1 && log[0].sequence == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
