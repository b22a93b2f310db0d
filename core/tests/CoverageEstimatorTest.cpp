/*
 * Tests a position estimator that averages the latitude and longitude samples given to add. get
 * stays false and leaves its outputs untouched until twenty samples have arrived; after that it
 * returns the mean and logs an area line and a declination line once. The tests also cover
 * longitudes that straddle the date line, the rescaling of the sums past a million samples, and a
 * constructor with a fixed position that ignores every add. Each log check compares against a
 * count taken earlier, so the result does not depend on what earlier tests left in the web log.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/CoverageEstimator.h"
#include "core/Logger.h"

namespace {

// Counts the web log entries whose text contains the given string, by walking the list that
// readWebLog passes to the callback; the callback ignores its second argument.
int countLogLines(const std::string& text) {
    int count = 0;
    Logger::readWebLog([&](const std::list<WebLogEntry>& log, int32_t) {
        for (const WebLogEntry& entry : log) {
            if (entry.line.find(text) != std::string::npos) ++count;
        }
    });
    return count;
}

class CoverageEstimatorTest : public ::testing::Test {
  protected:
    // Runs before each test and turns console logging off at LOG_INFO; the assertions read only
    // the web log.
    void SetUp() override { Logger::setConsole(false, LOG_INFO); }
};

TEST_F(CoverageEstimatorTest, LearnsAfterTwentyPositionsAndLogsOnce) {
    const int areaBefore = countLogLines("Coverage area was determined");
    const int declinationBefore = countLogLines("Magnetic declination value was calculated");
    CoverageEstimator estimator;
    double lat = -1;
    double lon = -1;
    // Nineteen samples, one short of what get needs: i = 0, 2 … 18 add 4.6 ten times, and the odd
    // values of i add 4.4 nine times.
    for (int i = 0; i < 19; ++i) estimator.add(52.5, i % 2 ? 4.4 : 4.6);
    EXPECT_FALSE(estimator.get(lat, lon));
    EXPECT_EQ(lat, -1);  // untouched
    EXPECT_EQ(lon, -1);
    EXPECT_EQ(countLogLines("Coverage area was determined"), areaBefore);

    // The twentieth sample is the first that lets get succeed.
    estimator.add(52.5, 4.5);
    ASSERT_TRUE(estimator.get(lat, lon));
    EXPECT_NEAR(lat, 52.5, 1e-9);
    // The mean longitude is (10 × 4.6 + 9 × 4.4 + 4.5) / 20 = 90.1 / 20 = 4.505.
    EXPECT_NEAR(lon, 4.505, 1e-3);
    EXPECT_EQ(countLogLines("Coverage area was determined"), areaBefore + 1);
    EXPECT_EQ(countLogLines("Magnetic declination value was calculated"), declinationBefore + 1);

    // Thirty more samples must not log the area line a second time.
    for (int i = 0; i < 30; ++i) estimator.add(52.5, 4.5);
    EXPECT_EQ(countLogLines("Coverage area was determined"), areaBefore + 1);
}

TEST_F(CoverageEstimatorTest, LongitudesAcrossTheDateLineAverageToIt) {
    CoverageEstimator estimator;
    // Ten samples at 179 and ten at -179. A plain arithmetic mean would be 0, but the expected
    // result is the date line, in either sign.
    for (int i = 0; i < 20; ++i) estimator.add(-17.0, (i % 2) ? 179.0 : -179.0);
    double lat = 0;
    double lon = 0;
    ASSERT_TRUE(estimator.get(lat, lon));
    EXPECT_NEAR(lat, -17.0, 1e-9);
    EXPECT_NEAR(std::fabs(lon), 180.0, 1e-6);
}

TEST_F(CoverageEstimatorTest, SumsScaledDownPastOneMillionPositions) {
    CoverageEstimator estimator;
    for (int i = 0; i < 1000000; ++i) estimator.add(10.0, 20.0);
    EXPECT_EQ(estimator.sampleCount(), 1000000u);
    estimator.add(10.0, 20.0);
    // The add that takes the count past one million divides it by 100, which leaves 10000.
    EXPECT_EQ(estimator.sampleCount(), 10000u);
    double lat = 0;
    double lon = 0;
    ASSERT_TRUE(estimator.get(lat, lon));
    // Sums of 1000001 positions at one hundredth, over 10000: the mean drifts by one part in a million.
    EXPECT_NEAR(lat, 10.0 * 1000001 / 1000000, 1e-9);
    EXPECT_NEAR(lon, 20.0, 1e-6);
}

TEST_F(CoverageEstimatorTest, FixedPositionIgnoresAddsAndNeverLogs) {
    const int before = countLogLines("Coverage area was determined");
    CoverageEstimator estimator(51.5, -0.46);
    EXPECT_TRUE(estimator.isFixed());
    for (int i = 0; i < 25; ++i) estimator.add(10.0, 10.0);
    double lat = 0;
    double lon = 0;
    ASSERT_TRUE(estimator.get(lat, lon));
    EXPECT_EQ(lat, 51.5);
    EXPECT_EQ(lon, -0.46);
    // Adds to a fixed estimator are not counted.
    EXPECT_EQ(estimator.sampleCount(), 0u);
    EXPECT_EQ(countLogLines("Coverage area was determined"), before);
}

}  // namespace
