#pragma once

#include <atomic>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <string>

#include "jsonserver/SharedReplies.h"

class DescriptorBudget;
class GlobeTable;
class Stats;
class HttpRequest;
struct WebConnection;
struct WebServer;

// Serves the Vadez-E table as plain text on a port of its own: a web server core instance of
// its own, stepped by a thread of its own; "GET /<table name>" is the one thing it answers.
class GlobesServer {
  public:
    GlobesServer(GlobeTable* globeTable, const std::string& tableName, const std::string& station,
                 uint32_t port);
    ~GlobesServer();
    GlobesServer(const GlobesServer&) = delete;
    GlobesServer& operator=(const GlobesServer&) = delete;

    // The core's request handler; the server is the core's user data.
    static int onEvent(WebConnection* connection, int event);
    int handleRequest(HttpRequest& request);
    static void sendForbidden(HttpRequest& request, const std::string& text);

    // Creates the core instance on the port and starts the thread; logs and gives up on failure.
    void start();
    // The thread's body: steps the core until told to stop.
    void run();
    // Stops and joins the thread, then destroys the core instance; later calls do nothing more.
    void stop();

    // The whole reply body at `now`: one line per aircraft, in address order.
    std::string tableText(uint32_t now);
    // The same, built once for every request at one table state and second and sent by reference
    // to each.
    SharedBytes sharedTableText(uint32_t now);

    GlobeTable* globeTable;
    Stats* stats = nullptr;  // counts the bytes served, once the web set-up has made it
    // The process's, shared with the other listening ports, when there is one; before start().
    DescriptorBudget* descriptorBudget = nullptr;
    WebServer* webServer = nullptr;
    std::string tablePath;
    std::string station;
    std::atomic<bool> stopping{false};
    boost::thread thread;
    std::string name;
    uint32_t port;
    // The table carries no epoch that would bring a client what a shared text missed: a text
    // answers only while the table is unchanged, never after.
    static constexpr int64_t kTableFreshMilliseconds = 0;
    // Used by this server's thread alone.
    SharedReplies sharedTables{SharedReplies::steadyMilliseconds, kTableFreshMilliseconds};

    static constexpr int kStepMilliseconds = 100;

  private:
    // tableText's body; the caller holds the table's lock.
    std::string lockedTableText(uint32_t now);

    bool stopped = false;
};
