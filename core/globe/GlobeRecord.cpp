/*
 * Applies one decoded ModesData message to a GlobeRecord in a fixed order. stampTimes records when
 * each kind of message last arrived. copyFields then copies each present field the table keeps and
 * ORs its presence bits into the validity words. The derived steps run last and read values this
 * same message may just have supplied, such as the position that turns a magnetic heading to true
 * north, or the airspeed and Mach used for the temperature.
 */
#include "core/globe/GlobeRecord.h"

namespace {

// Gives the field's bit within its 64-bit word: a field numbered 64 or above lands in the second
// word at its number minus 64, so SL (74) maps to bit 10.
constexpr uint64_t bitOf(ModesField field) {
    return uint64_t{1} << (static_cast<unsigned>(field) & 63);
}

// Fields the table keeps: everything but the unused bit, the register flags and IMF.
// TT, TAS and HDG are kept through their averages rather than copied.
constexpr uint64_t kUncopied = bitOf(ModesField::TT) | bitOf(ModesField::TAS) | bitOf(ModesField::HDG) |
                               (uint64_t{1} << 41) | bitOf(ModesField::BDS20) | bitOf(ModesField::BDS40) |
                               bitOf(ModesField::BDS44) | bitOf(ModesField::BDS50) |
                               bitOf(ModesField::BDS60) | bitOf(ModesField::BDS61) |
                               bitOf(ModesField::BDS65) | bitOf(ModesField::FMT30);
// Every first-word bit outside kUncopied is copied; HDG also stays out here, because
// applyTrueHeading handles it after this message's position has been copied.
constexpr uint64_t kCopiedWord0 = ~kUncopied;
// bitOf(SL) is 1 << 10; shifted once more and reduced by one, it sets bits 0 to 10, the eleven
// fields 64 to 74, and nothing above SL.
constexpr uint64_t kCopiedWord1 = (bitOf(ModesField::SL) << 1) - 1;  // AP (64) up to SL (74)

}  // namespace

void GlobeRecord::update(const ModesData& data) {
    // The copy runs before the derived steps, which read LAT, LON, HRD, MACH and GS as this
    // message leaves them.
    stampTimes(data, data.TIMESTAMP);
    icao = data.ICAO;
    copyFields(data);
    applyTrueHeading(data);
    deriveTemperature(data);
    deriveWind(data);
}

void GlobeRecord::stampTimes(const ModesData& d, uint32_t t) {
    lastSeen = t;
    switch (d.DF) {
        case 0:
            timeDF0 = t;
            break;
        case 4:
            timeDF4 = t;
            break;
        case 5:
            timeDF5 = t;
            break;
        case 11:
            timeDF11 = t;
            break;
        case 16:
            timeDF16 = t;
            break;
        case 17:
        case 18:
        // Type codes are tested in this order, so TC 19 counts as velocity before the 9 to 22
        // airborne range can claim it; TC 0 and TC above 22 stamp only lastEsDF.
        case 19: {
            lastEsDF = static_cast<uint32_t>(d.DF);
            // A position time is stamped only when the message carries its CPR format; the format
            // then picks odd (CPR nonzero) or even.
            const bool hasFormat = d.has(ModesField::CPR);
            const bool odd = d.CPR != 0;
            if (d.TC >= 1 && d.TC <= 4) {
                timeIdentification = t;
            } else if (d.TC >= 5 && d.TC <= 8) {
                if (hasFormat) (odd ? timeSurfacePosOdd : timeSurfacePosEven) = t;
            } else if (d.TC == 19) {
                timeVelocity = t;
            } else if (d.TC >= 9 && d.TC <= 22) {
                if (hasFormat) (odd ? timeAirbornePosOdd : timeAirbornePosEven) = t;
            }
            break;
        }
        case 20:
        case 21: {
            // Only the first register of this order counts when a reply fits several.
            const bool df20 = d.DF == 20;
            // A reply flagged with both BDS40 and BDS50 stamps only the BDS40 time and seen flag.
            // BDS20 stamps a time but has no seen flag.
            if (d.has(ModesField::BDS20)) {
                (df20 ? timeDF20Bds20 : timeDF21Bds20) = t;
            } else if (d.has(ModesField::BDS40)) {
                (df20 ? timeDF20Bds40 : timeDF21Bds40) = t;
                seenBds40 = 1;
            } else if (d.has(ModesField::BDS50)) {
                (df20 ? timeDF20Bds50 : timeDF21Bds50) = t;
                seenBds50 = 1;
            } else if (d.has(ModesField::BDS60)) {
                (df20 ? timeDF20Bds60 : timeDF21Bds60) = t;
                seenBds60 = 1;
            }
            break;
        }
        default:
            break;
    }
    // These three are checked for every DF, after the switch, and independently of one another.
    if (d.has(ModesField::BDS61)) {
        seenBds61 = 1;
        timeBds61 = t;
    }
    if (d.has(ModesField::BDS65)) {
        seenBds65 = 1;
        timeBds65 = t;
    }
    if (d.has(ModesField::FMT30)) {
        seenFmt30 = 1;
        timeFmt30 = t;
    }
}

#define GLOBE_COPY(name)   \
    case ModesField::name: \
        name = d.name;     \
        break;

void GlobeRecord::copyFields(const ModesData& d) {
    // Only the bits present are visited: a message carries a handful of fields.
    const uint64_t words[2] = {d.presence[0] & kCopiedWord0, d.presence[1] & kCopiedWord1};
    // Validity is ORed in before copying, so a bit once set stays set across messages.
    valid |= words[0];
    valid2 |= words[1];
    for (unsigned w = 0; w < 2; ++w) {
        // bits &= bits - 1 clears the lowest set bit, and ctz names it: a word of 0b1010 visits
        // bit 1, then bit 3, then stops.
        for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
            // A second-word bit b stands for field 64 + b, the inverse of bitOf.
            const auto field = static_cast<ModesField>(w * 64 + static_cast<unsigned>(__builtin_ctzll(bits)));
            switch (field) {
                case ModesField::CALLSIGN:
                    callsign = d.CALLSIGN;
                    break;
                    GLOBE_COPY(CAT)
                    GLOBE_COPY(CAT2)
                    GLOBE_COPY(FS)
                    GLOBE_COPY(CA)
                    GLOBE_COPY(CF)
                    GLOBE_COPY(DR)
                    GLOBE_COPY(UM)
                    GLOBE_COPY(SQUAWK)
                    GLOBE_COPY(LAT)
                    GLOBE_COPY(LON)
                    GLOBE_COPY(NIC)
                    GLOBE_COPY(NUCR)
                    GLOBE_COPY(ALTITUDE)
                    GLOBE_COPY(MBIT)
                    GLOBE_COPY(QBIT)
                    GLOBE_COPY(GNSS)
                    GLOBE_COPY(VSRC)
                    GLOBE_COPY(VR)
                    GLOBE_COPY(AST)
                    GLOBE_COPY(IAS)
                    GLOBE_COPY(GS)
                    GLOBE_COPY(PA)
                    GLOBE_COPY(ACAS)
                    GLOBE_COPY(ALRT)
                    GLOBE_COPY(SPI)
                    GLOBE_COPY(GR)
                    GLOBE_COPY(IC)
                    GLOBE_COPY(II)
                    GLOBE_COPY(SSC)
                    GLOBE_COPY(IFR)
                    GLOBE_COPY(TS)
                    GLOBE_COPY(RI)
                    GLOBE_COPY(CC)
                    GLOBE_COPY(CPR)
                    GLOBE_COPY(PS)
                    GLOBE_COPY(WDIR)
                    GLOBE_COPY(WSPD)
                    GLOBE_COPY(TEMP)
                    GLOBE_COPY(MCP)
                    GLOBE_COPY(MCPS)
                    GLOBE_COPY(FMS)
                    GLOBE_COPY(QNH)
                    GLOBE_COPY(FCU)
                    GLOBE_COPY(RA)
                    GLOBE_COPY(TR)
                    GLOBE_COPY(HAE)
                    GLOBE_COPY(HAB)
                    GLOBE_COPY(MACH)
                    GLOBE_COPY(HRD)
                    GLOBE_COPY(THDG)
                    GLOBE_COPY(TTRK)
                    GLOBE_COPY(AP)
                    GLOBE_COPY(VNAV)
                    GLOBE_COPY(AHOLD)
                    GLOBE_COPY(APPR)
                    GLOBE_COPY(TCAS)
                    GLOBE_COPY(TAT)
                    GLOBE_COPY(VMI)
                    GLOBE_COPY(HDA)
                    GLOBE_COPY(HMI)
                    GLOBE_COPY(TCASRUN)
                    GLOBE_COPY(SL)
                default:
                    break;
            }
        }
    }
    // Track and airspeed feed their moving averages instead of being copied; their validity bits
    // are set here because the masks leave them out.
    if (d.has(ModesField::TT)) {
        trackAverage.add(d.TT);
        setValid(ModesField::TT);
    }
    if (d.has(ModesField::TAS)) {
        tasAverage.add(d.TAS);
        setValid(ModesField::TAS);
    }
}

#undef GLOBE_COPY
