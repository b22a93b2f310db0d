/*
 * Parses an HTTP reply head: the status line into version, code and a validity flag, the head's
 * end by its empty line, and the header lines into an HttpHeaders. HttpClient reads the status
 * line first, waits until replyHeadLength finds the head complete, and then parses the header
 * lines of that text.
 */
#include "infoservices/client/HttpReply.h"

#include <cstring>

#include "infoservices/client/HttpHeaders.h"

namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool isBlank(char c) {
    // strchr also matches the terminating null, so without the '\0' test a NUL byte would count as
    // blank.
    return c != '\0' && std::strchr(kBlanks, c) != nullptr;
}

}  // namespace

HttpStatusLine parseStatusLine(const std::string& head) {
    HttpStatusLine status;
    const std::string line = head.substr(0, head.find('\n'));
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    const std::size_t tokenStart = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    status.version = line.substr(tokenStart, at - tokenStart);
    while (at < line.size() && isBlank(line[at])) ++at;
    // An unsigned decimal code; more digits than any status has make the line invalid.
    constexpr std::size_t kMaxCodeDigits = 9;
    std::size_t digits = 0;
    unsigned code = 0;
    // For example, "HTTP/1.1 404 Not Found" gives version "HTTP/1.1" and code 404. Digits past the
    // ninth are not read.
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < kMaxCodeDigits) {
        code = code * 10 + static_cast<unsigned>(line[at] - '0');
        ++at;
        ++digits;
    }
    status.code = code;
    status.valid = status.version.compare(0, 5, "HTTP/") == 0 && digits > 0;
    return status;
}

std::size_t replyHeadLength(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != '\n') continue;
        // A line is complete at i; an empty line ("\r\n" or "\n") after the first line ends the head.
        if (i + 1 < size && data[i + 1] == '\n') return i + 2;
        if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
    }
    return 0;
}

void parseHeaderLines(const std::string& head, HttpHeaders& headers) {
    std::size_t lineStart = head.find('\n');
    if (lineStart == std::string::npos) return;
    ++lineStart;
    while (lineStart < head.size()) {
        std::size_t lineEnd = head.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        const std::string line = head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // A line of just "\r", or nothing, is the empty line that ends the head.
        if (line == "\r" || line.empty()) break;
        const std::size_t colon = line.find(':');
        const std::string name = trimmed(line.substr(0, colon));
        // A line with no name, such as ": x", is skipped. A line without a colon becomes a field
        // with an empty value.
        if (name.empty()) continue;
        headers.set(name, colon == std::string::npos ? std::string() : trimmed(line.substr(colon + 1)));
    }
}
