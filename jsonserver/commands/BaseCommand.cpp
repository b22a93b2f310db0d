#include "jsonserver/commands/BaseCommand.h"

#include <exception>

#include "jsonserver/HttpRequest.h"
#include "jsonserver/RetiredReply.h"

void BaseCommand::execute(const boost::property_tree::ptree&, boost::property_tree::ptree&) {}

void BaseCommand::executeAsync(const boost::property_tree::ptree&, boost::shared_ptr<HttpRequest>,
                               HttpResponse*) {}

int BaseCommand::process(const boost::property_tree::ptree& request,
                         boost::shared_ptr<HttpRequest> httpRequest, HttpResponse* response) {
    boost::property_tree::ptree reply;
    if (isAsync()) {
        try {
            executeAsync(request, httpRequest, response);
            return 2;
        } catch (const std::exception& e) {
            reply.put("status", "ERROR");
            reply.put("message", e.what());
            httpRequest->sendJson(reply);
            return 1;
        }
    }
    reply.put("status", "OK");
    try {
        execute(request, reply);
    } catch (const std::exception& e) {
        reply.clear();
        reply.data().clear();
        reply.put("status", "ERROR");
        reply.put("message", e.what());
    }
    httpRequest->sendJson(reply);
    retiredreply::retire(reply);
    return 1;
}
