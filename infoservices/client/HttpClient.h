#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "infoservices/client/HttpHeaders.h"
#include "infoservices/client/HttpResponseHandler.h"
#include "infoservices/client/ReplyBudget.h"

class HttpClientRegistry;

// A host that does not resolve, or a server that does not take the connection, within this time
// is given up.
constexpr std::chrono::seconds kHttpResolveTimeout(3);
constexpr std::chrono::seconds kHttpConnectTimeout(3);
// The whole request (resolve, connect, handshake, write, reply) ends here, so a stalled outside
// server never holds a reply or the shutdown.
constexpr std::chrono::seconds kHttpRequestDeadline(15);
// A reply head longer than this is refused; it also bounds every read into the reply buffer.
constexpr std::size_t kMaxReplyHeadBytes = 64 * 1024;
// A reply body (as received, and again once decoded) larger than this is refused.
constexpr std::size_t kMaxReplyBodyBytes = 8 * 1024 * 1024;
// The failure of a request ended, or refused, by shutdown.
constexpr const char* kStoppedAtShutdown = "Stopped at shutdown";

// One-shot HTTP/1.0 client: resolve, connect, send one request, read the reply until the server
// closes, decode the body, and report exactly once to the handler. Runs on one I/O service (the
// main thread's): start it there. Held by shared pointer; pending operations keep it alive.
class HttpClient : public std::enable_shared_from_this<HttpClient> {
  public:
    explicit HttpClient(boost::asio::io_service& ioService);
    virtual ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a GET of the address: here "http://[user:password@]host[:port][/path]".
    void get(const std::string& address);
    void stop();
    void stopIfRunning();
    // Ends a running request as failed with this text (nothing when not running).
    void cancel(const std::string& text);
    void addBasicAuthorization();

    boost::asio::io_service& ioService;
    boost::asio::ip::tcp::resolver resolver;
    boost::asio::steady_timer timer;     // the resolve, then the connect time-out
    boost::asio::steady_timer deadline;  // the whole request
    boost::asio::ip::tcp::socket socket;
    boost::asio::streambuf requestBuffer;
    boost::asio::streambuf responseBuffer;
    std::shared_ptr<HttpHeaders> responseHeaders;
    std::shared_ptr<HttpHeaders> requestHeaders;
    std::shared_ptr<HttpResponseHandler> handler;
    std::string content;  // the reply body, decoded once the reply is complete
    // The budget the body is counted against as it arrives, and its share of it; a handler that
    // keeps the body takes the share with it.
    ReplyBudget* replyBudget = &ReplyBudget::outsideReplies();
    ReplyBudget::Hold contentHold = replyBudget->hold();  // tied to replyBudget again at each start
    std::string host;
    int port = 80;
    std::string path;
    std::string user;
    std::string password;
    std::string url;
    bool stopped = true;
    std::chrono::steady_clock::duration requestDeadline = kHttpRequestDeadline;

  protected:
    using WriteHandler = std::function<void(const boost::system::error_code&, std::size_t)>;

    // The connection's TCP socket (for TLS, the one under the TLS stream).
    virtual boost::asio::ip::tcp::socket& tcpSocket() { return socket; }
    // The TCP connection is up: plain sends the request, TLS shakes hands first.
    virtual void onConnected() { writeRequest(); }
    virtual void asyncWrite(WriteHandler done);
    virtual void asyncReadUntil(std::function<std::size_t(const char*, std::size_t)> complete,
                                WriteHandler done);
    virtual void asyncReadSome(WriteHandler done);
    // "Connect host " + host + ":" + port + " error ", the prefix of a failed connect.
    virtual std::string connectErrorPrefix() const;

    // Takes the address apart into host, port, path and credentials; false when it is not one.
    virtual bool parseUrl(const std::string& address);
    // Takes a new request's address; false when it was refused and reported (already running,
    // or an address that does not parse).
    bool startRequest(const std::string& address);
    // Common start once the address is parsed and the request written into requestBuffer.
    void begin(const std::string& requestText);
    void writeRequest();
    // Reports the failure once and stops; the body read so far is dropped.
    void fail(const std::string& text);
    void parseFailed();  // reports "Unable parse url"
    bool isAbortedOrStopped(const boost::system::error_code& error) const;

  private:
    void handleResolve(const boost::system::error_code& error,
                       const boost::asio::ip::tcp::resolver::results_type& results);
    void handleConnect(const boost::system::error_code& error);
    void handleWrite(const boost::system::error_code& error);
    void handleReadStatusLine(const boost::system::error_code& error);
    void handleReadHeaders(const boost::system::error_code& error);
    void handleReadContent(const boost::system::error_code& error);
    // True when a timer's expiry is to be acted on; a failed wait is reported here.
    bool timerExpired(const boost::system::error_code& error, const char* timerName);
    void onResolveTimeout(const boost::system::error_code& error);
    void onConnectTimeout(const boost::system::error_code& error);
    void onDeadline(const boost::system::error_code& error);
    void readError(const boost::system::error_code& error);
    // A body whose length the head announces (up to the cap) gets its room at once: grown as it
    // arrives, it would be copied at every doubling, passing through one and a half times its size.
    void reserveAnnouncedContent();
    void takeBufferedContent();
    void cancelTimer();
    void complete();

    HttpClientRegistry& registry;
    std::uint64_t registryId = 0;
    unsigned timerPhase = 0;  // which arming of timer a pending expiry belongs to
};
