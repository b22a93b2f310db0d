#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "database/AirInfoCommand.h"

// The database commands that met the file locked by another program, and those posted after
// them, in their order, until the file is free again. Bounded, so that a lock that never goes
// cannot take the memory: past the bound new commands are refused (the caller logs them).
class DeferredCommands {
  public:
    using Batch = std::vector<std::shared_ptr<AirInfoCommand>>;

    // Aircraft look-ups plus flight records kept at most: hours of a busy receiver.
    static constexpr std::size_t kMaxItems = 50000;

    bool empty() const { return commands.empty(); }
    // Look-ups plus flight records kept.
    std::size_t items() const { return itemCount; }

    // Appends behind the others; false, and nothing kept, when that would pass the bound.
    bool append(std::shared_ptr<AirInfoCommand> command);
    // Puts commands taken earlier (or about to be deferred for the first time) back at the
    // front, in their order; these are never refused.
    void putBack(Batch::const_iterator first, Batch::const_iterator last);
    // The front command and those of its kind right behind it, at most `max`.
    Batch takeBatch(std::size_t max);
    // Empties the store, counting the look-ups and the flight records given up.
    void clear(std::size_t& lookups, std::size_t& flights);

    static std::size_t itemsOf(const AirInfoCommand& command);

  private:
    std::deque<std::shared_ptr<AirInfoCommand>> commands;
    std::size_t itemCount = 0;
};
