#pragma once

#include <algorithm>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/DescriptorBudget.h"
#include "core/Logger.h"
#include "core/ThrottledError.h"
#include "feeds/net/OwedCountTimer.h"
#include "feeds/net/SocketOptions.h"
#include "feeds/net/TcpStreamSession.h"

// After an accept error (out of descriptors, say) wait this long instead of spinning.
constexpr std::chrono::seconds kAcceptRetryDelay(1);
constexpr int kListenBacklog = 128;

// A listening TCP endpoint, input or output (Base is BaseInputServer or BaseOutputServer):
// binds 0.0.0.0:port, accepts every peer into a new session and keeps the open ones. With a
// descriptor budget, a peer beyond what the budget gives the port takes the place of the session
// that gives way most readily, or is closed at once when none may.
template <typename Base>
class TcpListening : public Base {
  public:
    template <typename... BaseArgs>
    TcpListening(boost::asio::io_service& ioService, int port, BaseArgs&&... args)
        : Base(std::forward<BaseArgs>(args)...),
          ioService(ioService),
          acceptor(ioService),
          acceptRetryTimer(ioService),
          owedCounts(ioService),
          port(port),
          refused(this->name + " is short of descriptors: a new connection refused"),
          gaveWay(this->name +
                  " is short of descriptors: a connection without a whole frame closed for another") {}

    ~TcpListening() override {
        stopSessions();
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }

    // Throws a system error whose text starts with the failed step: "open", "set_option", "bind", "listen".
    void start() override {
        stopped = false;
        namespace ip = boost::asio::ip;
        boost::system::error_code error;
        if (acceptor.is_open()) error = boost::asio::error::already_open;
        if (!error) acceptor.open(ip::tcp::v4(), error);
        check(error, "open");
        acceptor.set_option(ip::tcp::acceptor::reuse_address(true), error);
        check(error, "set_option");
        acceptor.bind(ip::tcp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(port)), error);
        check(error, "bind");
        acceptor.listen(kListenBacklog, error);
        check(error, "listen");
        if (budget) joinBudget();
        Logger::info(this->name + " started");
        startAccept();
    }

    // Counts the port's connections in the process's descriptor budget (null: no bound), as a port
    // of that kind. Before start().
    void shareDescriptors(std::shared_ptr<DescriptorBudget> shared, DescriptorBudget::Kind kind) {
        budget = std::move(shared);
        budgetKind = kind;
    }

    void stop() override {
        if (stopped) return;
        stopped = true;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        acceptRetryTimer.cancel(ignored);
        owedCounts.cancel();
        stopSessions();
    }

    void removeSession(const std::shared_ptr<BaseSession>& session) { sessions.erase(session); }
    std::size_t sessionCount() const { return sessions.size(); }

  protected:
    virtual std::shared_ptr<TcpStreamSession> makeSession() = 0;

    bool stopped = true;
    boost::asio::io_service& ioService;
    std::set<std::shared_ptr<BaseSession>> sessions;

  private:
    static void check(const boost::system::error_code& error, const char* step) {
        if (error) throw boost::system::system_error(error, step);
    }

    void stopSessions() {
        const std::vector<std::shared_ptr<BaseSession>> open(sessions.begin(), sessions.end());
        for (const auto& session : open) session->stop();
        sessions.clear();
    }

    // Another port that needs room asks from its own thread; the room is made on this one.
    void joinBudget() {
        std::weak_ptr<Base> weak = this->shared_from_this();
        boost::asio::io_service& io = ioService;
        budgetPort = budget->addPort(budgetKind, [weak, &io] {
            boost::asio::post(io, [weak] {
                if (auto self = weak.lock()) static_cast<TcpListening&>(*self).makeRoomForOtherPorts();
            });
        });
    }

    // The session that gives its place up most readily, or null when none may.
    std::shared_ptr<TcpStreamSession> sessionGivingWay() const {
        const auto now = TcpStreamSession::Clock::now();
        std::shared_ptr<TcpStreamSession> chosen;
        GiveWay best;
        for (const auto& open : sessions) {
            // Every session here was made by makeSession().
            auto session = std::static_pointer_cast<TcpStreamSession>(open);
            const GiveWay candidate = session->giveWay(now);
            if (candidate.may && (!chosen || candidate.before(best))) {
                chosen = std::move(session);
                best = candidate;
            }
        }
        return chosen;
    }

    // A place in the budget for the new session: its own, or that of the session giving way.
    bool admit(TcpStreamSession& session) {
        if (!budget) return true;
        if (budget->take(budgetPort)) {
            session.slot = DescriptorSlot(budget, budgetPort);
            return true;
        }
        auto giving = sessionGivingWay();
        if (!giving) return false;
        session.slot = std::move(giving->slot);
        giving->stop();
        gaveWay.report();
        watchOwedCounts();
        return true;
    }

    void makeRoomForOtherPorts() {
        if (stopped) return;
        for (int asked = budget->takeRoomRequests(budgetPort); asked > 0; --asked) {
            auto giving = sessionGivingWay();
            if (!giving) return;
            giving->stop();
            gaveWay.report();
            watchOwedCounts();
        }
    }

    // After a line of shortage: what it left out is written once its interval is over, not at the
    // next shortage, which may come hours later.
    void watchOwedCounts() {
        const auto due = std::min(refused.flushDue(), gaveWay.flushDue());
        if (!owedCounts.wanted(due)) return;
        auto self = this->shared_from_this();
        owedCounts.arm(due, [this, self] {
            const auto now = ThrottledError::Clock::now();
            refused.flush(now);
            gaveWay.flush(now);
            watchOwedCounts();
        });
    }

    void startAccept() {
        auto session = makeSession();
        auto self = this->shared_from_this();
        acceptor.async_accept(session->socket, [this, self, session](const boost::system::error_code& error) {
            handleAccept(session, error);
        });
    }

    void handleAccept(const std::shared_ptr<TcpStreamSession>& session,
                      const boost::system::error_code& error) {
        if (stopped) return;
        if (error) {
            if (isAborted(error)) return;
            boost::system::error_code ignored;
            session->socket.close(ignored);
            Logger::error(this->name + " accept: " + error.message());
            auto self = this->shared_from_this();
            acceptRetryTimer.expires_after(kAcceptRetryDelay);
            acceptRetryTimer.async_wait([this, self](const boost::system::error_code& timerError) {
                if (!stopped && !timerError) startAccept();
            });
            return;
        }
        if (!admit(*session)) {
            boost::system::error_code ignored;
            session->socket.close(ignored);
            refused.report();
            watchOwedCounts();
            startAccept();
            return;
        }
        const std::string peer = peerText(session->socket);
        session->name = peer.empty() ? this->name + " Unknown" : this->name + " " + peer;
        sessions.insert(session);
        session->start();
        startAccept();
    }

    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::steady_timer acceptRetryTimer;
    OwedCountTimer owedCounts;
    int port;
    std::shared_ptr<DescriptorBudget> budget;
    DescriptorBudget::Kind budgetKind = DescriptorBudget::Kind::FeedInput;
    int budgetPort = -1;
    ThrottledError refused;
    ThrottledError gaveWay;
};
