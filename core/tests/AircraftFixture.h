#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/AddressBook.h"
#include "core/Configuration.h"
#include "core/CoverageEstimator.h"
#include "core/aircraft/AircraftContext.h"
#include "core/aircraft/FlightRecorder.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"

// One thing the aircraft table handed over, as the database worker would get it.
struct HandedOver {
    enum Kind { AIRCRAFT_LOOKUP, ROUTE_LOOKUP, CLOSE_FLIGHTS };
    Kind what;
    int32_t icao = 0;
    std::string flight;  // the callsign of a route lookup
    std::list<FlightRecord> records;
    Kind kind() const { return what; }
};

// Keeps, in order, what the table hands over; the tests read it back.
class HandOverLog : public FlightRecorder {
  public:
    void requestAircraftInfo(uint32_t icao) override {
        add({HandedOver::AIRCRAFT_LOOKUP, signedIcao(icao), std::string(), {}});
    }
    void requestRoute(const std::string& callsign, uint32_t icao) override {
        add({HandedOver::ROUTE_LOOKUP, signedIcao(icao), callsign, {}});
    }
    void closeFlights(const std::list<FlightRecord>& records) override {
        add({HandedOver::CLOSE_FLIGHTS, 0, std::string(), records});
    }
    std::vector<std::shared_ptr<HandedOver>> take() { return std::exchange(items, {}); }

  private:
    static int32_t signedIcao(uint32_t icao) { return static_cast<int32_t>(icao); }
    void add(HandedOver item) { items.push_back(std::make_shared<HandedOver>(std::move(item))); }
    std::vector<std::shared_ptr<HandedOver>> items;
};

// What the aircraft table reads, with a log in the database worker's place.
struct AircraftFixture {
    Configuration configuration;
    HandOverLog handed;
    std::unique_ptr<CoverageEstimator> receiver;
    AircraftContext context;

    AircraftFixture() {
        context.configuration = &configuration;
        context.addressBook = std::make_shared<AddressBook>();
        context.flightRecorder = &handed;
    }

    // The receiver position fixed by "location".
    void fixPosition(double lat, double lon) {
        receiver = std::make_unique<CoverageEstimator>(lat, lon);
        context.fixedPosition = receiver.get();
    }

    std::vector<std::shared_ptr<HandedOver>> takeCommands() { return handed.take(); }

    static ModesData message(uint32_t icao, uint32_t t, int df = 17, int tc = 11) {
        ModesData d;
        d.ICAO = icao;
        d.TIMESTAMP = t;
        d.DF = df;
        d.TC = tc;
        return d;
    }
    static void position(ModesData& d, double lat, double lon) {
        d.LAT = lat;
        d.LON = lon;
        d.set(ModesField::LAT);
        d.set(ModesField::LON);
    }
    static void altitude(ModesData& d, int32_t feet) {
        d.ALTITUDE = feet;
        d.set(ModesField::ALTITUDE);
    }
};
