#include "database/PhotoLocator.h"

#include "core/Application.h"
#include "core/Configuration.h"

const std::string& PhotoLocator::picturesDir() const {
    return application->configuration->picturesDir;
}
