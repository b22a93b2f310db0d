#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "core/aircraft/FlightRecord.h"

// Where the aircraft table hands what outlives it: new or returning aircraft and changed
// callsigns to be looked up, and closed flights to be written. The database worker takes them.
// Called on the main thread, often under the table's lock: an implementation only queues.
class FlightRecorder {
  public:
    // An aircraft entered the table, or was heard again after its flight was closed.
    virtual void requestAircraftInfo(uint32_t icao) = 0;
    // An aircraft's callsign changed.
    virtual void requestRoute(const std::string& callsign, uint32_t icao) = 0;
    // Flights that ended; called with at least one.
    virtual void closeFlights(const std::list<FlightRecord>& records) = 0;

  protected:
    ~FlightRecorder() = default;
};
