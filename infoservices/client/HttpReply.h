#pragma once

#include <cstddef>
#include <string>

class HttpHeaders;

// The first line of a reply.
struct HttpStatusLine {
    std::string version;  // the first white-space-delimited token
    unsigned code = 0;
    bool valid = false;  // a token starting with "HTTP/" followed by a decimal code
};

// Reads the status line at the start of head (up to its first "\n").
HttpStatusLine parseStatusLine(const std::string& head);

// Length of the reply head (status line, header lines and the empty line) at the start of
// data, or 0 while the empty line that ends it has not arrived.
std::size_t replyHeadLength(const char* data, std::size_t size);

// Fills headers from a whole reply head: every line after the status line up to the empty one.
// The name is the text before the first ":", the value the text after it, both trimmed; a
// repeated name keeps its last value.
void parseHeaderLines(const std::string& head, HttpHeaders& headers);
