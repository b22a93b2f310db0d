#include "database/AirInfo.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <exception>
#include <utility>

#include "core/Configuration.h"
#include "core/Logger.h"
#include "database/BaseStationDb.h"
#include "database/BaseStationDbException.h"

namespace {
// An idle worker looks at its queue this often; a command waits at most this long.
constexpr std::chrono::milliseconds kIdlePoll(100);
}  // namespace

AirInfo::AirInfo(const Configuration& configuration, BaseStationDb* baseStationDb,
                 AircraftTable* aircraftTable)
    : configuration(configuration), baseStationDb(baseStationDb), aircraftTable(aircraftTable) {}

AirInfo::~AirInfo() {
    stop();
    close();
}

void AirInfo::requestAircraftInfo(uint32_t icao) {
    auto command = std::make_shared<AirInfoCommand>();
    command->icao = static_cast<int32_t>(icao);
    command->requested = static_cast<uint32_t>(std::time(nullptr));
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

void AirInfo::openRouteDb() {
    if (routeDb != nullptr) return;
    const std::string& path = configuration.flightRouteDbFile;
    if (path.empty()) return;
    Logger::debug("sqlite3_open " + path);
    if (sqlite3_open_v2(path.c_str(), &routeDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) return;
    // Route look-ups stay off for the run.
    Logger::error("FlightRoutesDb " + path + " " + (routeDb ? sqlite3_errmsg(routeDb) : "out of memory"));
    sqlite3_close(routeDb);
    routeDb = nullptr;
}

void AirInfo::run() {
    openRouteDb();
    for (;;) {
        flushErrorLines();
        if (!deferred.empty()) {
            // The file was locked: what comes meanwhile waits behind what is kept, in order.
            keepQueuedForLater();
            if (stopping || Clock::now() >= nextAttempt) {
                retryDeferred();
            } else {
                std::this_thread::sleep_for(kIdlePoll);
            }
            continue;
        }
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
        runCommand(std::move(command));
    }
}

AirInfo::Batch AirInfo::takeBatch(std::shared_ptr<AirInfoCommand> first) {
    const AirInfoCommand::Kind kind = first->kind();
    Batch batch{std::move(first)};
    while (batch.size() < kMaxBatch) {
        auto next = commands.tryPopKind(kind);
        if (!next) break;
        batch.push_back(std::move(next));
    }
    return batch;
}

void AirInfo::runCommand(std::shared_ptr<AirInfoCommand> command) {
    // Commands of one kind waiting together share one transaction: one write to the disk for
    // all of them, not one or two each. A route look-up reads another file and runs alone.
    const Batch batch = command->kind() == AirInfoCommand::ROUTE_LOOKUP ? Batch{std::move(command)}
                                                                        : takeBatch(std::move(command));
    const std::size_t done = runBatch(batch);
    if (done < batch.size()) deferFrom(batch, done);
}

std::size_t AirInfo::runBatch(const Batch& batch) {
    try {
        switch (batch.front()->kind()) {
            case AirInfoCommand::CLOSE_FLIGHTS:
                return writeClosedFlights(batch);
            case AirInfoCommand::AIRCRAFT_LOOKUP:
                return lookUpAircraft(batch);
            case AirInfoCommand::ROUTE_LOOKUP:
                for (const auto& command : batch) lookUpRoute(*command);
                return batch.size();
        }
    } catch (const BaseStationDbLockedException&) {
        return 0;  // nothing of it was kept: the whole batch again later
    } catch (const BaseStationDbException&) {
        // Logged where it arose; the next command goes on.
    } catch (const std::exception& e) {
        errorLines.report(std::string("AirInfo ") + e.what());
    }
    return batch.size();
}

void AirInfo::flushErrorLines() {
    // Between commands: a count waits for this round at most, not for the next failure.
    errorLines.flush();
    if (droppedLine) droppedLine->flush();
    if (baseStationDb != nullptr) baseStationDb->flushErrorLines();
}

void AirInfo::close() {
    Logger::debug("AirInfo::close()");
    if (routeDb == nullptr) return;
    if (sqlite3_close(routeDb) != SQLITE_OK) {
        Logger::error(std::string("sqlite3_close ") + sqlite3_errmsg(routeDb));
    }
    routeDb = nullptr;
}
