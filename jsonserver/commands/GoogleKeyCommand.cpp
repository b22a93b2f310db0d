/*
 * Answers googleKey with the configured Maps key.
 */
#include "jsonserver/commands/GoogleKeyCommand.h"

#include "core/Configuration.h"

void GoogleKeyCommand::execute(const boost::property_tree::ptree&, boost::property_tree::ptree& reply) {
    const std::string& key = configuration.googleKey;
    if (!key.empty()) {
        reply.put("key", key);
    } else {
        // This replaces the OK status syncReply put in the reply, so an empty key answers as an
        // error.
        reply.put("status", "ERROR");
        reply.put("message", "No Google Maps API key provided");
    }
}

const std::string& GoogleKeyCommand::name() const {
    static const std::string kName = "googleKey";
    return kName;
}

bool GoogleKeyCommand::isAsync() const {
    return false;
}
