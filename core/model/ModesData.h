#pragma once

#include <cstdint>
#include <string>

// Presence bit numbers of the decoded fields. Bits 0 to 63 live in the first presence
// word, 64 and up in the second (bit - 64). Other records (the globe table) mirror
// these positions in their own validity words.
enum class ModesField : uint8_t {
    CALLSIGN = 0,
    CAT = 1,
    CAT2 = 2,
    FS = 3,
    CA = 4,
    CF = 5,
    DR = 6,
    UM = 7,
    SQUAWK = 8,
    LAT = 9,
    LON = 10,
    NIC = 11,
    NUCR = 12,
    ALTITUDE = 13,
    MBIT = 14,
    QBIT = 15,
    GNSS = 16,
    VSRC = 17,
    VR = 18,
    TT = 19,
    AST = 20,
    IAS = 21,
    TAS = 22,
    GS = 23,
    PA = 24,
    ACAS = 25,
    ALRT = 26,
    SPI = 27,
    GR = 28,
    IC = 29,
    II = 30,  // interrogator code: 0..15 an II code, 16 and up an SI code plus 16
    SI = 30,
    SSC = 31,
    IFR = 32,
    TS = 33,
    RI = 34,
    CC = 35,
    CPR = 36,
    PS = 37,
    WDIR = 38,
    WSPD = 39,
    TEMP = 40,
    // 41 is not used
    MCP = 42,
    MCPS = 43,
    FMS = 44,
    QNH = 45,
    FCU = 46,
    RA = 47,
    TR = 48,
    HAE = 49,
    HAB = 50,
    MACH = 51,
    HDG = 52,
    BDS20 = 53,
    BDS40 = 54,
    BDS44 = 55,
    BDS50 = 56,
    BDS60 = 57,
    BDS61 = 58,
    BDS65 = 59,
    FMT30 = 60,
    HRD = 61,
    THDG = 62,
    TTRK = 63,
    AP = 64,
    VNAV = 65,
    AHOLD = 66,
    APPR = 67,
    TCAS = 68,
    TAT = 69,
    VMI = 70,
    HDA = 71,
    HMI = 72,
    TCASRUN = 73,
    SL = 74,
    IMF = 75,
};

// Every value member with its presence bit of the same name (the callsign is handled apart).
// clear() zeroes the members from CAT to TIMESTAMP as bytes: a new value member goes between
// them, joins this list, and must be a plain value.
#define SKYLOOM_MODES_VALUE_FIELDS(X)                                                                        \
    X(CAT)                                                                                                   \
    X(CAT2) X(FS) X(CA) X(CF) X(DR) X(UM) X(SQUAWK) X(LAT) X(LON) X(NIC) X(NUCR) X(ALTITUDE) X(MBIT) X(QBIT) \
        X(GNSS) X(VSRC) X(VR) X(TT) X(AST) X(IAS) X(TAS) X(GS) X(PA) X(ACAS) X(ALRT) X(SPI) X(GR) X(IC)      \
            X(II) X(SSC) X(IFR) X(TS) X(RI) X(CC) X(CPR) X(PS) X(WDIR) X(WSPD) X(TEMP) X(MCP) X(MCPS) X(FMS) \
                X(QNH) X(FCU) X(RA) X(TR) X(HAE) X(HAB) X(MACH) X(HDG) X(HRD) X(THDG) X(TTRK) X(AP) X(VNAV)  \
                    X(AHOLD) X(APPR) X(TCAS) X(TAT) X(VMI) X(HDA) X(HMI) X(TCASRUN) X(SL) X(IMF)

// The decoded fields of one message. A field means something only while its presence
// bit is set: consumers test the bit, never the value.
struct ModesData {
    uint64_t presence[2] = {0, 0};

    int32_t DF = 0;  // downlink format
    int32_t TC = 0;  // extended-squitter type code
    uint32_t ICAO = 0;

    std::string CALLSIGN;
    int32_t CAT = 0;
    int32_t CAT2 = 0;
    int32_t FS = 0;
    int32_t CA = 0;
    int32_t CF = 0;
    int32_t DR = 0;
    int32_t UM = 0;
    int32_t SQUAWK = 0;  // four octal digits in four nibbles: 7700 is 0x7700
    double LAT = 0;
    double LON = 0;
    int32_t NIC = 0;
    int32_t NUCR = 0;
    int32_t ALTITUDE = 0;  // feet
    int32_t MBIT = 0;
    int32_t QBIT = 0;
    int32_t GNSS = 0;  // GNSS minus barometric altitude, feet
    int32_t VSRC = 0;
    int32_t VR = 0;  // feet per minute
    double TT = 0;   // true track, degrees
    int32_t AST = 0;
    int32_t IAS = 0;
    int32_t TAS = 0;
    double GS = 0;  // knots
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
    uint8_t CPR = 0;  // 1 odd, 0 even
    int32_t PS = 0;
    int32_t WDIR = 0;
    int32_t WSPD = 0;
    double TEMP = 0;
    int32_t MCP = 0;  // hundreds of feet
    int32_t MCPS = 0;
    int32_t FMS = 0;  // hundreds of feet
    int32_t QNH = 0;  // hectopascal
    int32_t FCU = 0;
    double RA = 0;
    double TR = 0;
    int32_t HAE = 0;
    uint8_t HAB = 0;
    int32_t MACH = 0;  // thousandths
    double HDG = 0;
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
    int32_t SL = 0;
    int32_t IMF = 0;
    uint32_t TIMESTAMP = 0;  // receive seconds of the message; 0 when decoding failed

    static constexpr int kFieldCount = 76;

    bool has(ModesField field) const {
        const unsigned bit = static_cast<unsigned>(field);
        return (presence[bit >> 6] >> (bit & 63)) & 1;
    }
    void set(ModesField field) {
        const unsigned bit = static_cast<unsigned>(field);
        presence[bit >> 6] |= uint64_t{1} << (bit & 63);
    }
    void unset(ModesField field) {
        const unsigned bit = static_cast<unsigned>(field);
        presence[bit >> 6] &= ~(uint64_t{1} << (bit & 63));
    }
    // Every field back to zero or empty, both presence words cleared.
    void clear();

    // The debug-dump label of a field ("CALLSIGN", "II", ...); "" for the unused bit.
    static const char* label(ModesField field);
};
