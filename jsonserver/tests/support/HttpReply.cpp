/*
 * Parses one HTTP response from the front of a raw text into status, ordered headers and body, and
 * base64-encodes strings. parseHttpReply finds the blank line ending the head, then splits each
 * header line at its first ": ". The body's length comes from HEAD or 304 (none), else
 * "Content-Length", else everything up to a closed connection. HttpReply's lookups scan the header
 * list in order and match names by exact case.
 */
#include "jsonserver/tests/support/HttpReply.h"

#include <cstdlib>

namespace testsupport {

std::string HttpReply::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (h.first == name) return h.second;
    }
    // parseHttpReply compares against this marker, so a header whose value is literally "(none)"
    // counts as absent.
    return "(none)";
}

int HttpReply::count(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers) n += h.first == name ? 1 : 0;
    return n;
}

std::vector<std::string> HttpReply::names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

HttpReply parseHttpReply(const std::string& text, bool headRequest, bool closed) {
    HttpReply reply;
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    const size_t firstLine = text.find("\r\n");
    reply.statusLine = text.substr(0, firstLine);
    // In "HTTP/1.1 200 OK" the code starts at offset 9, after "HTTP/1.1 ", so at least 12
    // characters are needed to hold three digits.
    if (reply.statusLine.size() >= 12) reply.status = std::atoi(reply.statusLine.c_str() + 9);
    for (size_t at = firstLine + 2; at < end;) {
        const size_t lineEnd = text.find("\r\n", at);
        const std::string line = text.substr(at, lineEnd - at);
        const size_t colon = line.find(": ");
        // A line without ": " is dropped without error.
        if (colon != std::string::npos)
            reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        at = lineEnd + 2;
    }
    const size_t bodyStart = end + 4;
    size_t bodyLength = 0;
    const std::string length = reply.header("Content-Length");
    // This case is tested first, so a 304 or HEAD reply that carries a Content-Length still gets
    // an empty body.
    if (headRequest || reply.status == 304) {
        bodyLength = 0;
    } else if (length != "(none)") {
        bodyLength = std::strtoul(length.c_str(), nullptr, 10);
    } else if (closed) {
        bodyLength = text.size() - bodyStart;
    } else {
        // Without a length on an open connection the body's end is unknown, so complete stays
        // false.
        return reply;
    }
    // Until every body byte is present, complete stays false; once it is, length lets the caller
    // drop this reply and parse the next one from the rest.
    if (text.size() < bodyStart + bodyLength) return reply;
    reply.body = text.substr(bodyStart, bodyLength);
    reply.length = bodyStart + bodyLength;
    reply.complete = true;
    return reply;
}

std::string base64Encode(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Each full group of three bytes becomes four characters of six bits each, e.g. "Man" gives
    // "TWFu".
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    const size_t left = in.size() - i;
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // One leftover byte gives two characters and "==", two give three characters and "=", e.g.
        // "M" gives "TQ==".
        out += left == 2 ? std::string(1, kAlphabet[(v >> 6) & 63]) + "=" : std::string("==");
    }
    return out;
}

}  // namespace testsupport
