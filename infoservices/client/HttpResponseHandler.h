#pragma once

#include <memory>
#include <string>

class HttpClient;

// Completion of one outside request: exactly one of the two is called, on the client's I/O thread.
class HttpResponseHandler {
  public:
    virtual ~HttpResponseHandler() = default;
    // The reply was complete; the handler reads the client's content (and responseHeaders).
    virtual void onResponse(const std::shared_ptr<HttpClient>& client) = 0;
    virtual void onError(const std::shared_ptr<HttpClient>& client, const std::string& text) = 0;
};
