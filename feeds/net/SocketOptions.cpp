#include "feeds/net/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

boost::system::error_code enableKeepalive(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    socket.set_option(boost::asio::socket_base::keep_alive(true), error);
    if (error) return error;
    const int fd = socket.native_handle();
    const int probes = kKeepaliveProbes;
    const int idle = kKeepaliveIdleSeconds;
    const int interval = kKeepaliveIntervalSeconds;
    // The tunables are best effort: a kernel without them still has SO_KEEPALIVE.
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    return error;
}

std::string peerText(const boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(error);
    if (error) return std::string();
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

bool isAborted(const boost::system::error_code& error) { return error == boost::asio::error::operation_aborted; }
