#include "core/Configuration.h"

const char* const programVersion = "v.20170506";

bool Configuration::parseCommandLine(int, const char* const[]) { return false; }
