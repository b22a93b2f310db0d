/*
 * Runs one command for one request along one of three paths. Asynchronous work answers later. A
 * reply text that identical requests may share goes through the connection's SharedReplies.
 * Otherwise a reply tree is built by execute, sent, then handed to retiredreply to be freed after
 * the send.
 */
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
        // Both the children and the root's own value are cleared, so nothing execute had written
        // survives into the error reply.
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
    SharedReplyKey key;
    if (sharedReplyKey(request, key)) {
        const auto build = [&] {
            std::string json;
            const bool shareable = key.build(json);
            return SharedReplies::Built{httpRequest->jsonTextBody(json), shareable};
        };
        SharedReplies* shared = httpRequest->sharedReplies;
        // Plain and compressed bodies differ in bytes, so they are kept under different keys.
        key.text += httpRequest->acceptsGzip ? " gzip" : " plain";
        httpRequest->sendJsonBody(shared != nullptr ? shared->obtain(key.text, key.tableState, build)
                                                    : build().bytes);
        return 1;
    }
    boost::property_tree::ptree reply = syncReply(request);
    httpRequest->sendJson(reply);
    retiredreply::retire(reply);
    return 1;
}
