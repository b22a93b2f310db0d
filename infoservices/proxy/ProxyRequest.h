#pragma once

#include <cstdint>
#include <string>

// Cache lifetimes: text replies change with the weather, airport data and photographs rarely.
constexpr int32_t kTextReplyLifetime = 600;
constexpr int32_t kJsonReplyLifetime = 21600;

// What one valid "api" request fetches and where its answer is kept.
struct ProxyFetch {
    std::string address;  // "http://..." or, with post, "https://..."
    bool post = false;    // an HTTPS form POST of body
    std::string body;
    std::string cacheKey;
    bool raw = false;  // the reply is text, not JSON
    int32_t lifetime = 0;
};

// Checks "data.api" and "data.q" and builds the fetch. Returns "" when the request is valid,
// otherwise the text that answers it.
std::string buildProxyFetch(const std::string& api, const std::string& q, ProxyFetch& fetch);

// The NOTAM search form for one airport.
std::string notamSearchForm(const std::string& icao);
