#pragma once

#include <memory>
#include <vector>

#include "core/Application.h"
#include "core/Configuration.h"
#include "core/model/Message.h"
#include "core/model/ModesData.h"
#include "database/AirInfo.h"

// An Application with an idle database worker whose queue the tests read back.
struct AircraftFixture {
    Application app;

    AircraftFixture() { app.airInfo = std::make_shared<AirInfo>(&app); }

    std::vector<std::shared_ptr<AirInfoCommand>> takeCommands() {
        std::vector<std::shared_ptr<AirInfoCommand>> out;
        while (auto c = app.airInfo->queue().tryPop()) out.push_back(c);
        return out;
    }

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
