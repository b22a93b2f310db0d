#pragma once

#include <memory>

class AddressBook;
class Configuration;
class CoverageEstimator;
class FlightRecorder;

// What the statistics, the aircraft table and every aircraft read beyond themselves. Whoever
// builds the statistics keeps this for as long as they live and fills in a part when it comes to
// exist; a part that does not exist stays null. Read at each use, never copied.
struct AircraftContext {
    const Configuration* configuration = nullptr;      // always there
    const CoverageEstimator* fixedPosition = nullptr;  // the receiver fixed by "location"
    // The main thread's per-address records, whose shortcuts lead to the aircraft.
    std::shared_ptr<AddressBook> addressBook;
    FlightRecorder* flightRecorder = nullptr;  // the database worker
};
