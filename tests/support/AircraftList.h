#pragma once

#include <functional>
#include <map>
#include <string>

namespace testsupport {

// One aircraft of the page's list: its fields by their short names ("I", "RG", ...).
using AircraftValues = std::map<std::string, std::string>;
using AircraftList = std::map<std::string, AircraftValues>;  // by address

// The full aircraft list of the "flights" statistics, asked for again until `done` holds for it
// or the time is up; the last list read.
AircraftList pollAircraft(int webPort, const std::function<bool(AircraftList&)>& done);

}  // namespace testsupport
