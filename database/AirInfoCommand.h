#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/aircraft/FlightRecord.h"

// One job for the database worker. Its kind follows from its fields: flight records to
// close, else (no callsign) an aircraft lookup that opens a flight, else a route lookup.
struct AirInfoCommand {
    enum Kind { CLOSE_FLIGHTS, AIRCRAFT_LOOKUP, ROUTE_LOOKUP };

    std::string flight;  // callsign whose route is wanted
    int32_t icao = 0;
    std::list<FlightRecord> records;

    Kind kind() const {
        if (!records.empty()) return CLOSE_FLIGHTS;
        return flight.empty() ? AIRCRAFT_LOOKUP : ROUTE_LOOKUP;
    }
};
