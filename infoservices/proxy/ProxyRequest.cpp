/*
 * Turns an "api" request's api name and query into a ProxyFetch. It checks the query's form for
 * that api, then fills the fetch's address, cache key, raw flag and cache lifetime.
 * buildProxyFetch returns the text that answers an invalid request, or "" once the fetch is ready.
 * plainFetch fills the GET cases, and the NOTAM case is a form POST whose body notamSearchForm
 * writes. Only uppercase letters and digits pass the checks, so a query goes into addresses and
 * forms as it stands.
 */
#include "infoservices/proxy/ProxyRequest.h"

#include "infoservices/OutsideServices.h"

namespace {

// Only 0-9 and A-F: "3C6444" passes, while lowercase "3c6444" is refused.
bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
bool isUpperAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// True only when text has exactly length characters and each passes accept; the length is checked
// first, so a wrong length never reaches accept.
template <typename Accept>
bool all(const std::string& text, std::size_t length, Accept accept) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!accept(c)) return false;
    }
    return true;
}

// "EDDF" passes for length 4, while "eddf", "EDD" and "ED-F" fail.
bool isAirportCode(const std::string& q, std::size_t length) {
    return all(q, length, isUpperAlnum);
}

// raw picks both the text flag and the lifetime: text replies get kTextReplyLifetime, JSON replies
// the longer kJsonReplyLifetime.
void plainFetch(ProxyFetch& fetch, const char* host, const std::string& path, const std::string& key,
                bool raw) {
    fetch.address = std::string("http://") + host + path;
    fetch.cacheKey = key;
    fetch.raw = raw;
    fetch.lifetime = raw ? kTextReplyLifetime : kJsonReplyLifetime;
}

}  // namespace

// Only the airport code varies, and it is put in unescaped; buildProxyFetch calls this only after
// the code passed the four-character uppercase check.
std::string notamSearchForm(const std::string& icao) {
    return "searchType=0&designatorsForLocation=" + icao +
           "&designatorForAccountable=&latDegrees=&latMinutes=0&latSeconds=0&longDegrees=&longMinutes=0"
           "&longSeconds=0&radius=10&sortColumns=5+false&sortDirection=true&designatorForNotamNumberSearch="
           "&notamNumber=&radiusSearchOnDesignator=false&radiusSearchDesignator=&latitudeDirection=N"
           "&longitudeDirection=W&freeFormText=&flightPathText=&flightPathDivertAirfields=&flightPathBuffer=4"
           "&flightPathIncludeNavaids=true&flightPathIncludeArtcc=false&flightPathIncludeTfr=true"
           "&flightPathIncludeRegulatory=false&flightPathResultsType=All+NOTAMs&archiveDate=&"
           "archiveDesignator="
           "&offset=0&notamsOnly=false&filters=&minRunwayLength=&minRunwayWidth=&runwaySurfaceTypes="
           "&predefinedAbraka=&predefinedDabra=&flightPathAddlBuffer=";
}

std::string buildProxyFetch(const std::string& api, const std::string& q, ProxyFetch& fetch) {
    // Reset first, so an invalid request leaves an empty fetch rather than the fields of an
    // earlier one.
    fetch = ProxyFetch();
    if (api == "image") {
        if (!all(q, 6, isUpperHex)) return "Incorrect icao";
        // The photograph's key is the bare six-character hex code.
        plainFetch(fetch, kAirportDataHost, "/api/ac_thumb.json?n=1&m=" + q, q, false);
        return "";
    }
    if (api == "airport") {
        // The query's length picks the code kind. "FRA" goes to ?iata=FRA and "EDDF" to
        // ?icao=EDDF, and both are keyed by the bare code.
        if (q.size() == 3) {
            if (!isAirportCode(q, 3)) return "Incorrect iata";
            plainFetch(fetch, kAirportDataHost, "/api/ap_info.json?iata=" + q, q, false);
            return "";
        }
        if (q.size() == 4) {
            if (!isAirportCode(q, 4)) return "Incorrect icao";
            plainFetch(fetch, kAirportDataHost, "/api/ap_info.json?icao=" + q, q, false);
            return "";
        }
        // Any length other than 3 or 4.
        return "Incorrect query";
    }
    if (api == "metar") {
        if (!isAirportCode(q, 4)) return "Incorrect Airport Icao";
        // Keyed "AIRPORT" + code, so "EDDF" is kept as "AIRPORTEDDF", apart from the airport data
        // kept under "EDDF".
        plainFetch(fetch, kMetarTextHost, "/data/observations/metar/stations/" + q + ".TXT", "AIRPORT" + q,
                   true);
        return "";
    }
    if (api == "taf") {
        if (!isAirportCode(q, 4)) return "Incorrect Airport ICAO";
        // Its own key: the bare code is the airport data's.
        plainFetch(
            fetch, kAviationWeatherHost,
            "/adds/metars/?station_ids=" + q + "&std_trans=translated&chk_tafs=on&hoursStr=most+recent+only",
            q + "TAF", true);
        return "";
    }
    if (api == "notam") {
        if (!isAirportCode(q, 4)) return "Incorrect Airport ICAO";
        // The only POST, sent over HTTPS; its key "EDDFNOTAM" keeps it apart from the other
        // replies for the same airport.
        fetch.address = std::string("https://") + kNotamSearchHost + "/notamSearch/search";
        fetch.post = true;
        fetch.body = notamSearchForm(q);
        fetch.cacheKey = q + "NOTAM";
        fetch.raw = true;
        fetch.lifetime = kTextReplyLifetime;
        return "";
    }
    // An unknown api name builds nothing and leaves the fetch empty.
    return "Incorrect api name";
}
