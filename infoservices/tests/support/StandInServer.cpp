/*
 * Runs a loopback HTTP server, optionally over TLS, for client tests. The constructor binds the
 * port (0 picks a free one, read back into boundPort) and then starts an acceptor thread. Each
 * accepted connection gets its own thread, which reads one complete request, asks the respond
 * callback for a Reply, records the request, and then writes the reply bytes or stalls until
 * shutdown. One mutex guards the connection list, the recorded requests and the TLS server names.
 * The condition variable changed wakes waiters on each new request and on stopping.
 */
#include "infoservices/tests/support/StandInServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace standin {

namespace {

// This poll interval bounds how long the acceptor takes to notice stopping.
constexpr int kPollMillis = 50;
constexpr int kIoTimeoutSeconds = 2;               // a peer that stops talking is dropped
constexpr std::size_t kMaxRequestBytes = 1 << 20;  // a request larger than this is cut off

// These timeouts make a blocked read or write on a silent peer fail after 2 s, so a serving thread
// always ends.
void setTimeouts(int fd) {
    timeval timeout{kIoTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Length of the request so far, or 0 while head or body are incomplete.
std::size_t completeLength(const std::string& data) {
    const std::size_t headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string::npos) return 0;
    std::size_t bodyLength = 0;
    std::size_t at = 0;
    // Each line start inside the head is checked for Content-Length, ignoring case; the last such
    // line wins, and without one the body length is 0. For example, a head whose blank line starts
    // at 100 with Content-Length: 3 gives a total of 107. The function returns 0 until 107 bytes
    // have arrived.
    while ((at = data.find('\n', at)) != std::string::npos && at < headEnd) {
        ++at;
        if (strncasecmp(data.c_str() + at, "Content-Length:", 15) == 0) {
            bodyLength = std::stoul(data.substr(at + 15, data.find('\r', at) - at - 15));
        }
    }
    const std::size_t total = headEnd + 4 + bodyLength;
    return data.size() >= total ? total : 0;
}

}  // namespace

// Content-Length is always added. Each extra header must end in CRLF, because extraHeaders is
// pasted in verbatim.
Reply okReply(const std::string& body, const std::string& extraHeaders) {
    Reply reply;
    reply.bytes = "HTTP/1.0 200 OK\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body;
    return reply;
}

// A stalled reply sends nothing and holds the connection open until the server is destroyed.
Reply stallReply() {
    Reply reply;
    reply.mode = Reply::Mode::Stall;
    return reply;
}

// The destructor frees the context; SSL_CTX_free accepts a null one.
struct StandInServer::TlsState {
    SSL_CTX* context = nullptr;
    ~TlsState() { SSL_CTX_free(context); }
};

StandInServer::StandInServer(int port, std::function<Reply(const std::string&)> respond,
                             const TlsIdentity* identity)
    : respond(std::move(respond)) {
    // A client that hangs up while a reply is being written must not end the test run.
    signal(SIGPIPE, SIG_IGN);
    if (identity) {
        tls.reset(new TlsState);
        tls->context = SSL_CTX_new(TLS_server_method());
        // The certificate and key are parsed from memory. They are freed right after installation
        // because the context keeps its own references. If either fails to parse or install, the
        // constructor throws.
        BIO* certBio = BIO_new_mem_buf(identity->certificatePem.data(),
                                       static_cast<int>(identity->certificatePem.size()));
        X509* certificate = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO* keyBio = BIO_new_mem_buf(identity->keyPem.data(), static_cast<int>(identity->keyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        const bool ok = certificate && key && SSL_CTX_use_certificate(tls->context, certificate) == 1 &&
                        SSL_CTX_use_PrivateKey(tls->context, key) == 1;
        X509_free(certificate);
        EVP_PKEY_free(key);
        if (!ok) throw std::runtime_error("stand-in: bad TLS identity");
    }
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // SO_REUSEADDR allows a fixed port to be bound again straight after an earlier test released
    // it.
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd, 16) != 0) {
        close(listenFd);
        throw std::runtime_error("stand-in: cannot listen on port " + std::to_string(port));
    }
    socklen_t length = sizeof address;
    // Reading the bound address back gives the real port when 0 was asked for.
    getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    // The acceptor starts last, once every member it uses has been set.
    acceptor = std::thread([this] { acceptLoop(); });
}

StandInServer::~StandInServer() {
    {
        // stopping is set under the mutex so that a stalled serve, waiting on changed, cannot miss
        // the change.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    // The acceptor is joined first so that no new connection is added. The remaining threads are
    // then swapped out and joined outside the lock, because each of them takes the mutex before it
    // ends.
    acceptor.join();
    std::vector<Connection> running;
    {
        std::lock_guard<std::mutex> lock(mutex);
        running.swap(connections);
    }
    for (auto& connection : running) connection.thread.join();
    close(listenFd);
}

std::vector<std::string> StandInServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

std::vector<std::string> StandInServer::tlsServerNames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return serverNames;
}

std::size_t StandInServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
}

std::string requestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// Only recorded requests whose first line equals line exactly are counted.
int countWithLine(const StandInServer& server, const std::string& line) {
    int count = 0;
    for (const auto& request : server.requests()) count += requestLine(request) == line;
    return count;
}

bool StandInServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    // This returns false if the timeout passes before count requests have been recorded.
    return changed.wait_for(lock, timeout, [&] { return received.size() >= count; });
}

void StandInServer::acceptLoop() {
    while (!stopping) {
        pollfd entry{listenFd, POLLIN, 0};
        // A timeout or poll error loops back to re-check stopping.
        if (poll(&entry, 1, kPollMillis) <= 0) continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setTimeouts(fd);
        std::vector<Connection> finished;
        std::lock_guard<std::mutex> lock(mutex);
        // Finished threads are reaped on each accept, so the list does not grow with every
        // connection. Their join is short because they have already returned from serve.
        const auto ended = std::partition(connections.begin(), connections.end(),
                                          [](const Connection& c) { return !c.done->load(); });
        std::move(ended, connections.end(), std::back_inserter(finished));
        connections.erase(ended, connections.end());
        for (auto& connection : finished) connection.thread.join();
        // The flag is shared because both the thread and its Connection entry read it, and the
        // entry may move inside the vector.
        auto done = std::make_shared<std::atomic<bool>>(false);
        connections.push_back({std::thread([this, fd, done] {
                                   serve(fd);
                                   *done = true;
                               }),
                               done});
    }
}

void StandInServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls->context);
        SSL_set_fd(ssl, fd);
        // A failed handshake ends the connection without calling respond or recording anything.
        if (SSL_accept(ssl) != 1) {
            // A client that refused our certificate ends up here.
            ERR_clear_error();
            SSL_free(ssl);
            close(fd);
            return;
        }
        const char* serverName = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        std::lock_guard<std::mutex> lock(mutex);
        // The SNI name is recorded, or "" when the client sent none.
        serverNames.push_back(serverName ? serverName : "");
    }
    std::string request;
    char buffer[4096];
    // Reading stops when the request is complete, when the peer closes or times out, once 1 MiB
    // has been read, or when the server is stopping.
    while (!stopping && request.size() < kMaxRequestBytes && completeLength(request) == 0) {
        const int n =
            ssl ? SSL_read(ssl, buffer, sizeof buffer) : static_cast<int>(recv(fd, buffer, sizeof buffer, 0));
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // respond runs outside the lock and receives whatever was read, even an incomplete request.
    const Reply reply = respond(request);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The request is recorded only after respond has decided the reply, so a woken waiter sees
        // it counted.
        received.push_back(request);
    }
    changed.notify_all();
    if (reply.mode == Reply::Mode::Stall) {
        std::unique_lock<std::mutex> lock(mutex);
        // Only the destructor's notify after stopping releases this wait.
        changed.wait(lock, [this] { return stopping.load(); });
    } else {
        std::size_t sent = 0;
        while (sent < reply.bytes.size()) {
            // Writes go out in pieces of at most 64 KiB, and a failed write abandons the rest.
            const std::size_t piece = std::min<std::size_t>(reply.bytes.size() - sent, 1 << 16);
            const int n = ssl ? SSL_write(ssl, reply.bytes.data() + sent, static_cast<int>(piece))
                              : static_cast<int>(send(fd, reply.bytes.data() + sent, piece, MSG_NOSIGNAL));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // A TLS close_notify is sent only when the reply asks for it.
        if (ssl && reply.closeNotify) SSL_shutdown(ssl);
    }
    if (ssl) {
        // This empties the thread's OpenSSL error queue so that no error is left behind after the
        // SSL object is freed.
        ERR_clear_error();
        SSL_free(ssl);
    }
    close(fd);
}

}  // namespace standin
