#include "jsonserver/commands/BaseCommand.h"

#include <exception>

#include "jsonserver/HttpRequest.h"
#include "jsonserver/RetiredReply.h"
#include "jsonserver/SharedReplies.h"

void BaseCommand::execute(const boost::property_tree::ptree&, boost::property_tree::ptree&) {}

void BaseCommand::executeAsync(const boost::property_tree::ptree&, boost::shared_ptr<HttpRequest>,
                               HttpResponse*) {}

bool BaseCommand::sharedReplyKey(const boost::property_tree::ptree&, SharedReplyKey&) const {
    return false;
}

boost::property_tree::ptree BaseCommand::syncReply(const boost::property_tree::ptree& request) {
    boost::property_tree::ptree reply;
    reply.put("status", "OK");
    try {
        execute(request, reply);
    } catch (const std::exception& e) {
        reply.clear();
        reply.data().clear();
        reply.put("status", "ERROR");
        reply.put("message", e.what());
    }
    return reply;
}

int BaseCommand::process(const boost::property_tree::ptree& request,
                         boost::shared_ptr<HttpRequest> httpRequest, HttpResponse* response) {
    if (isAsync()) {
        try {
            executeAsync(request, httpRequest, response);
            return 2;
        } catch (const std::exception& e) {
            boost::property_tree::ptree reply;
            reply.put("status", "ERROR");
            reply.put("message", e.what());
            httpRequest->sendJson(reply);
            return 1;
        }
    }
    SharedReplies* shared = httpRequest->sharedReplies;
    SharedReplyKey key;
    if (shared != nullptr && sharedReplyKey(request, key)) {
        key.text += httpRequest->acceptsGzip ? " gzip" : " plain";
        const SharedBytes body = shared->obtain(key.text, key.tableState, [&] {
            boost::property_tree::ptree reply = syncReply(request);
            // A failure may be passing; the next request tries again.
            const bool shareable = reply.get<std::string>("status", "") == "OK";
            SharedReplies::Built built{httpRequest->jsonBody(reply), shareable};
            retiredreply::retire(reply);
            return built;
        });
        httpRequest->sendJsonBody(body);
        return 1;
    }
    boost::property_tree::ptree reply = syncReply(request);
    httpRequest->sendJson(reply);
    retiredreply::retire(reply);
    return 1;
}
