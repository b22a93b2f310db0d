#pragma once

#include <string>

struct ModesData;

// One DEBUG line describing a decoded message: downlink format, type code, address and every
// field present, in a fixed order.
std::string dumpModesData(const ModesData& data);
