#pragma once

#include <cstdint>
#include <string>

#include "core/aircraft/MovingAverage.h"
#include "core/model/ModesData.h"

// The latest value of every decoded field of one aircraft, for the Vadez-E table. Each copied
// field has a validity bit at the position of its presence bit in ModesData; a bit once set
// stays set, and the field holds the latest value received.
struct GlobeRecord {
    // Applies one decoded message of this aircraft.
    void update(const ModesData& data);

    bool isValid(ModesField field) const {
        const unsigned bit = static_cast<unsigned>(field);
        return (((bit < 64) ? valid : valid2) >> (bit & 63)) & 1;
    }
    void setValid(ModesField field) {
        const unsigned bit = static_cast<unsigned>(field);
        ((bit < 64) ? valid : valid2) |= uint64_t{1} << (bit & 63);
    }

    uint64_t valid = 0;
    uint64_t valid2 = 0;
    uint32_t icao = 0;
    std::string callsign;

    int32_t CAT = 0;
    int32_t CAT2 = 0;
    int32_t FS = 0;
    int32_t CA = 0;
    int32_t CF = 0;
    int32_t DR = 0;
    int32_t UM = 0;
    int32_t SQUAWK = 0;
    double LAT = 0;
    double LON = 0;
    int32_t NIC = 0;
    int32_t NUCR = 0;
    int32_t ALTITUDE = 0;
    int32_t MBIT = 0;
    int32_t QBIT = 0;
    int32_t GNSS = 0;
    int32_t VSRC = 0;
    int32_t VR = 0;
    int32_t AST = 0;
    int32_t IAS = 0;
    double GS = 0;
    uint8_t PA = 0;
    uint8_t ACAS = 0;
    uint8_t ALRT = 0;
    uint8_t SPI = 0;
    uint8_t GR = 0;
    int32_t IC = 0;
    int32_t II = 0;  // also the SI code plus 16
    uint8_t SSC = 0;
    int32_t IFR = 0;
    uint8_t TS = 0;
    int32_t RI = 0;
    uint8_t CC = 0;
    int32_t SL = 0;
    uint8_t CPR = 0;  // 1 odd, 0 even
    int32_t PS = 0;
    int32_t WDIR = 0;
    int32_t WSPD = 0;
    double TEMP = 0;
    int32_t MCP = 0;
    int32_t MCPS = 0;
    int32_t FMS = 0;
    int32_t QNH = 0;
    int32_t FCU = 0;
    double RA = 0;
    double TR = 0;
    int32_t MACH = 0;
    int32_t HAE = 0;
    uint8_t HAB = 0;
    uint8_t HRD = 0;
    int32_t THDG = 0;
    int32_t TTRK = 0;
    uint8_t AP = 0;
    uint8_t VNAV = 0;
    uint8_t AHOLD = 0;
    uint8_t APPR = 0;
    int32_t TCAS = 0;
    int32_t TAT = 0;
    int32_t VMI = 0;
    int32_t HDA = 0;
    int32_t HMI = 0;
    uint8_t TCASRUN = 0;

    uint32_t lastSeen = 0;

    // Decode time of the latest message of each kind, 0 when none came.
    uint32_t timeDF0 = 0;
    uint32_t timeDF4 = 0;
    uint32_t timeDF5 = 0;
    uint32_t timeDF11 = 0;
    uint32_t timeDF16 = 0;
    uint32_t timeAirbornePosEven = 0;
    uint32_t timeAirbornePosOdd = 0;
    uint32_t timeIdentification = 0;
    uint32_t timeSurfacePosEven = 0;
    uint32_t timeSurfacePosOdd = 0;
    uint32_t timeVelocity = 0;
    uint32_t timeBds61 = 0;
    uint32_t timeFmt30 = 0;
    uint32_t timeBds65 = 0;
    uint32_t timeDF20Bds20 = 0;
    uint32_t timeDF20Bds40 = 0;
    uint32_t timeDF20Bds50 = 0;
    uint32_t timeDF20Bds60 = 0;
    uint32_t timeDF21Bds20 = 0;
    uint32_t timeDF21Bds40 = 0;
    uint32_t timeDF21Bds50 = 0;
    uint32_t timeDF21Bds60 = 0;

    // TT, TAS and HDG (true north) are the last accepted samples of these.
    MovingAverageDouble trackAverage{kTrackThreshold};
    MovingAverageInt tasAverage{kTasThreshold};
    MovingAverageDouble headingAverage{kHeadingThreshold};

    // Set once, never cleared.
    uint8_t seenBds40 = 0;
    uint8_t seenBds50 = 0;
    uint8_t seenBds60 = 0;
    uint8_t seenBds61 = 0;
    uint8_t seenBds65 = 0;
    uint8_t seenFmt30 = 0;

    uint32_t lastEsDF = 0;  // 17, 18 or 19: the DF of the latest extended squitter

    static constexpr uint32_t kLifetimeSeconds = 60;   // a record lives this long after its last message
    static constexpr double kTrackThreshold = 20.0;    // degrees
    static constexpr int32_t kTasThreshold = 40;       // knots
    static constexpr double kHeadingThreshold = 20.0;  // degrees

  private:
    void stampTimes(const ModesData& data, uint32_t t);
    void copyFields(const ModesData& data);
    void applyTrueHeading(const ModesData& data);
    void deriveTemperature(const ModesData& data);
    void deriveWind(const ModesData& data);
};
