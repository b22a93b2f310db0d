#pragma once

// The outside web services the "api" request reaches. Each is a fixed host; the paths and query
// keys that follow it are fixed by the services' own interfaces.

// Airport data by ICAO or IATA code, and aircraft photograph thumbnails by ICAO address, in JSON.
constexpr const char* kAirportDataHost = "www.airport-data.com";
// METAR observation text files, one per station.
constexpr const char* kMetarTextHost = "tgftp.nws.noaa.gov";
// Aviation weather text service: METAR with TAF.
constexpr const char* kAviationWeatherHost = "aviationweather.gov";
// NOTAM search, reached over HTTPS with a form POST.
constexpr const char* kNotamSearchHost = "notams.aim.faa.gov";
