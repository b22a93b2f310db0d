#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <string>

#include "infoservices/client/HttpClient.h"

// The one-shot client over TLS. The server's certificate is verified against the system's trust
// store (OpenSSL's default paths, which honour SSL_CERT_FILE and SSL_CERT_DIR) and the host
// name; the client hello names the host (SNI). Building the TLS context may throw the I/O
// library's system error.
class HttpsClient : public HttpClient {
  public:
    explicit HttpsClient(boost::asio::io_service& ioService);
    ~HttpsClient() override;

    // get() and post() take "https://host[/path]" (always port tlsPort).
    void post(const std::string& address, const std::string& body);

    boost::asio::ssl::context context;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> sslStream;
    int tlsPort = 443;  // the port every "https://" address connects to

  protected:
    boost::asio::ip::tcp::socket& tcpSocket() override { return sslStream.next_layer(); }
    void onConnected() override;
    void asyncWrite(WriteHandler done) override;
    void asyncReadUntil(std::function<std::size_t(const char*, std::size_t)> complete,
                        WriteHandler done) override;
    void asyncReadSome(WriteHandler done) override;
    std::string connectErrorPrefix() const override;
    bool parseUrl(const std::string& address) override;

  private:
    void handleHandshake(const boost::system::error_code& error);
};
