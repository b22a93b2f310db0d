#include "feeds/net/TcpStreamSession.h"

#include <boost/asio/write.hpp>

#include "core/Logger.h"
#include "feeds/net/SocketOptions.h"

TcpStreamSession::TcpStreamSession(boost::asio::io_service& ioService) : socket(ioService) {}

TcpStreamSession::~TcpStreamSession() {
    boost::system::error_code ignored;
    if (socket.is_open()) socket.close(ignored);
}

void TcpStreamSession::start() {
    stopped = false;
    if (!onStarting()) {
        stop();
        return;
    }
    const boost::system::error_code error = enableKeepalive(socket);
    if (error) {
        Logger::error(name + " set_option: " + error.message());
        stop();
        return;
    }
    startRead();
    Logger::info(name + " connected");
}

void TcpStreamSession::stop() {
    if (stopped) return;
    stopped = true;
    queued.clear();  // nothing more will be written; let the buffers go now
    boost::system::error_code error;
    socket.close(error);
    if (error) Logger::error(name + " close: " + error.message());
    Logger::info(name + " disconnected");
    onStopped();
}

void TcpStreamSession::send(const EncodedBufferPtr& buffer) {
    if (stopped || !buffer || buffer->empty()) return;
    pendingBytes += buffer->size();
    if (pendingBytes > kMaxPendingBytes) {
        Logger::error(name + " is not reading: " + std::to_string(pendingBytes) +
                      " bytes unsent, connection closed");
        stop();
        return;
    }
    queued.push_back(buffer);
    if (!writing) startWrite();
}

void TcpStreamSession::startRead() {
    auto self = shared_from_this();
    socket.async_read_some(boost::asio::buffer(readBuffer),
                           [this, self](const boost::system::error_code& error, std::size_t count) {
                               handleRead(error, count);
                           });
}

void TcpStreamSession::handleRead(const boost::system::error_code& error, std::size_t count) {
    if (stopped) return;
    if (error) {
        if (!isAborted(error)) stop();
        return;
    }
    received(reinterpret_cast<const uint8_t*>(readBuffer.data()), count);
    if (!stopped) startRead();
}

void TcpStreamSession::startWrite() {
    inFlight.swap(queued);
    gather.clear();
    for (const EncodedBufferPtr& buffer : inFlight) gather.emplace_back(buffer->data(), buffer->size());
    writing = true;
    auto self = shared_from_this();
    boost::asio::async_write(socket, gather, [this, self](const boost::system::error_code& error, std::size_t) {
        handleWrite(error);
    });
}

void TcpStreamSession::handleWrite(const boost::system::error_code& error) {
    writing = false;
    for (const EncodedBufferPtr& buffer : inFlight) pendingBytes -= buffer->size();
    inFlight.clear();
    if (stopped) return;
    if (error) {
        if (!isAborted(error)) stop();
        return;
    }
    if (!queued.empty()) startWrite();
}
