#include "jsonserver/HttpRequest.h"

#include <memory>
#include <string>
#include <utility>

#include "jsonserver/GzipWriter.h"
#include "jsonserver/ParallelGzip.h"
#include "jsonserver/ReplyWorkers.h"
#include "jsonserver/core/WebServer.h"
#include "jsonserver/src/json_parser_write.h"

namespace {

std::string textOrEmpty(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

const char* connectionValue(const WebConnection* connection) {
    return isKeepAlive(connection) ? "keep-alive" : "close";
}

}  // namespace

HttpRequest::HttpRequest(WebConnection* connection, time_t now)
    : method(textOrEmpty(connection->method)),
      uri(textOrEmpty(connection->uri)),
      httpVersion(textOrEmpty(connection->httpVersion)),
      queryString(textOrEmpty(connection->queryString)),
      remoteAddress(connection->remoteAddress),
      remotePort(connection->remotePort),
      connection(connection),
      receivedAt(now) {
    if (connection->content != nullptr && connection->contentLength > 0) {
        body.assign(connection->content, static_cast<size_t>(connection->contentLength));
    }
    const char* encoding = requestHeader(connection, "Accept-Encoding");
    acceptsGzip = encoding != nullptr && std::string(encoding).find("gzip") != std::string::npos;
}

std::string HttpRequest::header(const std::string& name) const {
    return textOrEmpty(requestHeader(connection, name.c_str()));
}

std::string gzipText(const std::string& text) {
    std::string compressed;
    GzipWriter().compress(text.data(), text.size(), compressed);
    return compressed;
}

namespace {

constexpr std::size_t kMaxKeptReplyBytes = 4 << 20;  // a rare huge reply does not stay pinned
// From this size on a text is deflated in pieces side by side (a full copy for many aircraft);
// smaller ones, every poll of an open page among them, in one stream.
constexpr std::size_t kParallelGzipFrom = 256 * 1024;

void releaseIfHuge(std::string& text) {
    if (text.capacity() > kMaxKeptReplyBytes) std::string().swap(text);
}

// What one thread keeps from one JSON reply to the next: a fresh compressor allocates and clears
// a quarter megabyte of tables, and fresh strings grow through every size up to the reply's, for
// each poll of every client. Kept per thread, since the web thread answers one request at a time.
struct ReplyScratch {
    GzipWriter gzip;
    ParallelGzip parallelGzip;
    std::string text;  // the JSON text before compression
    std::string body;  // what sendJson writes
};

ReplyScratch& replyScratch() {
    thread_local ReplyScratch scratch;
    return scratch;
}

}  // namespace

void replyBody(const boost::property_tree::ptree& reply, bool gzip, std::string& body) {
    // The buffers hold the previous reply: emptied first, the new text is written in place
    // instead of after the old one and then moved down.
    if (!gzip) {
        body.clear();
        writeJsonText(body, reply);
        return;
    }
    ReplyScratch& scratch = replyScratch();
    scratch.text.clear();
    writeJsonText(scratch.text, reply);
    gzipReplyText(scratch.text, body);
    releaseIfHuge(scratch.text);
}

void gzipReplyText(const std::string& text, std::string& out) {
    ReplyScratch& scratch = replyScratch();
    if (text.size() >= kParallelGzipFrom && ReplyWorkers::shared().threads() > 1) {
        scratch.parallelGzip.compress(ReplyWorkers::shared(), text.data(), text.size(), out);
    } else {
        scratch.gzip.compress(text.data(), text.size(), out);
    }
}

void HttpRequest::writeJsonHead(std::size_t bodyBytes) {
    writeStatusLine(connection, 200);
    writeHeader(connection, "Content-Type", "application/json");
    writeHeader(connection, "Connection", connectionValue(connection));
    if (acceptsGzip) writeHeader(connection, "Content-Encoding", "gzip");
    writeHeader(connection, "Content-Length", std::to_string(bodyBytes).c_str());
    writeBytes(connection, "\r\n", 2);
}

void HttpRequest::sendJson(const boost::property_tree::ptree& reply) {
    std::string& payload = replyScratch().body;
    replyBody(reply, acceptsGzip, payload);
    writeJsonHead(payload.size());
    writeBytes(connection, payload.data(), static_cast<int>(payload.size()));
    releaseIfHuge(payload);
}

SharedBytes HttpRequest::jsonBody(const boost::property_tree::ptree& reply) const {
    // Written where the thread's kept buffers take it without growing, then copied once at its
    // exact size, which is what stays held while it is shared.
    std::string& payload = replyScratch().body;
    replyBody(reply, acceptsGzip, payload);
    auto body = std::make_shared<const std::string>(payload);
    releaseIfHuge(payload);
    return body;
}

SharedBytes HttpRequest::jsonTextBody(std::string& json) const {
    // The text itself becomes the body, without a copy.
    if (!acceptsGzip) return std::make_shared<const std::string>(std::move(json));
    std::string& payload = replyScratch().body;
    gzipReplyText(json, payload);
    auto body = std::make_shared<const std::string>(payload);
    releaseIfHuge(payload);
    return body;
}

void HttpRequest::sendJsonBody(const SharedBytes& body) {
    writeJsonHead(body ? body->size() : 0);
    writeSharedBytes(connection, body);
}

void HttpRequest::sendNotModified(const std::string& date, const std::string& lastModified,
                                  const std::string& etag) {
    writeStatusLine(connection, 304);
    writeHeader(connection, "Date", date.c_str());
    writeHeader(connection, "Last-Modified", lastModified.c_str());
    writeHeader(connection, "Etag", etag.c_str());
    writeHeader(connection, "Connection", connectionValue(connection));
    writeBytes(connection, "\r\n", 2);
}
