#include "feeds/output/TcpOutputSession.h"

#include <boost/asio/write.hpp>

#include "core/Logger.h"
#include "feeds/net/SocketOptions.h"

TcpOutputSession::TcpOutputSession(boost::asio::io_service& ioService) : socket(ioService) {}

TcpOutputSession::~TcpOutputSession() {
    boost::system::error_code ignored;
    if (socket.is_open()) socket.close(ignored);
}

void TcpOutputSession::start() {
    stopped = false;
    const boost::system::error_code error = enableKeepalive(socket);
    if (error) {
        Logger::error(name + " set_option: " + error.message());
        stop();
        return;
    }
    startRead();
    Logger::info(name + " connected");
}

void TcpOutputSession::stop() {
    if (stopped) return;
    stopped = true;
    queued.clear();  // nothing more will be written; let the buffers go now
    boost::system::error_code error;
    socket.close(error);
    if (error) Logger::error(name + " close: " + error.message());
    Logger::info(name + " disconnected");
    onStopped();
}

void TcpOutputSession::send(const EncodedBufferPtr& buffer) {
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

void TcpOutputSession::startRead() {
    auto self = shared_from_this();
    socket.async_read_some(boost::asio::buffer(readBuffer),
                           [this, self](const boost::system::error_code& error, std::size_t) { handleRead(error); });
}

void TcpOutputSession::handleRead(const boost::system::error_code& error) {
    if (stopped) return;
    if (error) {
        if (!isAborted(error)) stop();
        return;
    }
    startRead();  // what the peer sends does not matter
}

void TcpOutputSession::startWrite() {
    inFlight.swap(queued);
    gather.clear();
    for (const EncodedBufferPtr& buffer : inFlight) gather.emplace_back(buffer->data(), buffer->size());
    writing = true;
    auto self = shared_from_this();
    boost::asio::async_write(socket, gather, [this, self](const boost::system::error_code& error, std::size_t) {
        handleWrite(error);
    });
}

void TcpOutputSession::handleWrite(const boost::system::error_code& error) {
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
