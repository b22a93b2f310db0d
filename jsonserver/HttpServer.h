#pragma once

// The web front end on the web port: owns one web server core instance, steps it from its own
// thread every 100 ms and answers every request there: basic authentication, the embedded web
// files, the served image directories and the JSON requests at "/json".

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "jsonserver/HttpResponse.h"
#include "jsonserver/PasswordGuard.h"
#include "jsonserver/SharedReplies.h"
#include "jsonserver/embedded/EmbeddedFiles.h"

struct WebConnection;
struct WebServer;
class BaseCommand;
class HttpRequest;

struct PathMapping {
    std::string urlPrefix;
    std::string directory;
    bool convertBmpToPng;
};

class HttpServerException : public std::runtime_error {
  public:
    explicit HttpServerException(const std::string& message) : std::runtime_error(message) {}
};

class HttpServer {
  public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The core's request handler: passes the event to the HttpServer in the server user data.
    static int onEvent(WebConnection* connection, int event);
    int handleEvent(WebConnection* connection, int event);

    // The web thread's body: steps the core until stop.
    void run();
    // Main thread, at shutdown: joins the thread, destroys the core, drops commands and replies.
    void stop();

    void addMapping(const std::string& urlPrefix, const std::string& directory, bool convertBmpToPng);
    // The first command registered under a name stays.
    void addCommand(const boost::shared_ptr<BaseCommand>& command);

    // New pending response under a fresh id (under the HttpServer lock).
    HttpResponse* createResponse(time_t now);
    // Erases and deletes the response; nothing when the id is gone.
    void removeResponse(uint32_t id);
    // For fillers on any thread: under the HttpServer lock, finds the pending response by id and
    // runs fill on it (which may call HttpResponse::setJson). False when it is gone (expired or
    // its connection closed); nothing happens then.
    template <typename Fill>
    bool fillResponse(uint32_t id, Fill&& fill) {
        boost::mutex::scoped_lock lock(mutex);
        auto found = pending.find(id);
        if (found == pending.end()) return false;
        fill(*found->second);
        return true;
    }

    static std::string mimeType(const std::string& path);
    static std::string makeETag(time_t time, uint64_t size);
    static void sendNotFound(HttpRequest& request);
    int sendFileChunk(WebConnection* connection, HttpResponse* response);

    std::vector<PathMapping> mappings;
    WebServer* webServer = nullptr;  // owned; null before creation and after stop
    std::map<std::string, boost::shared_ptr<BaseCommand>> commands;
    std::map<uint32_t, std::unique_ptr<HttpResponse>> pending;
    uint32_t lastResponseId = 0;
    boost::mutex mutex;  // the HttpServer lock: pending and lastResponseId
    boost::thread thread;
    std::atomic<bool> stopping{false};
    const EmbeddedFileTable* embeddedFiles = nullptr;
    time_t startTime = 0;
    std::string basicAuth;        // user ":" password; empty without authentication
    PasswordGuard passwordGuard;  // web thread only
    // Where the password guard reads the time; a test may put in its own. The core's clock, which
    // dates the replies, is the wall clock and may be stepped.
    ThrottledLine::Now guardClock = &ThrottledLine::Clock::now;
    // The replies identical requests share; the web thread's alone.
    SharedReplies sharedReplies;

  private:
    // A request whose answer waits for its second of the guard's clock (a slowed password
    // guesser's), and whether its credentials were right.
    struct HeldAnswer {
        time_t at;
        bool authorised;
    };

    int answerRequest(WebConnection* connection);
    int routeRequest(const boost::shared_ptr<HttpRequest>& request);
    int pumpResponse(WebConnection* connection, HttpResponse* response, time_t now);
    bool isAuthorised(const HttpRequest& request) const;
    // With authentication on: answers (401), holds or refuses a request without the right
    // credentials or from a slowed address. True when the request goes on to its route now;
    // otherwise `result` is what the core is told.
    bool admitCredentials(WebConnection* connection, const HttpRequest& request, int& result);
    // The poll of a connection with a held answer: nothing before its second of the guard's clock,
    // then the answer, of the core's second `now`.
    int answerHeld(WebConnection* connection, std::map<WebConnection*, HeldAnswer>::iterator held,
                   time_t guardNow, time_t now);
    time_t guardSeconds() const { return PasswordGuard::seconds(guardClock()); }
    static void sendUnauthorised(WebConnection* connection, const char* connectionHeader);
    int serveEmbeddedFile(HttpRequest& request);
    int serveMappedFile(HttpRequest& request, const PathMapping& mapping);
    int dispatchJson(const boost::shared_ptr<HttpRequest>& request);
    bool threadJoined = false;
    std::map<WebConnection*, HeldAnswer> heldAnswers;  // web thread only
};
