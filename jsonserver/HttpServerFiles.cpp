// HttpServer file replies: the embedded web files with their validators, the served image
// directories (bitmaps converted to PNG on the way) and files streamed over several polls.

#include <boost/filesystem.hpp>
#include <cctype>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "image/BmpToPng.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/core/WebServer.h"

namespace {

constexpr int kFileChunkBytes = 65536;  // read and written per poll
// A streamed file is read on only while less than this of its connection's output waits, so a
// client that reads slowly holds this much of the server's memory, not the whole file.
constexpr int kMaxFileReadAheadBytes = 256 * 1024;
// Read per poll by a connection with nothing waiting while the server's connections hold their
// bound: what the kernel takes of a connection whose client reads nothing, so that such a client
// holds little in the server once the kernel has taken its share, while one that reads still takes
// a chunk each poll.
constexpr int kDrainedChunkBytes = kSocketUnsentBytes;

// What may be read of the file now. As with the next request, nothing past the connection's own
// bound, nor while it has output waiting and the server's connections hold their bound together, so
// that many clients that do not read cannot each hold a read-ahead. One with nothing waiting always
// gets a chunk, so a client that reads takes the file at full speed whatever the others hold.
int readAheadBytes(const SocketConnection* connection) {
    if (connection->unsent >= kMaxFileReadAheadBytes) return 0;
    if (connection->server->unsentBytes < kMaxServerUnsentBytes) return kFileChunkBytes;
    return connection->unsent == 0 ? kDrainedChunkBytes : 0;
}

std::string httpDate(time_t when) {
    char text[kHttpDateSize];
    formatHttpDate(text, when);
    return text;
}

const char* connectionValue(const WebConnection* connection) {
    return isKeepAlive(connection) ? "keep-alive" : "close";
}

std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

// "/" and then letters, digits, "-", "." and "_" only; a name of dots alone is a directory.
bool isServedName(const std::string& rest) {
    if (rest.size() < 2 || rest[0] != '/') return false;
    bool onlyDots = true;
    for (size_t i = 1; i < rest.size(); ++i) {
        const auto c = static_cast<unsigned char>(rest[i]);
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
        if (c != '.') onlyDots = false;
    }
    return !onlyDots;
}

// The two conditional checks shared by embedded and served files.
bool isNotModified(const HttpRequest& request, const std::string& etag, time_t modified) {
    const std::string ifNoneMatch = request.header("If-None-Match");
    if (!ifNoneMatch.empty() && ifNoneMatch == etag) return true;
    const std::string ifModifiedSince = request.header("If-Modified-Since");
    return !ifModifiedSince.empty() && parseHttpDate(ifModifiedSince.c_str()) >= modified;
}

void writeValidatedHeaders(WebConnection* connection, const std::string& type, uint64_t length, time_t now,
                           time_t modified, const std::string& etag, const char* connectionHeader) {
    writeStatusLine(connection, 200);
    writeHeader(connection, "Content-Type", type.c_str());
    writeHeader(connection, "Content-Length", std::to_string(length).c_str());
    writeHeader(connection, "Date", httpDate(now).c_str());
    writeHeader(connection, "Last-Modified", httpDate(modified).c_str());
    writeHeader(connection, "Etag", etag.c_str());
    writeHeader(connection, "Connection", connectionHeader);
    writeBytes(connection, "\r\n", 2);
}

}  // namespace

void HttpServer::sendNotFound(HttpRequest& request) {
    static const char kBody[] = "Not Found";
    WebConnection* connection = request.connection;
    writeStatusLine(connection, 404);
    writeHeader(connection, "Content-Type", "text/plain");
    writeHeader(connection, "Content-Length", std::to_string(sizeof(kBody) - 1).c_str());
    writeHeader(connection, "Connection", connectionValue(connection));
    writeBytes(connection, "\r\n", 2);
    writeBytes(connection, kBody, sizeof(kBody) - 1);
}

int HttpServer::serveEmbeddedFile(HttpRequest& request) {
    std::string key = request.uri.empty() ? std::string() : request.uri.substr(1);
    if (key.empty()) key = "index.html";
    auto found = embeddedFiles->find(key);
    if (found == embeddedFiles->end()) return kWebNotHandled;
    if (request.method != "GET" && request.method != "HEAD") {
        sendNotFound(request);
        return kWebDone;
    }
    const std::string& content = found->second;
    const std::string etag = makeETag(startTime, content.size());
    WebConnection* connection = request.connection;
    if (isNotModified(request, etag, startTime)) {
        request.sendNotModified(httpDate(request.receivedAt), httpDate(startTime), etag);
        return kWebDone;
    }
    writeValidatedHeaders(connection, mimeType(key), content.size(), request.receivedAt, startTime, etag,
                          connectionValue(connection));
    if (request.method == "GET") writeBytes(connection, content.data(), static_cast<int>(content.size()));
    return kWebDone;
}

int HttpServer::serveMappedFile(HttpRequest& request, const PathMapping& mapping) {
    if (request.method != "GET" && request.method != "HEAD") {
        sendNotFound(request);
        return kWebDone;
    }
    const std::string rest = request.uri.substr(mapping.urlPrefix.size());
    if (!isServedName(rest)) {
        sendNotFound(request);
        return kWebDone;
    }
    const std::string path = mapping.directory + rest;
    boost::system::error_code error;
    const boost::filesystem::path file(path);
    if (!boost::filesystem::is_regular_file(file, error) || error) {
        sendNotFound(request);
        return kWebDone;
    }
    const time_t modified = boost::filesystem::last_write_time(file, error);
    const uint64_t size = error ? 0 : boost::filesystem::file_size(file, error);
    if (error) {
        sendNotFound(request);
        return kWebDone;
    }
    const std::string etag = makeETag(modified, size);
    WebConnection* connection = request.connection;
    if (isNotModified(request, etag, modified)) {
        request.sendNotModified(httpDate(request.receivedAt), httpDate(modified), etag);
        return kWebDone;
    }
    const std::string extension = extensionOf(path);
    if (extension == "bmp" && request.method != "HEAD" && mapping.convertBmpToPng) {
        std::vector<uint8_t> png;
        if (convertBmpToPng(path, png)) {
            writeValidatedHeaders(connection, "image/png", png.size(), request.receivedAt, modified, etag,
                                  connectionValue(connection));
            writeBytes(connection, png.data(), static_cast<int>(png.size()));
            return kWebDone;
        }
    }
    auto stream = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!stream->is_open()) {
        Logger::error("Can't open " + path);
        sendNotFound(request);
        return kWebDone;
    }
    if (request.method == "HEAD") {
        writeValidatedHeaders(connection, mimeType(path), size, request.receivedAt, modified, etag,
                              connectionValue(connection));
        return kWebDone;
    }
    // The connection closes once the file has gone out, so the reply says so.
    writeValidatedHeaders(connection, mimeType(path), size, request.receivedAt, modified, etag, "close");
    HttpResponse* response = createResponse(request.receivedAt);
    response->file = std::move(stream);
    response->isFile = true;
    response->fileBytesLeft = size;
    connection->connectionUserData = response;
    return kWebMoreToCome;
}

int HttpServer::sendFileChunk(WebConnection* connection, HttpResponse* response) {
    if (response->fileBytesLeft == 0 || !response->file) return kWebDone;
    const int allowed = readAheadBytes(connection->socketConnection);
    if (allowed == 0) return kWebMoreToCome;
    char buffer[kFileChunkBytes];
    const std::streamsize wanted =
        static_cast<std::streamsize>(std::min<uint64_t>(allowed, response->fileBytesLeft));
    response->file->read(buffer, wanted);
    const std::streamsize got = response->file->gcount();
    if (response->file->bad() || got <= 0) {
        Logger::error("Error read file");
        return kWebDone;
    }
    writeBytes(connection, buffer, static_cast<int>(got));
    response->fileBytesLeft -= static_cast<uint64_t>(got);
    if (response->fileBytesLeft == 0 || response->file->eof()) return kWebDone;
    return kWebMoreToCome;
}
