#include "jsonserver/HttpRequest.h"

#include <string>

#include "jsonserver/GzipWriter.h"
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

void replyBody(const boost::property_tree::ptree& reply, bool gzip, std::string& body) {
    writeJsonText(body, reply);
    if (!gzip) return;
    std::string compressed;
    GzipWriter().compress(body.data(), body.size(), compressed);
    body.swap(compressed);
}

void HttpRequest::sendJson(const boost::property_tree::ptree& reply) {
    std::string payload;
    replyBody(reply, acceptsGzip, payload);
    writeStatusLine(connection, 200);
    writeHeader(connection, "Content-Type", "application/json");
    writeHeader(connection, "Connection", connectionValue(connection));
    if (acceptsGzip) writeHeader(connection, "Content-Encoding", "gzip");
    writeHeader(connection, "Content-Length", std::to_string(payload.size()).c_str());
    writeBytes(connection, "\r\n", 2);
    writeBytes(connection, payload.data(), static_cast<int>(payload.size()));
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
