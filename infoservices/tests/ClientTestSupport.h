#pragma once

#include <zlib.h>

#include <boost/asio/io_service.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "infoservices/client/HttpClient.h"
#include "infoservices/client/HttpResponseHandler.h"

namespace clienttest {

// Records what a client reported.
class Recorder : public HttpResponseHandler {
  public:
    void onResponse(const std::shared_ptr<HttpClient>& client) override {
        ++responses;
        content = client->content;
        headers = client->responseHeaders ? client->responseHeaders->fields : decltype(headers)();
    }
    void onError(const std::shared_ptr<HttpClient>&, const std::string& text) override {
        ++errors;
        lastError = text;
    }
    int responses = 0;
    int errors = 0;
    std::string content;
    std::string lastError;
    std::map<std::string, std::string> headers;
};

// Runs the I/O service until it has no more work; the bound only guards against a hung test.
inline void runAll(boost::asio::io_service& io) {
    io.restart();
    io.run_for(std::chrono::seconds(30));
}

inline std::string compress(const std::string& data, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}
inline std::string gzipped(const std::string& data) {
    return compress(data, 15 + 16);
}
inline std::string zlibbed(const std::string& data) {
    return compress(data, 15);
}
inline std::string rawDeflated(const std::string& data) {
    return compress(data, -15);
}

}  // namespace clienttest
