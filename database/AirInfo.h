#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/ThrottledError.h"
#include "core/aircraft/FlightRecord.h"
#include "core/aircraft/FlightRecorder.h"
#include "database/AirInfoCommand.h"
#include "database/BlockingQueue.h"
#include "database/DeferredCommands.h"

class AircraftTable;
class BaseStationDb;
class Configuration;
struct sqlite3;

// Keeps every database access off the main thread: the aircraft table posts commands, one
// worker thread runs them in order. Look-ups and closings that meet the file locked by another
// program are kept, in order, and run again once it is free.
class AirInfo final : public FlightRecorder {
  public:
    // The BaseStation file is absent without "db" or "dbro"; the table is where what the worker
    // learns is written, absent when nothing is to be written back.
    AirInfo(const Configuration& configuration, BaseStationDb* baseStationDb, AircraftTable* aircraftTable);
    ~AirInfo();
    AirInfo(const AirInfo&) = delete;
    AirInfo& operator=(const AirInfo&) = delete;

    // Posting side; each call queues one command.
    void requestAircraftInfo(uint32_t icao) override;
    void requestRoute(const std::string& callsign, uint32_t icao) override;
    void closeFlights(const std::list<FlightRecord>& records) override;

    // Starts the worker thread with a clear stop flag.
    void start();
    // Asks the worker to end once the queue is empty and waits for it; never from the worker.
    void stop();
    // The worker thread's body.
    void run();
    // Closes the route database when it is open; safe to call again.
    void close();

    BlockingQueue& queue() { return commands; }

    // Commands run in one transaction at most; bounds what one failure has to redo.
    static constexpr std::size_t kMaxBatch = 200;
    // The pause between two attempts on a locked file, each of which waits a few seconds itself.
    static constexpr std::chrono::seconds kRetryDelay{5};

  private:
    using Batch = DeferredCommands::Batch;
    using Clock = std::chrono::steady_clock;

    void openRouteDb();
    // Runs the command, with the commands of its kind queued right behind it.
    void runCommand(std::shared_ptr<AirInfoCommand> command);
    Batch takeBatch(std::shared_ptr<AirInfoCommand> first);
    // Runs a batch of one kind; returns how many of its commands are done, the rest having
    // met the locked file.
    std::size_t runBatch(const Batch& batch);

    // Waiting for a locked file (AirInfoRetry.cpp).
    void deferFrom(const Batch& batch, std::size_t from);
    void keepQueuedForLater();
    void retryDeferred();
    void holdFlights(const Batch& lookups);
    void resolveHeldFlights(AirInfoCommand& command);
    void giveUp();
    std::string databaseFile() const;
    // Writes what the throttled error lines owe once their interval is over.
    void flushErrorLines();

    struct Lookup;
    std::size_t lookUpAircraft(const Batch& batch);
    void readAndOpen(std::vector<Lookup>& lookups);
    void handOverFlights(std::vector<Lookup>& lookups);
    void lookUpRoute(const AirInfoCommand& command);
    std::size_t writeClosedFlights(const Batch& batch);

    sqlite3* routeDb = nullptr;
    BlockingQueue commands;
    std::thread worker;
    const Configuration& configuration;
    BaseStationDb* baseStationDb;
    AircraftTable* aircraftTable;
    std::atomic<bool> stopping{false};

    // The worker's own, while the file is locked.
    DeferredCommands deferred;
    Clock::time_point nextAttempt;
    std::size_t keptWhileLocked = 0;
    // Stand-in flight id -> row id, for the closings posted under the stand-in.
    std::unordered_map<int64_t, int64_t> heldFlights;
    int64_t nextStandIn = -1;
    std::unique_ptr<ThrottledError> droppedLine;
    // The worker's error lines about single commands, which repeat with every aircraft or
    // callsign while a file keeps failing.
    ThrottledErrors errorLines;
};
