/*
 * Stores fields in a std::map keyed by each name as it was given. Because the map's ordering is
 * case-sensitive, lookups scan every field and compare names without regard to case. set removes a
 * field matching in another case before storing, so one spelling of each name remains.
 */
#include "infoservices/client/HttpHeaders.h"

#include <cctype>

namespace {

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::map<std::string, std::string>::const_iterator findField(const std::map<std::string, std::string>& fields,
                                                             const std::string& name) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (sameName(it->first, name)) return it;
    }
    return fields.end();
}

}  // namespace

void HttpHeaders::set(const std::string& name, const std::string& value) {
    const auto existing = findField(fields, name);
    // For example, "content-length" followed by "Content-Length" leaves only "Content-Length" with
    // the second value.
    if (existing != fields.end()) fields.erase(existing);
    fields[name] = value;
}

const std::string* HttpHeaders::find(const std::string& name) const {
    const auto it = findField(fields, name);
    return it == fields.end() ? nullptr : &it->second;
}
