/*
 * Runs one HTTP request as a chain of asynchronous steps on the client's I/O service: begin
 * registers the client, arms the whole-request deadline and resolves the host, then the client
 * connects to the first address, sends the request from onConnected, and reads the status line,
 * the head and the body until the server closes. One timer serves the resolve and then the connect
 * phase, and timerPhase makes an expiry from an earlier arming do nothing. Every callback first
 * checks isAbortedOrStopped, so nothing acts after fail or stop. Both fail and complete call stop
 * before reporting, so the handler hears of each request once, and each lambda captures self to
 * keep the client alive while an operation is pending.
 */
#include "infoservices/client/HttpClient.h"

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>

#include "infoservices/client/ContentDecoding.h"
#include "infoservices/client/HttpClientRegistry.h"
#include "infoservices/client/HttpReply.h"
#include "infoservices/client/HttpRequestText.h"
#include "infoservices/client/HttpUrl.h"
#include "infoservices/client/ReplyPartReader.h"

namespace {

// The status line is complete at its "\n" (normally preceded by "\r").
std::size_t statusLineLength(const char* data, std::size_t size) {
    // Returns the length through the first newline, and 0 while it has not come. For example,
    // "HTTP/1.0 200 OK\r\n" is 17 bytes and gives 17.
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') return i + 1;
    }
    return 0;
}

// Copies the buffered bytes without consuming them, so later steps still find them in the buffer.
std::string bufferText(const boost::asio::streambuf& buffer) {
    const auto data = buffer.data();
    return std::string(boost::asio::buffers_begin(data), boost::asio::buffers_end(data));
}

}  // namespace

// The reply buffer is capped at kMaxReplyHeadBytes, so a read that fills it before the awaited
// delimiter ends in an error (see readError). The registry is the one instance attached to this
// I/O service and is shared by all of its clients.
HttpClient::HttpClient(boost::asio::io_service& ioService)
    : ioService(ioService),
      resolver(ioService),
      timer(ioService),
      deadline(ioService),
      socket(ioService),
      responseBuffer(kMaxReplyHeadBytes),
      responseHeaders(std::make_shared<HttpHeaders>()),
      requestHeaders(std::make_shared<HttpHeaders>()),
      registry(boost::asio::use_service<HttpClientRegistry>(ioService)) {}

HttpClient::~HttpClient() {
    stopIfRunning();
}

// Members are overwritten only when the whole address parses; on failure the previous host, port
// and path stay.
bool HttpClient::parseUrl(const std::string& address) {
    HttpUrl parts;
    if (!parseHttpUrl(address, parts)) return false;
    host = parts.host;
    port = parts.port;
    path = parts.path;
    user = parts.user;
    password = parts.password;
    return true;
}

bool HttpClient::startRequest(const std::string& address) {
    if (!stopped) {
        // The running request goes on untouched.
        if (handler) handler->onError(shared_from_this(), "Already started");
        return false;
    }
    // Cleared before parsing, because fail returns at once while stopped; without this,
    // parseFailed would neither report nor stop.
    stopped = false;
    url = address;
    if (!parseUrl(address)) {
        parseFailed();
        return false;
    }
    // Runs only after a successful parse, because the user and password come from the address.
    addBasicAuthorization();
    return true;
}

void HttpClient::get(const std::string& address) {
    // An earlier stop resets requestHeaders; in that case the request goes out with no extra
    // fields.
    if (startRequest(address))
        begin(buildGetRequest(path, host, requestHeaders ? *requestHeaders : HttpHeaders()));
}

void HttpClient::cancelTimer() {
    // An expiry already queued is made stale by the new phase.
    ++timerPhase;
    boost::system::error_code ignored;
    timer.cancel(ignored);
}

// Cancels both timers and the resolver and closes the socket, so pending handlers see
// operation_aborted or stopped and return. The Authorization header goes with requestHeaders, and
// startRequest builds it again for the next request.
void HttpClient::stop() {
    stopped = true;
    cancelTimer();
    boost::system::error_code ignored;
    deadline.cancel(ignored);
    resolver.cancel();
    tcpSocket().close(ignored);
    requestHeaders.reset();
    registry.remove(registryId);
    registryId = 0;
}

void HttpClient::stopIfRunning() {
    if (!stopped) stop();
}

void HttpClient::cancel(const std::string& text) {
    if (!stopped) fail(text);
}

void HttpClient::addBasicAuthorization() {
    if (user.empty()) return;
    if (!requestHeaders) requestHeaders = std::make_shared<HttpHeaders>();
    requestHeaders->set("Authorization", basicAuthorization(user, password));
}

void HttpClient::parseFailed() {
    fail("Unable parse url");
}

void HttpClient::fail(const std::string& text) {
    if (stopped) return;
    // Holds a reference so the client outlives stop, which releases the pending operations and the
    // registry entry, until onError has returned.
    auto self = shared_from_this();
    // A failed request's body is of no use to anyone: it and its share of the budget go now.
    std::string().swap(content);
    contentHold.release();
    // Stopped before the report, so nothing the handler does can lead to a second one.
    stop();
    if (handler) handler->onError(self, text);
}

bool HttpClient::isAbortedOrStopped(const boost::system::error_code& error) const {
    // The step that cancelled an operation has reported already.
    return stopped || error == boost::asio::error::operation_aborted;
}

void HttpClient::begin(const std::string& requestText) {
    auto self = shared_from_this();
    // The registry returns 0 once stopAll has closed it, so a request begun during shutdown fails
    // at once.
    registryId = registry.add(self);
    if (registryId == 0) {
        fail(kStoppedAtShutdown);
        return;
    }
    // Clearing the body, the buffers and the headers lets the same client run another request
    // after an earlier one has ended.
    content.clear();
    // A fresh hold is taken from replyBudget, which may have been changed since construction.
    contentHold = replyBudget->hold();
    responseHeaders = std::make_shared<HttpHeaders>();
    responseBuffer.consume(responseBuffer.size());
    requestBuffer.consume(requestBuffer.size());
    std::ostream(&requestBuffer) << requestText;
    // The deadline covers every later phase, and only stop cancels it.
    deadline.expires_after(requestDeadline);
    deadline.async_wait([this, self](const boost::system::error_code& error) { onDeadline(error); });
    // The port is numeric, so no services database is needed.
    resolver.async_resolve(
        host, std::to_string(port),
        boost::asio::ip::resolver_base::numeric_service | boost::asio::ip::resolver_base::address_configured,
        [this, self](const boost::system::error_code& error,
                     const boost::asio::ip::tcp::resolver::results_type& results) {
            handleResolve(error, results);
        });
    timer.expires_after(kHttpResolveTimeout);
    // The phase captured here tags this arming. cancelTimer, or the next arming, raises
    // timerPhase, so this expiry is then ignored.
    timer.async_wait([this, self, phase = ++timerPhase](const boost::system::error_code& error) {
        if (phase == timerPhase) onResolveTimeout(error);
    });
}

void HttpClient::handleResolve(const boost::system::error_code& error,
                               const boost::asio::ip::tcp::resolver::results_type& results) {
    // The abort check comes first: an aborted resolve was cancelled by stop or by the resolve
    // timeout, and either has reported already.
    if (isAbortedOrStopped(error)) return;
    cancelTimer();
    if (error || results.empty()) {
        fail("Can't resolve host " + host + " " + (error ? error.message() : std::string("no address")));
        return;
    }
    // Only the first address is tried.
    const boost::asio::ip::tcp::endpoint endpoint(results.begin()->endpoint().address(),
                                                  static_cast<unsigned short>(port));
    auto self = shared_from_this();
    tcpSocket().async_connect(endpoint,
                              [this, self](const boost::system::error_code& e) { handleConnect(e); });
    timer.expires_after(kHttpConnectTimeout);
    timer.async_wait([this, self, phase = ++timerPhase](const boost::system::error_code& e) {
        if (phase == timerPhase) onConnectTimeout(e);
    });
}

std::string HttpClient::connectErrorPrefix() const {
    return "Connect host " + host + ":" + std::to_string(port) + " error ";
}

void HttpClient::handleConnect(const boost::system::error_code& error) {
    if (isAbortedOrStopped(error)) return;
    // Ends the connect time-out; from here on only the deadline bounds the request.
    cancelTimer();
    if (error) {
        fail(connectErrorPrefix() + error.message());
        return;
    }
    onConnected();
}

void HttpClient::writeRequest() {
    auto self = shared_from_this();
    asyncWrite([this, self](const boost::system::error_code& error, std::size_t) { handleWrite(error); });
}

void HttpClient::asyncWrite(WriteHandler done) {
    boost::asio::async_write(socket, requestBuffer, std::move(done));
}

void HttpClient::asyncReadUntil(std::function<std::size_t(const char*, std::size_t)> complete,
                                WriteHandler done) {
    asyncReadReplyPart(socket, responseBuffer, std::move(complete), std::move(done));
}

void HttpClient::asyncReadSome(WriteHandler done) {
    // Completes as soon as any bytes arrive. handleReadContent drains the buffer after each read,
    // so the head-sized cap leaves room for the next read.
    boost::asio::async_read(socket, responseBuffer, boost::asio::transfer_at_least(1), std::move(done));
}

void HttpClient::handleWrite(const boost::system::error_code& error) {
    if (isAbortedOrStopped(error)) return;
    if (error) {
        fail("Write error " + error.message());
        return;
    }
    auto self = shared_from_this();
    // Waiting for the status line alone lets a bad status fail before the rest of the head
    // arrives.
    asyncReadUntil(statusLineLength, [this, self](const boost::system::error_code& e, std::size_t) {
        handleReadStatusLine(e);
    });
}

void HttpClient::readError(const boost::system::error_code& error) {
    // read_until gives not_found when the buffer is full before the delimiter arrived.
    if (error == boost::asio::error::not_found) {
        fail("Reply header too large");
        return;
    }
    fail("Read error " + error.message());
}

void HttpClient::handleReadStatusLine(const boost::system::error_code& error) {
    if (isAbortedOrStopped(error)) return;
    if (error) {
        readError(error);
        return;
    }
    // The status line stays in the buffer: the head is parsed as a whole once complete.
    const HttpStatusLine status = parseStatusLine(bufferText(responseBuffer));
    if (!status.valid) {
        fail("Invalid HTTP response " + status.version);
        return;
    }
    // Only 200 is accepted. Redirects and other success codes are reported as failures with their
    // code.
    if (status.code != 200) {
        fail("HTTP response code: " + std::to_string(status.code));
        return;
    }
    auto self = shared_from_this();
    asyncReadUntil(replyHeadLength,
                   [this, self](const boost::system::error_code& e, std::size_t) { handleReadHeaders(e); });
}

void HttpClient::handleReadHeaders(const boost::system::error_code& error) {
    if (isAbortedOrStopped(error)) return;
    if (error) {
        readError(error);
        return;
    }
    const std::string buffered = bufferText(responseBuffer);
    // The head is measured again because the same read may have brought body bytes past it. For
    // example, a 120-byte head that arrived with 30 body bytes leaves those 30 bytes in the buffer
    // after consume.
    const std::size_t headLength = replyHeadLength(buffered.data(), buffered.size());
    parseHeaderLines(buffered.substr(0, headLength), *responseHeaders);
    responseBuffer.consume(headLength);
    reserveAnnouncedContent();
    // Bytes that came with the head are the start of the body.
    takeBufferedContent();
    // takeBufferedContent may have failed on the size cap or the budget; in that case no further
    // read is started.
    if (stopped) return;
    auto self = shared_from_this();
    asyncReadSome([this, self](const boost::system::error_code& e, std::size_t) { handleReadContent(e); });
}

void HttpClient::reserveAnnouncedContent() {
    const std::string* length = responseHeaders->find("Content-Length");
    if (!length) return;
    char* end = nullptr;
    // For example, "1000" reserves 1000 bytes, while "12abc", an empty value or anything above the
    // cap reserves nothing.
    const unsigned long long announced = std::strtoull(length->c_str(), &end, 10);
    // Only a hint: the body still ends where the server closes, and is counted as it arrives.
    if (end == length->c_str() || *end != '\0' || announced > kMaxReplyBodyBytes) return;
    content.reserve(static_cast<std::size_t>(announced));
}

void HttpClient::takeBufferedContent() {
    const std::size_t arrived = responseBuffer.size();
    if (arrived == 0) return;
    const std::size_t total = content.size() + arrived;
    // The cap is checked before the budget, so an oversized body reports its size rather than the
    // budget text. The hold grows to the new total before the copy.
    if (total > kMaxReplyBodyBytes) {
        fail("Reply body too large");
        return;
    }
    if (!contentHold.resize(total)) {
        replyBudget->reportRefused();
        fail(kReplyBudgetExceeded);
        return;
    }
    // A streambuf's data is one contiguous region.
    const auto data = responseBuffer.data();
    content.append(static_cast<const char*>(data.data()), data.size());
    responseBuffer.consume(arrived);
}

void HttpClient::handleReadContent(const boost::system::error_code& error) {
    if (isAbortedOrStopped(error)) return;
    // Bytes are taken before the error is examined, because a read that ends at eof may still have
    // delivered data. With Connection: close, eof is the normal end of the reply.
    takeBufferedContent();
    if (stopped) return;
    if (!error) {
        auto self = shared_from_this();
        asyncReadSome(
            [this, self](const boost::system::error_code& e, std::size_t) { handleReadContent(e); });
        return;
    }
    if (error == boost::asio::error::eof) {
        complete();
        return;
    }
    fail("Read error " + error.message());
}

void HttpClient::complete() {
    const std::string* encoding = responseHeaders->find("Content-Encoding");
    if (encoding) {
        // The unpacked body takes the packed one's place in the budget, so it may grow to what
        // the budget can give then.
        const std::size_t room = contentHold.bytes() + replyBudget->available();
        const std::size_t limit = std::min(kMaxReplyBodyBytes, room);
        const ContentDecodeResult result = decodeContent(*encoding, content, limit);
        // TooLarge below the full cap means the budget was the limit. For example, with 2 MiB held
        // and 1 MiB available the limit is 3 MiB, and a body that decodes past it counts as a
        // budget refusal. When the limit equals the cap, the decode error is reported instead.
        const bool overBudget = result == ContentDecodeResult::TooLarge && limit < kMaxReplyBodyBytes;
        // After Ok the hold is set to the decoded size, which may be larger or smaller than the
        // packed one.
        if (overBudget || (result == ContentDecodeResult::Ok && !contentHold.resize(content.size()))) {
            replyBudget->reportRefused();
            fail(kReplyBudgetExceeded);
            return;
        }
        if (result != ContentDecodeResult::Ok) {
            fail(contentDecodeError(*encoding, result));
            return;
        }
    }
    auto self = shared_from_this();
    // Stopping before onResponse lets the handler start a new request on this client; content and
    // contentHold are left for the handler to take.
    stop();
    if (handler) handler->onResponse(self);
}

bool HttpClient::timerExpired(const boost::system::error_code& error, const char* timerName) {
    // A timer wait that fails with anything other than an abort is reported as a failure of its
    // own.
    if (isAbortedOrStopped(error)) return false;
    if (error) {
        fail(std::string(timerName) + " " + error.message());
        return false;
    }
    return true;
}

void HttpClient::onResolveTimeout(const boost::system::error_code& error) {
    if (!timerExpired(error, "Resolve timer")) return;
    // The cancel makes the pending resolve complete with operation_aborted, and handleResolve
    // ignores it.
    resolver.cancel();
    fail("Resolve host " + host + " timeout");
}

void HttpClient::onConnectTimeout(const boost::system::error_code& error) {
    if (timerExpired(error, "Connect timer")) fail("Connect timeout url " + url);
}

void HttpClient::onDeadline(const boost::system::error_code& error) {
    if (timerExpired(error, "Request timer")) fail("Request timeout url " + url);
}
