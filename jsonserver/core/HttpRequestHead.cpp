// Request-head parsing of the web server core: finding the end of the head, splitting the
// request line and header lines in a private copy, uri decoding and clean-up, Content-Length.

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "jsonserver/core/WebServer.h"

namespace {

const char* const kMethods[] = {"GET",    "PUT",     "POST",     "HEAD", "CONNECT",
                                "DELETE", "OPTIONS", "PROPFIND", "MKCOL"};

constexpr int kMaxContentLengthDigits = 18;  // anything longer cannot be a length this server takes

// Length of the head at the front of the bytes: 0 while incomplete, -1 when a control byte
// shows up before its end. The head ends with an empty line ("\n\n" or "\n\r\n").
int headLength(const char* bytes, int length) {
    for (int i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 128 && !std::isprint(c) && c != '\r' && c != '\n') return -1;
        if (c != '\n') continue;
        if (i + 1 < length && bytes[i + 1] == '\n') return i + 2;
        if (i + 2 < length && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
    }
    return 0;
}

// Returns the token at *cursor, which ends at any of `stops`, and moves past it and the run
// of `separators` behind it, turning that run into zeros. A token never runs past its line.
char* takeToken(char** cursor, const char* stops, const char* separators) {
    char* start = *cursor;
    char* p = start + std::strcspn(start, stops);
    while (*p != '\0' && std::strchr(separators, *p) != nullptr) *p++ = '\0';
    *cursor = p;
    return start;
}

bool isKnownMethod(const char* method) {
    for (const char* known : kMethods) {
        if (std::strcmp(method, known) == 0) return true;
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSlash(char c) {
    return c == '/' || c == '\\';
}

// A plain decimal count; signs, blanks inside, other characters or absurd lengths are not one.
bool readContentLength(const char* text, long& value) {
    size_t digits = std::strspn(text, "0123456789");
    if (digits == 0 || digits > kMaxContentLengthDigits) return false;
    if (text[digits + std::strspn(text + digits, " ")] != '\0') return false;
    value = std::strtol(text, nullptr, 10);
    return true;
}

void readHeaders(WebConnection* connection, char* cursor) {
    while (*cursor != '\0' && connection->headerCount < kMaxRequestHeaders) {
        WebHeader& header = connection->headers[connection->headerCount++];
        header.name = takeToken(&cursor, ": \r\n", ": ");
        header.value = takeToken(&cursor, "\r\n", "\r\n");
    }
}

void readContentLength(WebConnection* connection) {
    const char* text = requestHeader(connection, "Content-Length");
    if (text == nullptr) return;
    // Two lengths that disagree leave no safe way to tell where the next request starts.
    for (int i = 0; i < connection->headerCount; ++i) {
        const WebHeader& header = connection->headers[i];
        if (compareNoCase(header.name, "Content-Length") == 0 && std::strcmp(header.value, text) != 0) {
            connection->badContentLength = true;
        }
    }
    long value = 0;
    if (connection->badContentLength || !readContentLength(text, value)) {
        connection->badContentLength = true;
    } else if (value > kMaxBodyBytes) {
        connection->contentLength = kMaxBodyBytes + 1;  // only its being too large matters
    } else {
        connection->contentLength = static_cast<int>(value);
    }
    connection->bytesExpected = connection->contentLength;
}

}  // namespace

void decodeUri(char* uri) {
    char* out = uri;
    for (const char* in = uri; *in != '\0'; ++in) {
        int high, low;
        if (*in == '%' && (high = hexValue(in[1])) >= 0 && (low = hexValue(in[2])) >= 0) {
            *out++ = static_cast<char>(high * 16 + low);
            in += 2;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

// After every slash, further slashes and every ".." that follow are dropped, so no path
// climbs above where it starts: /a/../b is /a/b, //x is /x.
void cleanUpUri(char* uri) {
    char* out = uri;
    const char* in = uri;
    while (*in != '\0') {
        char c = *in++;
        *out++ = c;
        if (!isSlash(c)) continue;
        while (isSlash(*in) || (in[0] == '.' && in[1] == '.')) in += isSlash(*in) ? 1 : 2;
    }
    *out = '\0';
}

int parseRequestHead(WebConnection* connection, ByteBuffer* received) {
    int length = headLength(received->data, received->length);
    if (length <= 0) return length;

    char* head = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (head == nullptr) return -1;
    std::memcpy(head, received->data, length);
    head[length - 1] = '\0';
    head[length] = '\0';
    byteBufferConsume(received, length);
    std::free(connection->head);
    connection->head = head;
    connection->method = connection->uri = connection->httpVersion = connection->queryString = nullptr;
    connection->contentLength = 0;
    connection->bytesExpected = 0;
    connection->badContentLength = false;
    connection->headerCount = 0;

    char* cursor = head;
    while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    char* method = takeToken(&cursor, " \r\n", " ");
    char* uri = takeToken(&cursor, " \r\n", " ");
    char* version = takeToken(&cursor, "\r\n", "\r\n");
    connection->method = method;
    connection->uri = uri;
    if (isKnownMethod(method) && std::strncmp(version, "HTTP/", 5) == 0) {
        connection->httpVersion = version + 5;
    } else if (std::strncmp(method, "HTTP/", 5) == 0) {
        connection->httpVersion = version;  // a status line
    } else {
        return -1;
    }

    readHeaders(connection, cursor);
    char* query = std::strchr(uri, '?');
    if (query != nullptr) {
        *query = '\0';
        connection->queryString = query + 1;
    }
    decodeUri(uri);
    cleanUpUri(uri);
    readContentLength(connection);
    return length;
}

const char* requestHeader(const WebConnection* connection, const char* name) {
    for (int i = 0; i < connection->headerCount; ++i) {
        if (compareNoCase(connection->headers[i].name, name) == 0) return connection->headers[i].value;
    }
    return nullptr;
}
