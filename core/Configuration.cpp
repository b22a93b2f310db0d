#include "core/Configuration.h"

const char* const programVersion = "v.20170506";
