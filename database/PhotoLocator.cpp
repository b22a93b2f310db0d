#include "database/PhotoLocator.h"

#include "core/Configuration.h"

// Hands out a reference to the configuration's directory, not a copy.
const std::string& PhotoLocator::picturesDir() const {
    return configuration.picturesDir;
}
