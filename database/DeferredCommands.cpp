/*
 * Keeps deferred commands in a deque with a running item count, where a closing counts one item
 * per flight record and any other command counts one. append refuses what would pass kMaxItems,
 * takeBatch and putBack move commands out and back with the count kept in step, and clear reports
 * what was given up.
 */
#include "database/DeferredCommands.h"

#include <utility>

std::size_t DeferredCommands::itemsOf(const AirInfoCommand& command) {
    return command.kind() == AirInfoCommand::CLOSE_FLIGHTS ? command.records.size() : 1;
}

bool DeferredCommands::append(std::shared_ptr<AirInfoCommand> command) {
    const std::size_t items = itemsOf(*command);
    // E.g. with 49,999 items kept, a closing of two records is refused while a look-up still fits.
    if (itemCount + items > kMaxItems) return false;
    itemCount += items;
    commands.push_back(std::move(command));
    return true;
}

void DeferredCommands::putBack(Batch::const_iterator first, Batch::const_iterator last) {
    for (auto it = first; it != last; ++it) itemCount += itemsOf(**it);
    // Inserted as one range, so the put-back commands keep their order ahead of everything kept
    // since.
    commands.insert(commands.begin(), first, last);
}

DeferredCommands::Batch DeferredCommands::takeBatch(std::size_t max) {
    Batch batch;
    if (commands.empty()) return batch;
    const AirInfoCommand::Kind kind = commands.front()->kind();
    while (!commands.empty() && batch.size() < max && commands.front()->kind() == kind) {
        itemCount -= itemsOf(*commands.front());
        batch.push_back(std::move(commands.front()));
        commands.pop_front();
    }
    return batch;
}

void DeferredCommands::clear(std::size_t& lookups, std::size_t& flights) {
    for (const auto& command : commands) {
        if (command->kind() == AirInfoCommand::CLOSE_FLIGHTS) {
            flights += command->records.size();
        } else {
            ++lookups;
        }
    }
    commands.clear();
    itemCount = 0;
}
