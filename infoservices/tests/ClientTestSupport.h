#pragma once

#include <boost/asio/io_service.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "infoservices/client/HttpClient.h"
#include "infoservices/client/HttpResponseHandler.h"
#include "infoservices/tests/support/Deflate.h"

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

using standin::gzipped;
using standin::rawDeflated;
using standin::zlibbed;

}  // namespace clienttest
