#pragma once

// A reply written later: registered in the HttpServer's pending map under its id, filled by
// whoever has the answer (possibly another thread), written out by the web thread's poll.

#include <boost/property_tree/ptree.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>

class HttpResponse {
  public:
    HttpResponse(uint32_t id, time_t createdAt);
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    // Queues one header; takes the response lock.
    void addHeader(const std::string& name, const std::string& value);
    // Fills the whole reply in one hold of the response lock: status 200, "Content-Type",
    // "Content-Length", the JSON text as body, finished. A filler from another thread holds the
    // HttpServer lock around this call (see HttpServer::fillResponse).
    void setJson(const boost::property_tree::ptree& reply);
    // A body piece; one text may be shared by several replies waiting for the same answer.
    using Piece = std::shared_ptr<const std::string>;

    // The same with the JSON text already written (one text for several waiting replies).
    void setJsonText(std::string json);
    void setJsonText(Piece json);

    std::list<Piece> body;
    std::list<std::pair<std::string, std::string>> headers;
    boost::mutex mutex;  // the response lock: body, headers, status, finished
    uint32_t id;
    int status = 0;  // 0 while not ready, else the HTTP status to send
    bool statusSent = false;
    bool headersSent = false;
    bool finished = false;
    time_t lastActivity;
    std::unique_ptr<std::ifstream> file;  // a streamed file reply's open file
    bool isFile = false;
    uint64_t fileBytesLeft =
        0;  // of the announced "Content-Length"; a file that grows meanwhile is cut there
};
