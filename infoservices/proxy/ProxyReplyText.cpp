#include "infoservices/proxy/ProxyReplyText.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "core/JsonTree.h"
#include "core/Logger.h"
#include "infoservices/client/ReplyBudget.h"
#include "jsonserver/src/json_parser_write.h"

namespace {

// What the reply object adds around the service's text, escapes aside.
constexpr std::size_t kReplyFrameBytes = 64;

// A reply's JSON text, shared by every reply that sends it; it holds its share of the reply
// budget until the last of them has been written and lets go of it.
struct SharedText {
    std::string text;
    ReplyBudget::Hold hold;
};

}  // namespace

boost::property_tree::ptree proxyDataReply(std::string text) {
    boost::property_tree::ptree reply;
    jsontree::appendLeaf(reply, "data", std::move(text));
    reply.put("status", "OK");
    return reply;
}

boost::property_tree::ptree proxyDataReply(boost::property_tree::ptree tree) {
    boost::property_tree::ptree reply;
    jsontree::appendMoved(reply, "data", tree);
    reply.put("status", "OK");
    return reply;
}

boost::property_tree::ptree proxyErrorReply(const std::string& message) {
    boost::property_tree::ptree reply;
    reply.put("message", message);
    reply.put("status", "ERROR");
    return reply;
}

HttpResponse::Piece proxyReplyText(const boost::property_tree::ptree& reply, std::size_t expectedBytes,
                                   ReplyBudget* budget) {
    auto shared = std::make_shared<SharedText>();
    std::string& text = shared->text;
    try {
        if (!budget) {
            writeJsonText(text, reply);
            return HttpResponse::Piece(shared, &text);
        }
        // Sized ahead for what the text of a tree is likely to take, where growing by doubling
        // would pass through twice its size; a long text alone is sized exactly by the writer.
        if (expectedBytes > 0) {
            if (expectedBytes + kReplyFrameBytes > budget->available()) return nullptr;
            text.reserve(expectedBytes + kReplyFrameBytes);
        }
        writeJsonText(text, reply, budget->available());
        shared->hold = budget->hold();
        if (!shared->hold.resize(text.capacity())) return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    } catch (const std::exception& e) {
        // A tree the JSON writer refuses must not end the I/O loop; the page gets an error.
        Logger::error(std::string("api reply not written: ") + e.what());
        return proxyReplyText(proxyErrorReply(kInvalidApiReply), 0, nullptr);
    }
    return HttpResponse::Piece(shared, &text);
}
