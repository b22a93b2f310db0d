/*
 * Renders a decoded ModesData as one text line: the downlink format, the type code for DF 17, 18
 * and 19, the address as six upper-case hex digits, then each present field as a blank, its label
 * and its value in a fixed order, with TIMESTAMP last. DumpWriter holds the data and the stream,
 * and its helpers test each field's presence so absent fields add nothing. dumpModesData writes
 * the header, SQUAWK and II straight into the same stream because they need their own formatting.
 */
#include "feeds/ModesDataDump.h"

#include <iomanip>
#include <sstream>

#include "core/model/ModesData.h"

namespace {
// Writes into one stream that dumpModesData shares through the public out member.
class DumpWriter {
  public:
    explicit DumpWriter(const ModesData& data) : data(data) {}

    template <typename Value>
    void value(ModesField field, const char* label, const Value& v) {
        // An absent field is skipped entirely, label included.
        if (data.has(field)) out << ' ' << label << ' ' << v;
    }
    // One-byte fields are numbers, not characters.
    void number(ModesField field, const char* label, uint8_t v) { value(field, label, static_cast<int>(v)); }
    // For fields that carry no value: only the label is written when the field is present.
    void flag(ModesField field, const char* label) {
        if (data.has(field)) out << ' ' << label;
    }

    std::ostringstream out;

  private:
    // Held by reference, so the writer must not outlive the ModesData it was built from.
    const ModesData& data;
};
}  // namespace

std::string dumpModesData(const ModesData& d) {
    using F = ModesField;
    DumpWriter w(d);
    std::ostringstream& out = w.out;
    out << "DF" << d.DF;
    // Only these formats carry a type code in the line.
    if (d.DF == 17 || d.DF == 18 || d.DF == 19) out << " Type " << d.TC;
    // setw applies to the next output only, but hex and fill persist, so both are reset here;
    // uppercase stays on for the rest of the line. Example: 0xA12BC prints as "0A12BC".
    out << " ICAO: " << std::uppercase << std::hex << std::setw(6) << std::setfill('0') << d.ICAO << std::dec
        << std::setfill(' ');

    w.value(F::CALLSIGN, "CALLSIGN", d.CALLSIGN);
    w.value(F::CAT, "CAT", d.CAT);
    w.value(F::CAT2, "CAT2", d.CAT2);
    w.value(F::FS, "FS", d.FS);
    w.value(F::CA, "CA", d.CA);
    w.value(F::CF, "CF", d.CF);
    w.value(F::DR, "DR", d.DR);
    w.value(F::UM, "UM", d.UM);
    if (d.has(F::SQUAWK)) {
        // Four hex digits, zero-padded: a value 0x42 prints as "0042"; the stream then goes back
        // to decimal with a blank fill.
        out << " SQUAWK " << std::hex << std::setw(4) << std::setfill('0') << d.SQUAWK << std::dec
            << std::setfill(' ');
    }
    w.value(F::LAT, "LAT", d.LAT);
    w.value(F::LON, "LON", d.LON);
    w.value(F::NIC, "NIC", d.NIC);
    w.value(F::NUCR, "NUCR", d.NUCR);
    w.value(F::ALTITUDE, "ALTITUDE", d.ALTITUDE);
    w.value(F::MBIT, "MBIT", d.MBIT);
    w.value(F::QBIT, "QBIT", d.QBIT);
    w.value(F::GNSS, "GNSS", d.GNSS);
    w.value(F::VSRC, "VSRC", d.VSRC);
    w.value(F::VR, "VR", d.VR);
    w.value(F::TT, "TT", d.TT);
    w.value(F::AST, "AST", d.AST);
    w.value(F::IAS, "IAS", d.IAS);
    w.value(F::TAS, "TAS", d.TAS);
    w.value(F::GS, "GS", d.GS);
    w.number(F::PA, "PA", d.PA);
    w.number(F::ACAS, "ACAS", d.ACAS);
    w.number(F::ALRT, "ALRT", d.ALRT);
    w.number(F::SPI, "SPI", d.SPI);
    w.number(F::GR, "GR", d.GR);
    w.value(F::IC, "IC", d.IC);
    if (d.has(F::II)) {
        // Values above 15 carry a surveillance identifier code plus 16.
        if (d.II > 15) {
            // Example: II 19 prints " SI 3", while II 7 prints " II 7".
            out << " SI " << d.II - 16;
        } else {
            out << " II " << d.II;
        }
    }
    w.number(F::SSC, "SSC", d.SSC);
    w.value(F::IFR, "IFR", d.IFR);
    w.number(F::TS, "TS", d.TS);
    w.value(F::RI, "RI", d.RI);
    w.number(F::CC, "CC", d.CC);
    w.value(F::SL, "SL", d.SL);
    w.value(F::PS, "PS", d.PS);
    w.number(F::CPR, "CPR", d.CPR);
    w.value(F::WDIR, "WDIR", d.WDIR);
    w.value(F::WSPD, "WSPD", d.WSPD);
    w.value(F::TEMP, "TEMP", d.TEMP);
    // The static pressure has no field of its own, so nothing is written for it.
    w.value(F::MCP, "MCP", d.MCP);
    w.value(F::MCPS, "MCPS", d.MCPS);
    w.value(F::FMS, "FMS", d.FMS);
    w.value(F::QNH, "QNH", d.QNH);
    w.value(F::FCU, "FCU", d.FCU);
    w.value(F::RA, "RA", d.RA);
    w.value(F::TR, "TR", d.TR);
    w.value(F::MACH, "MACH", d.MACH);
    w.value(F::HDG, "HDG", d.HDG);
    w.value(F::HAE, "HAE", d.HAE);
    w.number(F::HAB, "HAB", d.HAB);
    w.number(F::HRD, "HRD", d.HRD);
    w.value(F::THDG, "THDG", d.THDG);
    w.value(F::TTRK, "TTRK", d.TTRK);
    w.number(F::AP, "AP", d.AP);
    w.number(F::VNAV, "VNAV", d.VNAV);
    w.number(F::AHOLD, "AHOLD", d.AHOLD);
    w.number(F::APPR, "APPR", d.APPR);
    w.value(F::TCAS, "TCAS", d.TCAS);
    w.value(F::TAT, "TAT", d.TAT);
    w.value(F::VMI, "VMI", d.VMI);
    w.value(F::HDA, "HDA", d.HDA);
    w.value(F::HMI, "HMI", d.HMI);
    w.number(F::TCASRUN, "TCASRUN", d.TCASRUN);
    w.flag(F::BDS20, "BDS20");
    w.flag(F::BDS40, "BDS40");
    w.flag(F::BDS44, "BDS44");
    w.flag(F::BDS50, "BDS50");
    w.flag(F::BDS60, "BDS60");
    w.flag(F::BDS61, "BDS61");
    w.flag(F::BDS65, "BDS65");
    w.flag(F::FMT30, "FMT30");
    // Written for every message whether marked present or not, so each line ends with it.
    out << " TIMESTAMP " << d.TIMESTAMP;
    return out.str();
}
