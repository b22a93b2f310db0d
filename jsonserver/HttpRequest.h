#pragma once

// The front end's copy of one web request, passed by shared pointer to the JSON commands.
// Its connection may be touched only on the web thread while the request is current.

#include <boost/property_tree/ptree.hpp>
#include <ctime>
#include <string>

#include "jsonserver/core/WebServer.h"

class SharedReplies;

class HttpRequest {
  public:
    HttpRequest(WebConnection* connection, time_t now);

    // Value of the first header of that name (any letter case), or "".
    std::string header(const std::string& name) const;
    // Sends the reply tree now as JSON, gzip-compressed when the client accepts gzip.
    void sendJson(const boost::property_tree::ptree& reply);
    // The body sendJson would send, as a text of its own that other replies may share.
    SharedBytes jsonBody(const boost::property_tree::ptree& reply) const;
    // The same for a reply's JSON text, taken from `json`: sent as it is (its storage becomes the
    // body's, so it should be of exactly its size) or compressed.
    SharedBytes jsonTextBody(std::string& json) const;
    // Sends a body made by jsonBody for a request of the same compression; the headers are this
    // connection's own.
    void sendJsonBody(const SharedBytes& body);
    // Status 304 with "Date", "Last-Modified", "Etag" and "Connection"; no body.
    void sendNotModified(const std::string& date, const std::string& lastModified, const std::string& etag);

    std::string method;
    std::string uri;
    std::string httpVersion;
    std::string queryString;
    std::string remoteAddress;
    int remotePort = 0;
    WebConnection* connection;  // not owned
    std::string body;
    bool acceptsGzip = false;
    time_t receivedAt;
    // Where the front end keeps the replies identical requests share; null: none are shared.
    SharedReplies* sharedReplies = nullptr;

  private:
    void writeJsonHead(std::size_t bodyBytes);
};

// Compresses text into a gzip stream: default level, no name or comment, modification time 0.
std::string gzipText(const std::string& text);

// The body sendJson sends: the reply's JSON text, gzip-compressed when asked.
void replyBody(const boost::property_tree::ptree& reply, bool gzip, std::string& body);
// The gzip stream of a reply's text as replyBody makes it: in one stream, or for a large text
// in pieces deflated side by side.
void gzipReplyText(const std::string& text, std::string& out);
