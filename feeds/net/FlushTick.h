#pragma once

#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <vector>

class TcpStreamSession;

// Each session that writes at a tick lengthens the next wait by this much, so that the busy
// sessions together make at most about 5,000 writes a second (each costs the same system call
// and, on the reader's side, the same wake-up however few its bytes)...
constexpr std::chrono::microseconds kFlushSpacingPerSession(200);
// ...up to this: a busy client's frames wait at most about this long before they go out, a
// delay that a feed's reader does not notice.
constexpr std::chrono::microseconds kMaxFlushInterval(20000);

// One timer for the delayed writes of every session of an I/O service: a session that must
// wait before its next write joins the coming tick, so a hundred busy clients cost one timer,
// not a hundred. Got with boost::asio::use_service<FlushTick>(ioService).
class FlushTick : public boost::asio::execution_context::service {
  public:
    using key_type = FlushTick;
    static boost::asio::execution_context::id id;

    explicit FlushTick(boost::asio::execution_context& context);

    // Calls the session's flush() at the next tick, at most `interval` from now; holds it until then.
    // While the tick's readers catch up, the session goes out with the tick under way instead.
    void join(std::shared_ptr<TcpStreamSession> session, std::chrono::microseconds interval);

    // True while a tick is coming: some session waits to write, or some input to read.
    bool isArmed() const { return armed; }
    // True while the tick under way has its readers catch up: what they hand on goes out with it.
    bool isCatchingUp() const { return catchingUp; }
    // Calls the input session's readPending() at the coming tick, before the sessions write,
    // arming one at most `interval` from now when none is coming: a busy input that has emptied
    // its socket reads again only then, so that one wake-up serves a whole tick of input and its
    // messages reach each client as one buffer.
    void holdReader(std::shared_ptr<TcpStreamSession> reader, std::chrono::microseconds interval);

    // How long a busy session waits between writes, at least `floor`: longer while many sessions
    // write at each tick, so that they make fewer and larger writes (every write costs the same
    // system call and wake-up however few its bytes), up to kMaxFlushInterval.
    std::chrono::microseconds interval(std::chrono::microseconds floor) const;

  private:
    void shutdown() override;
    void arm(std::chrono::microseconds interval);
    void onTick(const boost::system::error_code& error);

    boost::asio::steady_timer timer;
    bool armed = false;
    bool catchingUp = false;
    std::size_t lastTickSessions = 0;  // sessions that the last tick flushed
    std::vector<std::shared_ptr<TcpStreamSession>> waiting;
    std::vector<std::shared_ptr<TcpStreamSession>> due;
    std::vector<std::shared_ptr<TcpStreamSession>> readers;
    std::vector<std::shared_ptr<TcpStreamSession>> dueReaders;
};
