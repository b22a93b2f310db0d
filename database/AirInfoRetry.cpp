#include <string>
#include <utility>

#include "core/Logger.h"
#include "database/AirInfo.h"
#include "database/BaseStationDb.h"

// While another program holds the BaseStation file locked, look-ups and closings wait here in
// their order and are tried again every few seconds; at shutdown one more try, then they go.

std::string AirInfo::databaseFile() const {
    return baseStationDb != nullptr ? baseStationDb->fileName() : std::string();
}

// The unfinished tail is batch[from] onwards. It goes back into the deferred commands so that it
// is tried again before anything kept after it.
void AirInfo::deferFrom(const Batch& batch, std::size_t from) {
    // A command kept before is back from a retry: the lock began earlier.
    const bool lockBegins = deferred.empty() && !batch[from]->deferred;
    deferred.putBack(batch.begin() + static_cast<std::ptrdiff_t>(from), batch.end());
    // A stop leaves no time for another wait: everything kept or still queued is counted in a log
    // line and dropped.
    if (stopping) {
        giveUp();
        return;
    }
    if (lockBegins) {
        Logger::error(
            databaseFile() +
            " locked by another program: aircraft and flights are kept and written once it is free");
        keptWhileLocked = 0;
    }
    Batch lookups;
    for (std::size_t i = from; i < batch.size(); ++i) {
        // A command is counted only the first time it is kept, so a retry that fails again does
        // not count it twice.
        if (!batch[i]->deferred) keptWhileLocked += DeferredCommands::itemsOf(*batch[i]);
        batch[i]->deferred = true;
        if (batch[i]->kind() == AirInfoCommand::AIRCRAFT_LOOKUP) lookups.push_back(batch[i]);
    }
    holdFlights(lookups);
    nextAttempt = Clock::now() + kRetryDelay;
}

void AirInfo::keepQueuedForLater() {
    Batch lookups;
    // Route look-ups read the route file, not the locked one, so they run at once instead of
    // waiting.
    while (std::shared_ptr<AirInfoCommand> command = commands.tryPop()) {
        if (command->kind() == AirInfoCommand::ROUTE_LOOKUP) {
            runBatch(Batch{command});  // another file
            continue;
        }
        // A false result means the limit on kept items is reached. The command is dropped, and one
        // throttled line, created on the first drop, reports each drop.
        if (!deferred.append(command)) {
            if (!droppedLine) {
                droppedLine = std::make_unique<ThrottledError>(
                    databaseFile() +
                    " locked by another program too long: " + std::to_string(DeferredCommands::kMaxItems) +
                    " aircraft and flights kept already, a look-up or flight closing dropped");
            }
            droppedLine->report();
            continue;
        }
        keptWhileLocked += DeferredCommands::itemsOf(*command);
        command->deferred = true;
        if (command->kind() == AirInfoCommand::AIRCRAFT_LOOKUP) lookups.push_back(std::move(command));
    }
    holdFlights(lookups);
}

void AirInfo::retryDeferred() {
    // Up to kMaxBatch of the kept commands are tried, in order. A batch that fails again defers
    // its rest and restarts the delay.
    const Batch batch = deferred.takeBatch(kMaxBatch);
    const std::size_t done = runBatch(batch);
    if (done < batch.size()) {
        deferFrom(batch, done);
        return;
    }
    // The "free again" line is written only once the last kept command is done.
    if (deferred.empty()) {
        Logger::info(databaseFile() + " free again: the " + std::to_string(keptWhileLocked) +
                     " aircraft look-ups and flight closings kept while it was locked are written");
    }
}

void AirInfo::giveUp() {
    std::size_t lookups = 0, flights = 0;
    deferred.clear(lookups, flights);
    while (std::shared_ptr<AirInfoCommand> command = commands.tryPop()) {
        if (command->kind() == AirInfoCommand::CLOSE_FLIGHTS) {
            flights += command->records.size();
        } else if (command->kind() == AirInfoCommand::AIRCRAFT_LOOKUP) {
            ++lookups;
        }
    }
    Logger::error(databaseFile() +
                  " still locked by another program at shutdown: " + std::to_string(lookups) +
                  " aircraft look-ups and " + std::to_string(flights) + " flight closings not written");
}
