// Request-head parsing of the web server core: finding the end of the head, splitting the
// request line and header lines in a private copy, uri decoding and clean-up, and the framing
// headers that tell where the body ends.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "jsonserver/core/WebServer.h"

namespace {

const char* const kMethods[] = {"GET",    "PUT",     "POST",     "HEAD", "CONNECT",
                                "DELETE", "OPTIONS", "PROPFIND", "MKCOL"};

constexpr int kMaxContentLengthDigits = 18;  // anything longer cannot be a length this server takes

// What each byte may be in a head, looked up rather than asked of the C library byte by byte.
struct ByteClasses {
    bool inHead[256];   // printable, a tab, a line feed, or a byte of 128 and more
    bool inToken[256];  // a character of a header name
};

constexpr ByteClasses makeByteClasses() {
    ByteClasses classes{};
    for (int c = 0; c < 256; ++c) {
        classes.inHead[c] = (c >= 0x20 && c < 0x7F) || c >= 128 || c == '\t' || c == '\n';
        classes.inToken[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    for (const char* c = "!#$%&'*+-.^_`|~"; *c != '\0'; ++c)
        classes.inToken[static_cast<unsigned char>(*c)] = true;
    return classes;
}

constexpr ByteClasses kByteClasses = makeByteClasses();

// How far the look for the end of a head reads past a byte (a "\n", for "\r\n"): the last bytes
// a look went through are looked at again once more arrive, since what follows may change the answer.
constexpr int kHeadEndLookAhead = 2;

// Length of the head at the front of the bytes: 0 while incomplete, -1 when a control byte shows
// up before its end. The head ends with an empty line ("\n\n" or "\n\r\n"). A tab may stand in a
// header value; a carriage return only before a line feed, since a lone one would end a line here
// that a proxy in front may not have ended. The look begins at `from`: the bytes before it were
// seen to end nothing and hold no control byte when they, and the look-ahead behind them, arrived.
int headLength(const char* bytes, int length, int from) {
    for (int i = from; i < length; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            if (i + 1 < length && bytes[i + 1] != '\n') return -1;
            continue;
        }
        if (!kByteClasses.inHead[c]) return -1;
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

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isTokenChar(char c) {
    return kByteClasses.inToken[static_cast<unsigned char>(c)];
}

// A plain decimal count; signs, blanks inside, other characters or absurd lengths are not one.
bool readLength(const char* text, long& value) {
    size_t digits = std::strspn(text, "0123456789");
    if (digits == 0 || digits > kMaxContentLengthDigits || text[digits] != '\0') return false;
    value = std::strtol(text, nullptr, 10);
    return true;
}

// What the head says about where its body ends, from every header line however many there are.
struct Framing {
    bool transferCoded = false;
    bool badLength = false;
    bool lengthSeen = false;
    long length = 0;

    void note(const WebHeader& header) {
        const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(header.name[0])));
        if (first != 't' && first != 'c') return;  // most headers are neither, at one look
        if (compareNoCase(header.name, "Transfer-Encoding") == 0) transferCoded = true;
        if (compareNoCase(header.name, "Content-Length") != 0) return;
        long value = 0;
        // Two lengths that disagree leave no safe way to tell where the next request starts.
        if (!readLength(header.value, value) || (lengthSeen && value != length)) badLength = true;
        lengthSeen = true;
        length = value;
    }
};

// A header line is a token, its colon and the value, without the blanks and tabs around the value.
// Anything else (a blank before the colon, a folded line, no colon) is refused: what a proxy in
// front made of such a line cannot be known.
bool splitHeaderLine(char* line, char* end, WebHeader& header) {
    char* colon = line;
    while (colon < end && isTokenChar(*colon)) ++colon;
    if (colon == line || colon == end || *colon != ':') return false;
    *colon = '\0';
    char* value = colon + 1;
    while (value < end && isBlank(*value)) ++value;
    while (end > value && isBlank(end[-1])) --end;
    *end = '\0';
    header.name = line;
    header.value = value;
    return true;
}

// Reads every header line up to the empty one: the first kMaxRequestHeaders are kept for the
// front end, the framing headers count wherever they stand. False for a line that is no header.
bool readHeaders(WebConnection* connection, char* cursor, Framing& framing) {
    while (*cursor != '\0') {
        char* end = cursor + std::strcspn(cursor, "\n");
        char* next = *end == '\0' ? end : end + 1;
        *end = '\0';
        if (end > cursor && end[-1] == '\r') *--end = '\0';
        if (end == cursor) break;
        WebHeader header;
        if (!splitHeaderLine(cursor, end, header)) return false;
        framing.note(header);
        if (connection->headerCount < kMaxRequestHeaders)
            connection->headers[connection->headerCount++] = header;
        cursor = next;
    }
    return true;
}

void applyFraming(WebConnection* connection, const Framing& framing) {
    if (framing.transferCoded) {
        // No coding is taken: a body whose end the core cannot find is not read at all.
        connection->framingStatus = 501;
    } else if (framing.badLength) {
        connection->framingStatus = 400;
    } else if (framing.length > kMaxBodyBytes) {
        connection->contentLength = kMaxBodyBytes + 1;  // only its being too large matters
    } else {
        connection->contentLength = static_cast<int>(framing.length);
    }
    connection->bytesExpected = connection->contentLength;
}

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (std::tolower(static_cast<unsigned char>(*text)) != *prefix) return false;
    }
    return true;
}

// An absolute-form target ("http://host:8080/json", as sent to a proxy) asks for its path; the
// authority before it is not needed, since this server answers every host name alike.
char* originForm(char* target) {
    size_t scheme = startsWithNoCase(target, "http://") ? 7 : startsWithNoCase(target, "https://") ? 8 : 0;
    if (scheme == 0) return target;
    char* authority = target + scheme;
    char* path = authority + std::strcspn(authority, "/?#");
    if (path == authority) return target;  // no host: refused as a target that is no path
    if (*path == '/') return path;
    *--path = '/';  // "http://host?x=1" asks for "/" with its query
    return path;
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
    // A head that trickles in is looked through once, not again from its start at every receive.
    const int from = connection->headLookedAt;
    int length = headLength(received->data, received->length, from);
    connection->server->headBytesLooked += (length > 0 ? length : received->length) - from;
    connection->headLookedAt = length == 0 ? std::max(0, received->length - kHeadEndLookAhead) : 0;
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
    connection->framingStatus = 0;
    connection->headerCount = 0;
    connection->headOnly = false;

    char* cursor = head;
    // Tabs are for header values: the request line is split at blanks only.
    if (std::memchr(head, '\t', std::strcspn(head, "\n")) != nullptr) return -1;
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
    // From here on every reply to it, error replies too, ends with its header block.
    connection->headOnly = std::strcmp(method, "HEAD") == 0;

    Framing framing;
    if (!readHeaders(connection, cursor, framing)) return -1;
    uri = originForm(uri);
    connection->uri = uri;
    char* query = std::strchr(uri, '?');
    if (query != nullptr) {
        *query = '\0';
        connection->queryString = query + 1;
    }
    decodeUri(uri);
    cleanUpUri(uri);
    applyFraming(connection, framing);
    return length;
}

const char* requestHeader(const WebConnection* connection, const char* name) {
    for (int i = 0; i < connection->headerCount; ++i) {
        if (compareNoCase(connection->headers[i].name, name) == 0) return connection->headers[i].value;
    }
    return nullptr;
}
