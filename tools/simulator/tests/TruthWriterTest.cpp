/*
 * Tests the writer that records a traffic model's aircraft list and its position frames to a JSON
 * file, which each test reads back with Boost's property tree parser. Every test builds a model
 * from settings, opens the writer against a path and the model, and checks what `open` returns.
 * The first two tests also record frames, close the writer, and only then parse the file.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <string>

#include "tools/simulator/TrafficModel.h"
#include "tools/simulator/TruthWriter.h"
#include "tools/simulator/tests/FrameReading.h"

using namespace sim;

TEST(TruthWriterTest, WritesAircraftAndEveryPositionAsJson) {
    TrafficSettings settings;
    settings.seed = 9;
    settings.aircraft = 12;
    settings.onGround = 2;
    TrafficModel model(settings);
    const std::string path = simtest::scratchPath("sim_truth_test.json");

    TruthWriter truth;
    std::string error;
    ASSERT_TRUE(truth.open(path, model, error)) << error;
    int positions = 0;
    EmittedFrame firstPosition;
    for (int i = 0; i < 3000; ++i) {
        const EmittedFrame e = model.next();
        // Only airborne and surface position frames are recorded, so the JSON's positions array
        // must end up with exactly `positions` entries.
        if (e.kind == FrameKind::AirbornePosition || e.kind == FrameKind::SurfacePosition) {
            if (positions == 0) {
                firstPosition = e;
            }
            // The third argument is true only for the first recorded frame, so the first entry
            // should read as corrupted and later ones should not.
            truth.recordPosition(e, model.aircraft()[e.aircraft].identity(), positions == 0);
            ++positions;
        }
    }
    ASSERT_TRUE(truth.close());

    boost::property_tree::ptree root;
    boost::property_tree::read_json(path, root);
    EXPECT_EQ(root.get<int>("seed"), 9);
    const auto& aircraft = root.get_child("aircraft");
    ASSERT_EQ(aircraft.size(), 12u);
    int ground = 0;
    std::size_t index = 0;
    // The aircraft array is expected in the same order as `model.aircraft()`, so `index` walks the
    // model in step with the JSON entries.
    for (const auto& entry : aircraft) {
        const AircraftIdentity& id = model.aircraft()[index++].identity();
        char icao[8];
        // The ICAO address is compared as six zero-padded uppercase hex digits, so 0xABC becomes
        // "000ABC". The 8-byte buffer holds the six digits plus the terminator.
        std::snprintf(icao, sizeof icao, "%06X", static_cast<unsigned>(id.icao));
        EXPECT_EQ(entry.second.get<std::string>("icao"), icao);
        EXPECT_EQ(entry.second.get<std::string>("callsign"), id.callsign);
        EXPECT_EQ(entry.second.get<std::string>("squawk").size(), 4u);
        // Each grounded aircraft adds 1 to `ground`, so the total should equal
        // `settings.onGround`, which is 2.
        ground += entry.second.get<bool>("onGround");
    }
    EXPECT_EQ(ground, 2);

    const auto& recorded = root.get_child("positions");
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(positions));
    const auto& first = recorded.front().second;
    EXPECT_EQ(first.get<std::uint64_t>("frame"), firstPosition.index);
    EXPECT_NEAR(first.get<double>("time"), firstPosition.time, 1e-6);
    EXPECT_NEAR(first.get<double>("lat"), firstPosition.state.position.lat, 1e-6);
    EXPECT_NEAR(first.get<double>("lon"), firstPosition.state.position.lon, 1e-6);
    EXPECT_NEAR(first.get<double>("altitude"), firstPosition.state.altitudeFeet, 0.5);
    EXPECT_NEAR(first.get<double>("groundSpeed"), firstPosition.state.groundSpeedKnots, 0.005);
    EXPECT_NEAR(first.get<double>("track"), firstPosition.state.trackDegrees, 0.005);
    EXPECT_TRUE(first.get<bool>("corrupted"));
    // `back` differs from `front` only if more than one position was recorded in the 3000 frames.
    EXPECT_FALSE(recorded.back().second.get<bool>("corrupted"));
    std::remove(path.c_str());
}

// When no positions are recorded, closing must still leave parseable JSON: one aircraft entry and
// an empty positions array.
TEST(TruthWriterTest, EmptyRunIsStillAValidDocument) {
    TrafficSettings settings;
    settings.aircraft = 1;
    TrafficModel model(settings);
    const std::string path = simtest::scratchPath("sim_truth_empty.json");
    TruthWriter truth;
    std::string error;
    ASSERT_TRUE(truth.open(path, model, error)) << error;
    ASSERT_TRUE(truth.close());
    boost::property_tree::ptree root;
    boost::property_tree::read_json(path, root);
    EXPECT_EQ(root.get_child("aircraft").size(), 1u);
    EXPECT_EQ(root.get_child("positions").size(), 0u);
    std::remove(path.c_str());
}

TEST(TruthWriterTest, UnwritablePathIsReported) {
    TrafficSettings settings;
    settings.aircraft = 1;
    TrafficModel model(settings);
    TruthWriter truth;
    std::string error;
    // `open` fails because the directory does not exist, and its error text must name the path it
    // tried.
    EXPECT_FALSE(truth.open("/nonexistent-directory/truth.json", model, error));
    EXPECT_NE(error.find("/nonexistent-directory/truth.json"), std::string::npos);
}
