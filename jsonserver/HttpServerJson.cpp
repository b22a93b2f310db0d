// The "/json" request: parse the envelope {"req": name, "data": {...}}, find the command and run
// it, answering every failure with {"status":"ERROR","message":...} and HTTP status 200.

#include <boost/property_tree/ptree.hpp>
#include <exception>
#include <string>

#include "core/JsonInput.h"
#include "jsonserver/HttpRequest.h"
#include "jsonserver/HttpServer.h"
#include "jsonserver/commands/BaseCommand.h"
#include "jsonserver/core/WebServer.h"

int HttpServer::dispatchJson(const boost::shared_ptr<HttpRequest>& request) {
    boost::property_tree::ptree reply;
    reply.put("status", "ERROR");
    boost::property_tree::ptree tree;
    try {
        // Measured before it is parsed: no body can overflow this thread's stack or its memory.
        jsoninput::readJson(request->body, tree);
    } catch (const std::exception& e) {
        reply.put("message", std::string("Can't parse json ") + e.what());
        request->sendJson(reply);
        return kWebDone;
    }
    std::string name;
    try {
        name = tree.get<std::string>("req");
    } catch (const std::exception& e) {
        reply.put("message", std::string("Can't get request name ") + e.what());
        request->sendJson(reply);
        return kWebDone;
    }
    auto found = commands.find(name);
    if (found == commands.end()) {
        reply.put("message", "Unknown request name");
        request->sendJson(reply);
        return kWebDone;
    }
    const boost::shared_ptr<BaseCommand>& command = found->second;
    if (!command->isAsync()) return command->process(tree, request, nullptr);

    HttpResponse* response = createResponse(request->receivedAt);
    const uint32_t id = response->id;
    request->connection->connectionUserData = response;
    int result = kWebDone;
    try {
        result = command->process(tree, request, response);
    } catch (...) {
        request->connection->connectionUserData = nullptr;
        removeResponse(id);
        throw;
    }
    if (result != kWebMoreToCome) {
        // Answered at once after all: the reply is out, the pending one goes again.
        request->connection->connectionUserData = nullptr;
        removeResponse(id);
    }
    return result;
}
