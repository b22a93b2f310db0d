#include "database/AirInfo.h"

#include <sqlite3.h>

#include <chrono>
#include <utility>

#include "core/Logger.h"

namespace {
// An idle worker looks at its queue this often; a command waits at most this long.
constexpr std::chrono::milliseconds kIdlePoll(100);
}  // namespace

AirInfo::AirInfo(Application* application) : application(application) {}

AirInfo::~AirInfo() {
    stop();
    close();
}

void AirInfo::requestAircraftInfo(uint32_t icao) {
    auto command = std::make_shared<AirInfoCommand>();
    command->icao = static_cast<int32_t>(icao);
    commands.push(std::move(command));
}

void AirInfo::requestRoute(const std::string& callsign, uint32_t icao) {
    auto command = std::make_shared<AirInfoCommand>();
    command->flight = callsign;
    command->icao = static_cast<int32_t>(icao);
    commands.push(std::move(command));
}

void AirInfo::closeFlights(const std::list<FlightRecord>& records) {
    auto command = std::make_shared<AirInfoCommand>();
    command->records = records;
    commands.push(std::move(command));
}

void AirInfo::start() {
    if (worker.joinable()) return;
    stopping = false;
    worker = std::thread([this] { run(); });
}

void AirInfo::stop() {
    stopping = true;
    if (worker.joinable()) worker.join();
}

void AirInfo::run() {
    for (;;) {
        // Everything posted before or during the stop is still run.
        if (stopping && commands.empty()) {
            close();
            return;
        }
        std::shared_ptr<AirInfoCommand> command = commands.tryPop();
        if (!command) {
            std::this_thread::sleep_for(kIdlePoll);
            continue;
        }
        runCommand(*command);
    }
}

void AirInfo::runCommand(const AirInfoCommand& command) {
    // Each kind is run against the BaseStation database by its writer; until that is wired
    // in, a command is consumed here so that the queue never grows without bound.
    if (application == nullptr) return;
    switch (command.kind()) {
        case AirInfoCommand::CLOSE_FLIGHTS:
        case AirInfoCommand::AIRCRAFT_LOOKUP:
        case AirInfoCommand::ROUTE_LOOKUP:
            break;
    }
}

void AirInfo::close() {
    Logger::debug("AirInfo::close()");
    if (routeDb == nullptr) return;
    if (sqlite3_close(routeDb) != SQLITE_OK) {
        Logger::error(std::string("sqlite3_close ") + sqlite3_errmsg(routeDb));
    }
    routeDb = nullptr;
}
