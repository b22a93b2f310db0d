/*
 * Fills a deferred HttpResponse. addHeader queues one header, setJson writes a tree as compact
 * JSON, and both setJsonText forms end in the Piece one. Every change happens under the response
 * lock.
 */
#include "jsonserver/HttpResponse.h"

#include <sstream>

#include "jsonserver/src/json_parser_write.h"

HttpResponse::HttpResponse(uint32_t id, time_t createdAt) : id(id), lastActivity(createdAt) {}

void HttpResponse::addHeader(const std::string& name, const std::string& value) {
    boost::mutex::scoped_lock lock(mutex);
    headers.emplace_back(name, value);
}

void HttpResponse::setJson(const boost::property_tree::ptree& reply) {
    std::ostringstream text;
    write_json_internal_tiny(text, reply);
    setJsonText(text.str());
}

void HttpResponse::setJsonText(std::string json) {
    setJsonText(std::make_shared<const std::string>(std::move(json)));
}

// The length is computed before taking the lock. A null piece gives "Content-Length: 0" and no
// body piece, and finished is set last.
void HttpResponse::setJsonText(Piece json) {
    const std::string length = std::to_string(json ? json->size() : 0);
    boost::mutex::scoped_lock lock(mutex);
    status = 200;
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Content-Length", length);
    if (json) body.push_back(std::move(json));
    finished = true;
}
