#pragma once

#include <string>

class HttpHeaders;

// The bytes of an outside request. Host is sent without the port; the extra fields follow the
// fixed ones in the map's order.
std::string buildGetRequest(const std::string& path, const std::string& host, const HttpHeaders& extra);
std::string buildPostRequest(const std::string& path, const std::string& host, const HttpHeaders& extra,
                             const std::string& body);

// "Basic " + base64 (RFC 4648, "=" padded) of user + ":" + password.
std::string basicAuthorization(const std::string& user, const std::string& password);
