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

    // When an aircraft look-up was posted (Unix seconds): the start of the visit.
    uint32_t requested = 0;
    // Set once the command met the file locked by another program.
    bool deferred = false;
    // While a look-up waits for the locked file: the stand-in flight id (negative) its aircraft
    // holds, so that the visit's closing is posted and kept too. 0 when none.
    int64_t heldFlight = 0;

    Kind kind() const {
        if (!records.empty()) return CLOSE_FLIGHTS;
        return flight.empty() ? AIRCRAFT_LOOKUP : ROUTE_LOOKUP;
    }
};
