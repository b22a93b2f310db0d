/*
 * A mutex-guarded first-in first-out list of shared commands: push appends at the back and signals
 * one waiter, and the try-pop methods take from the front without waiting, returning null when
 * nothing fits.
 */
#include "database/BlockingQueue.h"

#include <utility>

void BlockingQueue::push(std::shared_ptr<AirInfoCommand> command) {
    {
        std::lock_guard<std::mutex> guard(lock);
        commands.push_back(std::move(command));
    }
    // The notify comes after the guard is released, so a woken thread does not block at once on
    // the lock.
    ready.notify_one();
}

std::shared_ptr<AirInfoCommand> BlockingQueue::tryPop() {
    std::lock_guard<std::mutex> guard(lock);
    if (commands.empty()) return nullptr;
    std::shared_ptr<AirInfoCommand> front = std::move(commands.front());
    commands.pop_front();
    return front;
}

std::shared_ptr<AirInfoCommand> BlockingQueue::tryPopKind(AirInfoCommand::Kind kind) {
    std::lock_guard<std::mutex> guard(lock);
    // Only the front is checked: a matching command behind one of another kind stays, keeping
    // order.
    if (commands.empty() || commands.front()->kind() != kind) return nullptr;
    std::shared_ptr<AirInfoCommand> front = std::move(commands.front());
    commands.pop_front();
    return front;
}

bool BlockingQueue::empty() const {
    std::lock_guard<std::mutex> guard(lock);
    return commands.empty();
}

std::size_t BlockingQueue::size() const {
    std::lock_guard<std::mutex> guard(lock);
    return commands.size();
}
