/*
 * Feeds every chunk that a receiver connection reads to the session's demultiplexer, made in
 * onStarting and destroyed in onStopped, and records whether the feed is established. Until the
 * first completed unit the session can give way, flagged once 60 s have passed since it connected.
 */
#include "feeds/input/TcpInputSession.h"

#include "feeds/BaseInputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/input/InputFeed.h"

TcpInputSession::TcpInputSession(ServerManager* hub, const std::shared_ptr<BaseInputServer>& owner,
                                 bool sbsDetection)
    : TcpStreamSession(hub->ioService), hub(hub), owner(owner), sbsDetection(sbsDetection) {}

bool TcpInputSession::onStarting() {
    auto server = owner.lock();
    demultiplexer = makeDemultiplexor(hub, name, server.get(), true);
    demultiplexer->setSbsDetection(sbsDetection);
    connectedAt = lastHeard = Clock::now();
    return true;
}

void TcpInputSession::received(const uint8_t* bytes, std::size_t count) {
    if (!demultiplexer) return;
    const int units = feedChunk(hub, *demultiplexer, bytes, count);
    if (established) return;
    if (units > 0) {
        // One completed line, frame or packet settles the session for good; lastHeard then stops
        // changing.
        established = true;
    } else {
        lastHeard = Clock::now();
    }
}

GiveWay TcpInputSession::giveWay(Clock::time_point now) const {
    if (established || isStopped()) return {};
    return {true, now - connectedAt >= kFirstFrameBound, lastHeard};
}

void TcpInputSession::readPending() {
    // Every chunk of the catch-up reaches each client as one buffer.
    ServerManager::Batch batch(*hub);
    TcpStreamSession::readPending();
}

void TcpInputSession::onStopped() {
    demultiplexer.reset();
    // The owner is told only while it still exists.
    if (auto server = owner.lock()) closed(server);
}
