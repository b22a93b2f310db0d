/*
 * Gives all sessions of an I/O context one shared timer: at each tick the held input readers read
 * first, then every waiting session flushes. A session that joins while the readers catch up goes
 * out in the tick under way; any other waits for the next one. The timer is armed at most once at
 * a time. interval grows with the number of sessions flushed at the last tick.
 */
#include "feeds/net/FlushTick.h"

#include <algorithm>
#include <cstdint>

#include "feeds/net/TcpStreamSession.h"

boost::asio::execution_context::id FlushTick::id;

FlushTick::FlushTick(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context),
      timer(static_cast<boost::asio::io_context&>(context)) {}

void FlushTick::join(std::shared_ptr<TcpStreamSession> session, std::chrono::microseconds interval) {
    if (catchingUp) {
        due.push_back(std::move(session));
        return;
    }
    waiting.push_back(std::move(session));
    arm(interval);
}

void FlushTick::holdReader(std::shared_ptr<TcpStreamSession> reader, std::chrono::microseconds interval) {
    readers.push_back(std::move(reader));
    arm(interval);
}

void FlushTick::arm(std::chrono::microseconds interval) {
    if (armed) return;
    armed = true;
    timer.expires_after(interval);
    timer.async_wait([this](const boost::system::error_code& error) { onTick(error); });
}

std::chrono::microseconds FlushTick::interval(std::chrono::microseconds floor) const {
    // With 40 sessions last tick the wait is 8000 µs; with 150 it would be 30000, capped at 20000;
    // floor raises any smaller result.
    const auto wanted = kFlushSpacingPerSession * static_cast<int64_t>(lastTickSessions);
    return std::max(floor, std::min<std::chrono::microseconds>(wanted, kMaxFlushInterval));
}

void FlushTick::onTick(const boost::system::error_code& error) {
    armed = false;
    if (error) return;
    // Sessions that join while these flush wait for the next tick.
    due.swap(waiting);
    // What the inputs hold goes out with this tick.
    dueReaders.swap(readers);
    // Sessions joining from readPending land in due and flush below in this same tick.
    catchingUp = true;
    for (const auto& reader : dueReaders) reader->readPending();
    catchingUp = false;
    dueReaders.clear();
    // Counted before the flushes, so sessions that rejoin from flush count toward the next
    // interval.
    lastTickSessions = due.size();
    for (const auto& session : due) session->flush();
    due.clear();
}

void FlushTick::shutdown() {
    boost::system::error_code ignored;
    timer.cancel(ignored);
    waiting.clear();
    due.clear();
    readers.clear();
    dueReaders.clear();
}
