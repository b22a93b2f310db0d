#pragma once

#include <string>

class Configuration;

// Gives the photograph look-up the configured pictures directory.
class PhotoLocator {
  public:
    explicit PhotoLocator(const Configuration& configuration) : configuration(configuration) {}

    // The pictures directory, "" when none is configured.
    const std::string& picturesDir() const;

  private:
    const Configuration& configuration;
};
