#pragma once

// A JSON request handler. Commands are made once at set-up, always held by boost::shared_ptr
// (so shared_from_this works inside them) and keep no per-request state.

#include <boost/enable_shared_from_this.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

class HttpRequest;
class HttpResponse;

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

    // 1 when the reply has been sent now, 2 when it will come through response. Catches
    // std::exception from the command and answers {"status":"ERROR","message": what()}.
    int process(const boost::property_tree::ptree& request, boost::shared_ptr<HttpRequest> httpRequest,
                HttpResponse* response);
};
