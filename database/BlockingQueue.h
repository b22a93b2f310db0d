#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "database/AirInfoCommand.h"

// The database worker's queue: commands leave in the order they were put in. The lock is
// held only to put one command in or take one out.
class BlockingQueue {
  public:
    void push(std::shared_ptr<AirInfoCommand> command);
    // The front command, or null when the queue is empty.
    std::shared_ptr<AirInfoCommand> tryPop();
    // The front command when it is of the given kind, else null.
    std::shared_ptr<AirInfoCommand> tryPopKind(AirInfoCommand::Kind kind);
    bool empty() const;
    std::size_t size() const;

  private:
    std::deque<std::shared_ptr<AirInfoCommand>> commands;
    mutable std::mutex lock;
    std::condition_variable ready;
};
