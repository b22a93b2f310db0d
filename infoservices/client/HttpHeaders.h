#pragma once

#include <map>
#include <string>

// Header fields of one request or reply. Kept in the order of the names' bytes; a name is
// matched without regard to letter case, so a repeated field in another case replaces the first.
class HttpHeaders {
  public:
    virtual ~HttpHeaders() = default;

    void set(const std::string& name, const std::string& value);
    // The value of the field of that name in any letter case, or null.
    const std::string* find(const std::string& name) const;

    std::map<std::string, std::string> fields;
};
