/*
 * Checks the command queue of AirInfo without a database. The request methods push commands in
 * call order, each tagged with its kind and carrying only its own fields. start and stop drain the
 * queue through the worker. The tests also show that stop may be called twice, that a stopped
 * AirInfo starts again, and that destroying one with commands still queued returns.
 */
#include <gtest/gtest.h>

#include "core/app/Application.h"
#include "database/AirInfo.h"

TEST(AirInfoTest, CommandsLeaveInOrderAndTellTheirKind) {
    Application app;
    AirInfo info(*app.configuration, nullptr, nullptr);
    info.requestAircraftInfo(0xABCDEF);
    info.requestRoute("KLM1", 0x484000);
    FlightRecord record;
    record.FlightID = 5;
    info.closeFlights({record, record});
    ASSERT_EQ(info.queue().size(), 3u);

    auto lookup = info.queue().tryPop();
    EXPECT_EQ(lookup->kind(), AirInfoCommand::AIRCRAFT_LOOKUP);
    EXPECT_EQ(lookup->icao, 0xABCDEF);
    auto route = info.queue().tryPop();
    EXPECT_EQ(route->kind(), AirInfoCommand::ROUTE_LOOKUP);
    EXPECT_EQ(route->flight, "KLM1");
    auto close = info.queue().tryPop();
    EXPECT_EQ(close->kind(), AirInfoCommand::CLOSE_FLIGHTS);
    // A close command carries only records: its icao stays 0 and its flight is empty.
    EXPECT_EQ(close->icao, 0);
    EXPECT_TRUE(close->flight.empty());
    ASSERT_EQ(close->records.size(), 2u);
    EXPECT_EQ(close->records.front().FlightID, 5);
    // tryPop gives nullptr on an empty queue rather than waiting.
    EXPECT_EQ(info.queue().tryPop(), nullptr);
}

TEST(AirInfoTest, StopRunsEverythingQueuedFirst) {
    Application app;
    AirInfo info(*app.configuration, nullptr, nullptr);
    info.start();
    for (uint32_t i = 0; i < 100; ++i) info.requestAircraftInfo(i);
    info.closeFlights({FlightRecord()});
    info.stop();
    // stop returns only after the 101 queued commands were handled, so the queue is already empty
    // here.
    EXPECT_TRUE(info.queue().empty());
    info.stop();  // a second stop has nothing to join
}

TEST(AirInfoTest, StartsAgainAfterAStop) {
    Application app;
    AirInfo info(*app.configuration, nullptr, nullptr);
    info.start();
    info.stop();
    // Queued while stopped, so the second start must handle it before the final stop.
    info.requestRoute("DLH4", 1);
    info.start();
    info.stop();
    EXPECT_TRUE(info.queue().empty());
}

TEST(AirInfoTest, DestructionWithQueuedCommandsIsClean) {
    Application app;
    auto info = std::make_unique<AirInfo>(*app.configuration, nullptr, nullptr);
    info->requestAircraftInfo(1);
    // Resetting runs the destructor with a command still queued and no worker ever started.
    info.reset();
}
