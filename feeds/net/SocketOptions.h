#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

// Dead peers on idle feed links are found within about 45 s: 30 s idle, then 3 probes 5 s apart.
constexpr int kKeepaliveIdleSeconds = 30;
constexpr int kKeepaliveIntervalSeconds = 5;
constexpr int kKeepaliveProbes = 3;

// SO_KEEPALIVE and its three TCP tunables; only SO_KEEPALIVE's failure is reported.
boost::system::error_code enableKeepalive(boost::asio::ip::tcp::socket& socket);

// "address:port" of the connected peer, or empty when it cannot be read.
std::string peerText(const boost::asio::ip::tcp::socket& socket);

bool isAborted(const boost::system::error_code& error);
