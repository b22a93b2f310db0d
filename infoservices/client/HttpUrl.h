#pragma once

#include <string>

// The parts of an outside service's address.
struct HttpUrl {
    std::string host;
    int port = 80;
    std::string path = "/";
    std::string user;
    std::string password;
};

// "http://[user:password@]host[:port][/path?query]". False when the address cannot be used.
bool parseHttpUrl(const std::string& address, HttpUrl& url);

// "https://host[/path]": always port 443; everything up to the first "/" is the host, so a
// ":port" stays part of the host text. No credentials.
bool parseHttpsUrl(const std::string& address, HttpUrl& url);
