/*
 * Tests buildProxyFetch, which takes an api name and a query code and either fills a ProxyFetch or
 * returns a refusal text; an empty returned string means the request was accepted. The first test
 * maps malformed inputs to their exact refusal texts. The second checks every field of an accepted
 * fetch: address, cache key, raw flag, lifetime, POST flag and body. The third pins the whole
 * NOTAM form body byte for byte.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "infoservices/OutsideServices.h"
#include "infoservices/proxy/ProxyRequest.h"

// The cases show the rules being checked. An image code must be exactly six uppercase hex
// characters, so lowercase, five, seven or a G are refused. An airport code of three characters is
// checked as IATA and one of four as ICAO, and any other length is "Incorrect query". API names
// match case-sensitively, so "Metar" is refused.
TEST(ProxyRequestTest, RefusalTexts) {
    struct Case {
        std::string api;
        std::string q;
        std::string text;
    };
    const Case cases[] = {
        {"image", "4b1814", "Incorrect icao"},        {"image", "4B181", "Incorrect icao"},
        {"image", "4B181G", "Incorrect icao"},        {"image", "4B18140", "Incorrect icao"},
        {"airport", "zrh", "Incorrect iata"},         {"airport", "Z-H", "Incorrect iata"},
        {"airport", "eddf", "Incorrect icao"},        {"airport", "EDDFX", "Incorrect query"},
        {"airport", "", "Incorrect query"},           {"airport", "ED", "Incorrect query"},
        {"metar", "eddf", "Incorrect Airport Icao"},  {"metar", "EDD", "Incorrect Airport Icao"},
        {"taf", "EDD", "Incorrect Airport ICAO"},     {"taf", "ED F", "Incorrect Airport ICAO"},
        {"notam", "KJFK1", "Incorrect Airport ICAO"}, {"notam", "kjfk", "Incorrect Airport ICAO"},
        {"Metar", "EDDF", "Incorrect api name"},      {"", "EDDF", "Incorrect api name"},
        {"weather", "EDDF", "Incorrect api name"},
    };
    for (const Case& c : cases) {
        ProxyFetch fetch;
        // The api and query are streamed into the failure message so that a failing row can be
        // identified.
        EXPECT_EQ(buildProxyFetch(c.api, c.q, fetch), c.text) << c.api << " " << c.q;
    }
}

TEST(ProxyRequestTest, AddressesKeysAndLifetimes) {
    struct Case {
        std::string api;
        std::string q;
        std::string address;
        std::string key;
        bool raw;
        int32_t lifetime;
    };
    const std::string data = std::string("http://") + kAirportDataHost;
    // Codes may contain digits, as "0A9" shows for IATA. Weather texts are raw and live 600 s,
    // while airport data is not raw and lives 21600 s.
    const Case cases[] = {
        {"image", "4B1814", data + "/api/ac_thumb.json?n=1&m=4B1814", "4B1814", false, 21600},
        {"airport", "ZRH", data + "/api/ap_info.json?iata=ZRH", "ZRH", false, 21600},
        {"airport", "LSZH", data + "/api/ap_info.json?icao=LSZH", "LSZH", false, 21600},
        {"airport", "0A9", data + "/api/ap_info.json?iata=0A9", "0A9", false, 21600},
        {"metar", "LSZH",
         std::string("http://") + kMetarTextHost + "/data/observations/metar/stations/LSZH.TXT",
         "AIRPORTLSZH", true, 600},
        {"taf", "LSZH",
         std::string("http://") + kAviationWeatherHost +
             "/adds/metars/?station_ids=LSZH&std_trans=translated&chk_tafs=on&hoursStr=most+recent+only",
         "LSZHTAF", true, 600},
        {"notam", "LSZH", std::string("https://") + kNotamSearchHost + "/notamSearch/search", "LSZHNOTAM",
         true, 600},
    };
    std::set<std::string> keys;
    for (const Case& c : cases) {
        ProxyFetch fetch;
        // ASSERT stops the row before the fields of a refused fetch, which were never filled, are
        // read.
        ASSERT_EQ(buildProxyFetch(c.api, c.q, fetch), "") << c.api;
        EXPECT_EQ(fetch.address, c.address);
        EXPECT_EQ(fetch.cacheKey, c.key);
        EXPECT_EQ(fetch.raw, c.raw);
        EXPECT_EQ(fetch.lifetime, c.lifetime);
        // Only notam is sent as a POST with a form body; every other api is a GET with an empty
        // body.
        EXPECT_EQ(fetch.post, c.api == "notam");
        EXPECT_EQ(fetch.body.empty(), c.api != "notam");
        // The set collapses equal keys, so its size matching the case count shows that no two
        // fetches share a cache entry. This holds because of the AIRPORT prefix and the TAF and
        // NOTAM suffixes.
        keys.insert(fetch.cacheKey);
    }
    // "airport", "metar", "taf" and "notam" for one code all keep their own entries.
    EXPECT_EQ(keys.size(), std::size(cases));
}

TEST(ProxyRequestTest, NotamFormBody) {
    ProxyFetch fetch;
    // The body is form-encoded with the query as designatorsForLocation, and spaces appear as '+'.
    ASSERT_EQ(buildProxyFetch("notam", "KJFK", fetch), "");
    EXPECT_EQ(
        fetch.body,
        "searchType=0&designatorsForLocation=KJFK&designatorForAccountable=&latDegrees=&latMinutes=0"
        "&latSeconds=0&longDegrees=&longMinutes=0&longSeconds=0&radius=10&sortColumns=5+false"
        "&sortDirection=true&designatorForNotamNumberSearch=&notamNumber=&radiusSearchOnDesignator=false"
        "&radiusSearchDesignator=&latitudeDirection=N&longitudeDirection=W&freeFormText=&flightPathText="
        "&flightPathDivertAirfields=&flightPathBuffer=4&flightPathIncludeNavaids=true"
        "&flightPathIncludeArtcc=false&flightPathIncludeTfr=true&flightPathIncludeRegulatory=false"
        "&flightPathResultsType=All+NOTAMs&archiveDate=&archiveDesignator=&offset=0&notamsOnly=false"
        "&filters=&minRunwayLength=&minRunwayWidth=&runwaySurfaceTypes=&predefinedAbraka="
        "&predefinedDabra=&flightPathAddlBuffer=");
}
