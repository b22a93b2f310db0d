#pragma once

// Reading HTTP replies as a client sees them, shared by the front end's unit tests and the
// end-to-end tests of the running binary.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One HTTP reply as a client sees it.
struct HttpReply {
    bool complete = false;
    int status = 0;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;
    size_t length = 0;  // bytes of the reply in the text it was parsed from

    std::string header(const std::string& name) const;  // first of that name (exact case), or "(none)"
    int count(const std::string& name) const;
    std::vector<std::string> names() const;
};

// Parses one reply from the front of text: by "Content-Length", none for HEAD and 304, up to the
// end when the connection closed without a length. complete is false while bytes are missing.
HttpReply parseHttpReply(const std::string& text, bool headRequest = false, bool closed = false);

std::string base64Encode(const std::string& bytes);

}  // namespace testsupport
