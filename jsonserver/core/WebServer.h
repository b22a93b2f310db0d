#pragma once

// The embedded web server core: a small single-threaded HTTP engine in procedural style.
// Plain zero-filled records, a linked list of connections, function-pointer callbacks with
// integer event codes. One thread steps an instance; nothing here locks.

#include <netinet/in.h>
#include <poll.h>

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "core/DescriptorBudget.h"

struct WebServer;
struct SocketConnection;
struct WebConnection;
struct OutputPiece;
struct TextsInFlight;

// An immutable text that several replies may send at once; each connection holds a reference
// until its last byte has gone out, instead of a copy.
using SharedBytes = std::shared_ptr<const std::string>;

// Event codes handed to the socket layer (0-5) and to the request handler (100-107).
enum WebServerEvent {
    kSocketPoll = 0,       // once per connection per step; data: time_t* of the step
    kSocketAccepted = 1,   // data: const sockaddr_in* of the peer
    kSocketConnected = 2,  // outgoing connect finished; data: int* error (never happens here)
    kSocketReceived = 3,   // data: int* byte count
    kSocketSent = 4,
    kSocketClosing = 5,
    kWebPoll = 100,
    kWebConnected = 101,
    kWebAuthorise = 102,  // known to the front ends, never delivered by this core
    kWebRequest = 103,
    kWebReply = 104,
    kWebClose = 105,
    kWebHttpError = 107,
};

// Results of the request handler.
constexpr int kWebNotHandled = 0;  // the core acts itself
constexpr int kWebDone = 1;
constexpr int kWebMoreToCome = 2;  // the reply goes on through poll events

// SocketConnection flags.
constexpr uint32_t kFlagCloseAfterSend = 0x01;
constexpr uint32_t kFlagHold = 0x02;  // keep queued output, do not send yet
constexpr uint32_t kFlagConnecting = 0x08;
constexpr uint32_t kFlagCloseNow = 0x10;  // destroyed at the end of the current step
constexpr uint32_t kFlagAccepted = 0x20;
constexpr uint32_t kFlagChunked = 0x40;  // the current reply uses the chunked transfer coding
constexpr uint32_t kFlagPaused = 0x80;  // too much output waits: no request is read or served until it drains

constexpr int kIdleTimeoutSeconds = 30;  // a connection without traffic this long is closed
// A request begun must be whole (head and body) within this, however slowly its bytes trickle in.
constexpr int kRequestTimeoutSeconds = 30;
constexpr int kReceiveChunkBytes = 2048;  // one recv() per readable socket per step
constexpr int kMaxRequestHeaders = 30;    // further header lines are not seen by the front end
constexpr int kMaxHeadBytes = 16384;    // an unfinished request head beyond this gets 413 (less when crowded)
constexpr int kMaxBodyBytes = 1 << 20;  // bodies are small JSON requests; larger ones get 413
// Output waiting for a client that does not read: from here on its further requests wait unread,
// so a client pipelining requests cannot make the server's memory grow with the replies. Output
// is every byte of a reply not yet handed to the kernel, in the send buffer or in shared texts.
constexpr int kMaxUnsentBytes = 1 << 20;
// Output waiting over all connections of a server, a shared text counted once however many send
// it (what the replies hold in memory): past it a connection that still has output waiting serves
// no further request, and a streamed file reads no further ahead, so many connections that do not
// read cannot add up. One with nothing waiting is always served, so a client that reads is never
// held back by others.
constexpr int64_t kMaxServerUnsentBytes = 16 << 20;
// Output waiting over all connections past which connections are closed, those whose clients have
// gone longest without taking a byte first: many clients that each ask once and never read would
// otherwise hold a whole reply each.
constexpr int64_t kMaxWaitingOutputBytes = 24 << 20;
// Only a connection whose client has taken nothing for this long is closed for that bound. A client
// that reads, even over a lossy link that backs off for a few seconds, takes bytes within it; a
// longer window would let clients that never read hold their replies, and descriptors, longer.
constexpr time_t kStalledOutputSeconds = 5;
// Or one whose client took less than kSlowReadBytesPerSecond on average over this long: a client
// that reads a few bytes now and then to look alive holds its reply no longer than this.
constexpr time_t kSlowReadSeconds = 30;
constexpr int64_t kSlowReadBytesPerSecond = 1024;
// What the kernel holds of one connection's output, sent or not (it books twice this for its own
// overhead). The bounds above see only what has not reached the kernel: left to grow on its own,
// the kernel's share of one slow reader's reply reaches megabytes, beyond any bound. This much
// keeps a fast link full; much less (a quarter of it) slows loopback clients to a crawl, whose
// segments are 64 KiB.
constexpr int kSocketSendBufferBytes = 128 * 1024;
// Of that, what the kernel takes while the client's window is shut: the output of a client that
// stops reading waits in the server's own buffers, counted, not in the kernel's.
constexpr int kSocketUnsentBytes = 16 * 1024;
// Bodies still arriving, over all connections of a server: a new body beyond this gets 413 instead
// of a buffer. Thirty-two of the largest bodies, far more than the page ever sends at once. A body
// no larger than a head costs no more than one and is taken whatever the bound says, so the page's
// own requests are never refused while others hold large bodies.
constexpr int64_t kMaxHeldBodyBytes = 32 << 20;
// Connections of one server: far beyond real use (a browser opens six, the core is measured holding
// 1,100 idle ones), it bounds what idle or trickling clients hold when the descriptor limit is high.
// Beyond it, or beyond what the descriptor budget gives the server, a new connection takes the place
// of the one that has waited longest for a request, or is refused.
constexpr int kMaxConnections = 4096;
// Past this many connections a server is crowded, as under a flood of clients that sit on unfinished
// requests: a head, and a body taken whatever the bound on bodies says, may then hold no more than
// kCrowdedRequestBytes, so thousands of such clients hold little memory each. A browser's head is
// well under it.
constexpr int kCrowdedConnections = 512;
constexpr int kCrowdedRequestBytes = 4096;
constexpr int kWebServerOptionCount = 10;
constexpr int kAddressTextSize = 48;

using SocketEventHandler = int (*)(SocketConnection* connection, int event, void* data);
using WebRequestHandler = int (*)(WebConnection* connection, int event);
using WebServerClock = time_t (*)();

// A growable byte area: owned data, signed 32-bit length and capacity.
struct ByteBuffer {
    char* data;
    int32_t length;
    int32_t capacity;
};

struct WebServer {
    void* userData;  // the owning front end, handed to the request handler
    sockaddr_in listeningAddress;
    int listeningSocket;            // -1 while there is none
    SocketConnection* connections;  // newest first
    SocketEventHandler socketHandler;
    int wakeConnectEnd;  // loopback pair; -1 when it could not be made
    int wakeAcceptEnd;
    WebRequestHandler requestHandler;
    char* options[kWebServerOptionCount];
    char localAddress[kAddressTextSize];
    WebServerClock clock;  // time() unless a test puts in its own
    int connectionCount;
    pollfd* pollSet;  // reused by every step
    int pollCapacity;
    time_t now;                // time of the current step
    int64_t heldBodyBytes;     // announced lengths of the bodies still arriving
    time_t acceptPausedUntil;  // after running out of descriptors the listening socket rests until then
    // The process's, shared with its other listening ports; null: only kMaxConnections bounds them.
    DescriptorBudget* budget;
    int budgetPort;
    // Descriptor and body pressure, counted between two log lines about it.
    int refusedConnections;
    int droppedForRoom;
    int closedForOtherPorts;
    int refusedBodies;
    int closedStalled;
    time_t pressureLoggedAt;
    // Output waiting on the server: the send buffers' bytes not yet handed to the kernel, and every
    // shared text a connection still sends, once however many connections send it.
    int64_t unsentBytes;
    TextsInFlight* texts;  // the shared texts counted in it, while the server has connections
    // Seconds the loop has run through: a step late by more than a second (the loop was busy
    // building a large reply, or the clock jumped) counts as one, since no client could move its
    // output meanwhile. Output progress is timed by it.
    time_t progressClock;
    // Bytes looked through to find where request heads end: about once each, however they arrive.
    int64_t headBytesLooked;
    time_t roomShortAt;  // on the progress clock: when a connection last found no room; 0: never
};

struct SocketConnection {
    SocketConnection* previous;
    SocketConnection* next;
    WebServer* server;
    WebConnection* userData;
    time_t lastIo;
    int socket;
    ByteBuffer received;
    ByteBuffer toSend;
    // Shared texts queued behind parts of the send buffer, oldest first; see writeSharedBytes.
    OutputPiece* firstPiece;
    OutputPiece* lastPiece;
    int32_t bytesBeforeLastPiece;  // of the send buffer, ahead of the last queued text
    int64_t unsent;                // the send buffer and what is left of the queued texts
    int64_t handedBytes;           // to the kernel, over the connection's life
    // Looked at only while the server is short of memory or of room, a second apart at most: what
    // the client had taken then (the bytes the kernel no longer holds), on the server's progress
    // clock; 0: not since its output began to wait.
    int64_t takenBytes;
    time_t takenSeenAt;
    // On the progress clock: when its client was last seen taking bytes, or its output began to wait
    // or was first looked at.
    time_t lastProgress;
    // The span its read rate is judged over: since when, what its client had taken by then, and
    // whether over the last whole span it read less than the floor.
    time_t rateSince;
    int64_t takenAtRateSince;
    bool readsTooSlowly;
    uint32_t flags;
    int pollIndex;   // slot in the server's poll set for this step, -1 when none
    bool holdsSlot;  // counted in the server's descriptor budget
};

struct WebHeader {
    const char* name;
    const char* value;
};

struct WebConnection {
    SocketConnection* socketConnection;
    // What the request handler sees.
    const char* method;
    const char* uri;
    const char* httpVersion;  // the text after "HTTP/"
    const char* queryString;
    char remoteAddress[kAddressTextSize];
    const char* localAddress;
    uint16_t remotePort;
    uint16_t localPort;
    int headerCount;
    WebHeader headers[kMaxRequestHeaders];
    const char* content;  // the body: the start of the receive buffer
    int contentLength;
    int status;  // of the reply being written; 0 before its status line
    void* serverUserData;
    void* connectionUserData;  // the front end's own, per connection
    // Private to the core.
    WebServer* server;
    int endpointDescriptor;
    int endpointKind;  // 0 none, 3 the request handler owns the current request
    char* head;        // private copy of the current request head
    int bytesExpected;
    int parseResult;  // 0 incomplete, -1 invalid, else the head's length
    // Where the next look for the end of the head begins in the receive buffer, which only grows
    // while the head is incomplete; 0 whenever the buffer's front is taken away.
    int headLookedAt;
    // 0, or the error status of a head whose body cannot be told from what follows it: a transfer
    // coding (501), a length that is no plain number or two that disagree (400).
    int framingStatus;
    bool headOnly;           // the request is HEAD: its reply ends with its header block
    uint8_t headEndMatched;  // bytes of the reply's "\r\n\r\n" written so far; 4 once it ended
    bool delivered;          // the current request has been handed to the request handler
    bool answeredOverPolls;  // its reply goes on over poll events, and its connection closes after it
    time_t requestStarted;   // when the core began waiting for the rest of this request; 0 when not
    int bodyHeld;            // bytes of the server's body bound taken by this request's body
    int bytesAhead;          // sent behind a request whose reply goes on over polls, and dropped
};

constexpr int kEndpointNone = 0;
constexpr int kEndpointUser = 3;

// Server life: create, set "listening_port", step from one thread, destroy after that thread ended.
WebServer* mg_create_server(void* userData, WebRequestHandler requestHandler);
const char* applyWebServerOption(WebServer* server, const char* name, const char* value);
const char* webServerOption(const WebServer* server, const char* name);
int webServerStep(WebServer* server, int timeoutMs);
void destroyWebServer(WebServer* server);

// Socket layer of every server; also drives the HTTP layer without sockets (fuzzing).
int handleConnectionEvent(SocketConnection* connection, int event, void* data);
void destroySocketConnection(SocketConnection* connection);

// Since when the connection waits for a request and could make room for a new one when
// descriptors run short (idle, or its request incomplete); 0 while it is busy with a reply.
time_t waitingSince(const SocketConnection* connection);
// Counts the server's connections in the process's descriptor budget from now on, as a port of
// that kind. The server makes the room other ports ask of it at its next step.
void shareDescriptorBudget(WebServer* server, DescriptorBudget* budget, DescriptorBudget::Kind kind);
// While the server is short of memory or of room for connections, watches what the clients of the
// connections with output waiting take. Past the bound on waiting output, closes those whose clients
// have taken nothing for kStalledOutputSeconds or read below the floor, those stalled longest first,
// until the rest is under it. One that has just been given its reply, or whose client takes it, is
// left alone.
void closeStalledOutput(WebServer* server);
// The connection whose client has, by what was watched, taken nothing or read below the floor
// longest; null when none has.
SocketConnection* longestStalledOutput(WebServer* server);
// Logs what descriptor, body and output pressure refused or closed, at most once a minute.
void reportPressure(WebServer* server);
// Logs what is counted and not yet logged, once the minute is up or (at the end) whatever the time.
void reportOwedPressure(WebServer* server, bool whateverTheTime);

// How many of the bytes a front end writes belong in the reply: all, except that a reply to HEAD
// ends with its header block, whatever comes after it. Every path into the send buffer asks.
int replyBytesKept(SocketConnection* connection, const char* bytes, int length);

// Request parsing: fills the connection's request from the front of `received`.
int parseRequestHead(WebConnection* connection, ByteBuffer* received);
void decodeUri(char* uri);
void cleanUpUri(char* uri);

// Output of a connection: sends what the socket takes now, in one gathered write of the send
// buffer and the queued texts (false when the connection broke); drops the first n bytes as sent
// (as when the bytes went elsewhere); drops all of it.
bool sendOutput(SocketConnection* connection);
void consumeOutput(SocketConnection* connection, int64_t n);
void discardOutput(SocketConnection* connection);
// Counts n bytes just queued in the connection's send buffer, for it and for its server.
void countQueuedOutput(SocketConnection* connection, int64_t n);
// Lets go of the server's table of shared texts once none is in flight.
void releaseTextsInFlight(WebServer* server);

// Buffers and formatting. byteBufferAppend returns the bytes appended: n, or 0 when the
// buffer could not grow (the caller then gives up on its connection).
int byteBufferAppend(ByteBuffer* buffer, const void* bytes, int n);
void byteBufferConsume(ByteBuffer* buffer, int n);
// Grows the capacity to at least `capacity` at once; false when it could not.
bool byteBufferReserve(ByteBuffer* buffer, int32_t capacity);
void byteBufferFree(ByteBuffer* buffer);
int vformatAlloc(char** buffer, size_t size, const char* format, va_list arguments);
int appendFormattedV(SocketConnection* connection, const char* format, va_list arguments);
int appendFormatted(WebConnection* connection, const char* format, ...) __attribute__((format(printf, 2, 3)));
int formatTruncated(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int formatBounded50(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* duplicateString(const char* text);

// Reply writers for the front ends; everything lands in the send buffer for the next step.
const char* reasonPhrase(int code);
void writeStatusLine(WebConnection* connection, int code);
void writeHeader(WebConnection* connection, const char* name, const char* value);
int writeBytes(WebConnection* connection, const void* bytes, int length);
// Queues a reference to the whole text behind whatever the connection has queued; it goes out
// without being copied and is let go once sent. Returns the bytes queued: 0 for an empty or
// null text, and when the connection cannot take it (it is then closed).
int writeSharedBytes(WebConnection* connection, SharedBytes bytes);
int writeChunk(WebConnection* connection, const void* bytes, int length);
int printfChunk(WebConnection* connection, const char* format, ...) __attribute__((format(printf, 2, 3)));
void replyWithError(WebConnection* connection, int code);
int isKeepAlive(const WebConnection* connection);
const char* requestHeader(const WebConnection* connection, const char* name);

constexpr size_t kHttpDateSize = 256;
void formatHttpDate(char* buffer, time_t when);
time_t parseHttpDate(const char* text);
int compareNoCase(const char* a, const char* b);
