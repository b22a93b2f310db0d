#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/aircraft/FlightRecord.h"
#include "database/AirInfoCommand.h"
#include "database/BlockingQueue.h"

class Application;
struct sqlite3;

// Keeps every database access off the main thread: the aircraft table posts commands, one
// worker thread runs them in order.
class AirInfo {
  public:
    explicit AirInfo(Application* application);
    ~AirInfo();
    AirInfo(const AirInfo&) = delete;
    AirInfo& operator=(const AirInfo&) = delete;

    // Posting side; each call queues one command.
    void requestAircraftInfo(uint32_t icao);
    void requestRoute(const std::string& callsign, uint32_t icao);
    void closeFlights(const std::list<FlightRecord>& records);

    // Starts the worker thread with a clear stop flag.
    void start();
    // Asks the worker to end once the queue is empty and waits for it; never from the worker.
    void stop();
    // The worker thread's body.
    void run();
    // Closes the route database when it is open; safe to call again.
    void close();

    BlockingQueue& queue() { return commands; }

  private:
    void openRouteDb();
    // Runs the command, with the commands of its kind queued right behind it.
    void runCommand(std::shared_ptr<AirInfoCommand> command);
    std::vector<std::shared_ptr<AirInfoCommand>> takeBatch(std::shared_ptr<AirInfoCommand> first);
    struct Lookup;
    void lookUpAircraft(const std::vector<uint32_t>& icaos);
    void readAndOpen(std::vector<Lookup>& lookups);
    void handOverFlights(std::vector<Lookup>& lookups);
    void lookUpRoute(const AirInfoCommand& command);
    void writeClosedFlights(const std::vector<std::shared_ptr<AirInfoCommand>>& batch);

    sqlite3* routeDb = nullptr;
    BlockingQueue commands;
    std::thread worker;
    Application* application;
    std::atomic<bool> stopping{false};
};
