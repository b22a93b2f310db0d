#pragma once

// A JSON request handler. Commands are made once at set-up, always held by boost::shared_ptr
// (so shared_from_this works inside them) and keep no per-request state.

#include <boost/enable_shared_from_this.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <string>

class HttpRequest;
class HttpResponse;

// What the reply to a request depends on, for requests that may share one reply: a text naming
// everything but the table it reads, the state of that table, and the build of that reply. The
// build makes exactly what the text names, whatever the table did since the key was made.
struct SharedReplyKey {
    std::string text;
    uint64_t tableState = 0;
    // Replaces its argument with the reply's JSON text; false for an error reply, not shared.
    std::function<bool(std::string&)> build;
};

class BaseCommand : public boost::enable_shared_from_this<BaseCommand> {
  public:
    // Synchronous work: fills reply, which already holds "status" "OK". Base: nothing.
    virtual void execute(const boost::property_tree::ptree& request, boost::property_tree::ptree& reply);
    // Starts deferred work whose reply goes into response later (HttpServer::fillResponse).
    // Base: nothing.
    virtual void executeAsync(const boost::property_tree::ptree& request,
                              boost::shared_ptr<HttpRequest> httpRequest, HttpResponse* response);
    // The request name; each command returns a function-local static.
    virtual const std::string& name() const = 0;
    virtual bool isAsync() const = 0;
    // Last, so the four operations above keep their slots; lets a command be deleted through its base.
    virtual ~BaseCommand() = default;
    // Whether identical requests may share the reply of a synchronous request: fills `key` (the
    // compression is added by process), which then also builds that reply. Base: never.
    virtual bool sharedReplyKey(const boost::property_tree::ptree& request, SharedReplyKey& key) const;

    // 1 when the reply has been sent now, 2 when it will come through response. Catches
    // std::exception from the command and answers {"status":"ERROR","message": what()}. A reply
    // that identical requests may share is built once for all of them while it stays fresh.
    int process(const boost::property_tree::ptree& request, boost::shared_ptr<HttpRequest> httpRequest,
                HttpResponse* response);

  private:
    // The reply tree of a synchronous request: execute's, or the error it threw.
    boost::property_tree::ptree syncReply(const boost::property_tree::ptree& request);
};
