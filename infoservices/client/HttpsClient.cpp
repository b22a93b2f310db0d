#include "infoservices/client/HttpsClient.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "infoservices/client/HttpRequestText.h"
#include "infoservices/client/HttpUrl.h"
#include "infoservices/client/ReplyPartReader.h"

namespace {

boost::asio::ssl::context makeContext() {
    boost::asio::ssl::context context(boost::asio::ssl::context::sslv23_client);
    // Protocol versions older than TLS 1.2 are not offered.
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                        boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                        boost::asio::ssl::context::no_tlsv1_1);
    // These paths supply the trust store; with verify_peer, a chain that does not verify ends the
    // handshake with an error.
    context.set_default_verify_paths();
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    return context;
}

// The error-code form of make_address never throws, so any text that is not an IPv4 or IPv6
// literal simply counts as a name.
bool isIpAddress(const std::string& host) {
    boost::system::error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

// sslStream is built from context, so context must be declared before it, as it is, to exist by
// then.
HttpsClient::HttpsClient(boost::asio::io_service& ioService)
    : HttpClient(ioService), context(makeContext()), sslStream(ioService, context) {
    port = tlsPort;
}

HttpsClient::~HttpsClient() {
    // Here, while the TLS stream still exists: the base destructor would close the wrong socket.
    stopIfRunning();
}

// The port is tlsPort rather than the parsed 443, and user and password are emptied so that no
// earlier credentials remain.
bool HttpsClient::parseUrl(const std::string& address) {
    HttpUrl parts;
    if (!parseHttpsUrl(address, parts)) return false;
    host = parts.host;
    port = tlsPort;
    path = parts.path;
    user.clear();
    password.clear();
    return true;
}

void HttpsClient::post(const std::string& address, const std::string& body) {
    // Nothing is sent unless startRequest accepts the address; without requestHeaders an empty set
    // is passed.
    if (startRequest(address))
        begin(buildPostRequest(path, host, requestHeaders ? *requestHeaders : HttpHeaders(), body));
}

std::string HttpsClient::connectErrorPrefix() const {
    // "HTTPS" runs straight into the host, giving text such as "Connect host HTTPSexample.org:443
    // error ".
    return "Connect host HTTPS" + host + ":" + std::to_string(port) + " error ";
}

void HttpsClient::onConnected() {
    SSL* ssl = sslStream.native_handle();
    // An IP literal is matched against the certificate's IP entries and is not sent as SNI; a name
    // is both sent as SNI and checked as the certificate's host.
    if (isIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    sslStream.set_verify_mode(boost::asio::ssl::verify_peer);
    // The captured shared pointer keeps the client alive until the handshake completes.
    auto self = std::static_pointer_cast<HttpsClient>(shared_from_this());
    sslStream.async_handshake(
        boost::asio::ssl::stream_base::client,
        [this, self](const boost::system::error_code& error) { handleHandshake(error); });
}

void HttpsClient::handleHandshake(const boost::system::error_code& error) {
    // A stopped or aborted client ends quietly and reports nothing.
    if (isAbortedOrStopped(error)) return;
    if (error) {
        // The handshake reports as a plain connect does, without the "HTTPS" of a TCP failure.
        std::string text = HttpClient::connectErrorPrefix() + error.message();
        // OpenSSL only says "certificate verify failed"; the reason is in the verify result.
        const long verifyResult = SSL_get_verify_result(sslStream.native_handle());
        // When the chain verified but the handshake failed for another reason, the result is
        // X509_V_OK and no reason is added.
        if (verifyResult != X509_V_OK)
            text += std::string(" (") + X509_verify_cert_error_string(verifyResult) + ")";
        fail(text);
        return;
    }
    writeRequest();
}

void HttpsClient::asyncWrite(WriteHandler done) {
    // async_write completes only when the whole request buffer has been sent, or on error.
    boost::asio::async_write(sslStream, requestBuffer, std::move(done));
}

void HttpsClient::asyncReadUntil(std::function<std::size_t(const char*, std::size_t)> complete,
                                 WriteHandler done) {
    asyncReadReplyPart(sslStream, responseBuffer, std::move(complete), std::move(done));
}

void HttpsClient::asyncReadSome(WriteHandler done) {
    // transfer_at_least(1) completes as soon as any decrypted bytes arrive; the end of the stream
    // comes back as an error code.
    boost::asio::async_read(sslStream, responseBuffer, boost::asio::transfer_at_least(1), std::move(done));
}
