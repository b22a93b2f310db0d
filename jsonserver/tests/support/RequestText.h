#pragma once

// Pieces of HTTP requests as a client or a proxy in front of the server writes them, shared by the
// web server's unit tests and the end-to-end tests of the running binary.

#include <string>

namespace testsupport {

// `data` as one chunk of a chunked body, followed by the last chunk.
std::string chunked(const std::string& data);

// `count` header lines the front end is not shown ("X-Filler-1: 1" on), to push what follows
// further into the head.
std::string fillerHeaders(int count);

}  // namespace testsupport
