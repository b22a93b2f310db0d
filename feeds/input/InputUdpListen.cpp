/*
 * Listens on a local UDP port and gives each sender endpoint its own InputUdpSession and
 * demultiplexer, made on its first datagram and fed with every later one. One receive is
 * outstanding at a time; its handler drops idle senders, finds or makes the sender's session,
 * feeds the datagram and receives again. All sessions share one UdpSessionLines, so their
 * connected, detected and disconnected lines are throttled together, and a timer writes the counts
 * owed when they fall due. The number of sessions is bounded by kMaxSenders and by
 * kSenderIdleLimit.
 */
#include "feeds/input/InputUdpListen.h"

#include <boost/system/system_error.hpp>

#include "core/Logger.h"
#include "feeds/ServerManager.h"
#include "feeds/input/InputFeed.h"
#include "feeds/net/SocketOptions.h"

namespace {

// Idle senders are looked for at most this often, driven by traffic.
constexpr std::chrono::seconds kIdleCheckInterval(1);

// Turns the error-code calls into exceptions, so that start reports the failing step by name.
void check(const boost::system::error_code& error, const char* step) {
    if (error) throw boost::system::system_error(error, step);
}

}  // namespace

void InputUdpSession::feed(const uint8_t* bytes, std::size_t count) {
    if (demultiplexer) feedChunk(hub, *demultiplexer, bytes, count);
}

void InputUdpSession::start() {
    demultiplexer = makeDemultiplexor(hub, name, nullptr, false);
    // Detection lines of every sender go through the one throttled line that the sessions share.
    demultiplexer->throttleDetectionLine(&lines.detected);
    lines.connected.report(name + " connected");
}

void InputUdpSession::stop() {
    // Only a session that was started and not yet stopped reports its disconnection.
    if (!demultiplexer) return;
    demultiplexer.reset();
    lines.disconnected.report(name + " disconnected");
}

InputUdpListen::InputUdpListen(ServerManager* hub, std::string name, int port)
    : BaseInputServer(hub, std::move(name), false, std::string()),
      port(static_cast<uint16_t>(port)),
      socket(hub->ioService),
      owedCounts(hub->ioService) {}

InputUdpListen::~InputUdpListen() {
    boost::system::error_code ignored;
    socket.close(ignored);
}

void InputUdpListen::start() {
    stopped = false;
    namespace ip = boost::asio::ip;
    boost::system::error_code error;
    socket.open(ip::udp::v4(), error);
    check(error, "open");
    // Set before bind, the only point at which it affects the bind.
    socket.set_option(ip::udp::socket::reuse_address(true), error);
    check(error, "set_option");
    socket.bind(ip::udp::endpoint(ip::address_v4::any(), port), error);
    check(error, "bind");
    Logger::info(name + " started");
    startReceive();
}

void InputUdpListen::stop() {
    if (stopped) return;
    stopped = true;
    // Cancels the wait for owed counts; stopped is already set, so any handler still to come finds
    // no sessions.
    owedCounts.cancel();
    for (auto& entry : sessions) entry.second->stop();
    sessions.clear();
    boost::system::error_code ignored;
    socket.close(ignored);
    Logger::info(name + " stopped");
}

void InputUdpListen::startReceive() {
    // The captured pointer keeps the listener alive while a receive is pending.
    auto self = shared_from_this();
    socket.async_receive_from(boost::asio::buffer(datagram), sender,
                              [this, self](const boost::system::error_code& error, std::size_t count) {
                                  handleReceive(error, count);
                              });
}

void InputUdpListen::handleReceive(const boost::system::error_code& error, std::size_t count) {
    if (stopped) return;
    // A datagram longer than the buffer is cut to it (the kernel reports message_size for it).
    if (error && error != boost::asio::error::message_size) {
        // Aborts come from closing the socket and are not logged; in every case not stopped,
        // receiving goes on.
        if (!isAborted(error)) Logger::error(name + " receive error " + error.message());
    } else {
        const auto now = std::chrono::steady_clock::now();
        dropIdleSenders(now);
        // The min keeps the length within the buffer, whatever count the truncated receive
        // reports.
        sessionFor(sender, now)->feed(datagram.data(), std::min(count, datagram.size()));
        watchOwedCounts();
    }
    startReceive();
}

void InputUdpListen::watchOwedCounts() {
    // What a burst of senders left out is written once its interval is over, not when the next
    // sender comes, which may be hours later.
    const auto due = sessionLines.flushDue();
    // The timer is armed only when OwedCountTimer wants this due time.
    if (!owedCounts.wanted(due)) return;
    auto self = shared_from_this();
    owedCounts.arm(due, [this, self] {
        sessionLines.flush(std::chrono::steady_clock::now());
        // Re-arms for whatever counts are still owed after this flush.
        watchOwedCounts();
    });
}

std::shared_ptr<InputUdpSession> InputUdpListen::sessionFor(const boost::asio::ip::udp::endpoint& from,
                                                            std::chrono::steady_clock::time_point now) {
    auto found = sessions.find(from);
    if (found != sessions.end()) {
        found->second->lastSeen = now;
        return found->second;
    }
    // Eviction scans every sender for the smallest lastSeen, only when a new sender arrives at the
    // cap: the 1025th sender replaces the longest-silent one, leaving 1024.
    if (sessions.size() >= kMaxSenders) {
        auto oldest = sessions.begin();
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it->second->lastSeen < oldest->second->lastSeen) oldest = it;
        }
        oldest->second->stop();
        sessions.erase(oldest);
    }
    // The session writes through the listener's shared lines, which outlive it.
    auto session = std::make_shared<InputUdpSession>(hub, sessionLines);
    session->name = name + " " + from.address().to_string() + ":" + std::to_string(from.port());
    session->lastSeen = now;
    sessions.emplace(from, session);
    session->start();
    return session;
}

void InputUdpListen::dropIdleSenders(std::chrono::steady_clock::time_point now) {
    // At most one sweep a second, and only when a datagram arrives, so on a quiet port idle
    // senders stay until traffic resumes.
    if (now - lastIdleCheck < kIdleCheckInterval) return;
    lastIdleCheck = now;
    for (auto it = sessions.begin(); it != sessions.end();) {
        // A sender goes only when silent for longer than 10 minutes, not exactly 10.
        if (now - it->second->lastSeen > kSenderIdleLimit) {
            it->second->stop();
            it = sessions.erase(it);
        } else {
            ++it;
        }
    }
}
