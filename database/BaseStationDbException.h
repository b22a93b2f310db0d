#pragma once

#include <stdexcept>
#include <string>

// A failure of the BaseStation database; the text was logged where it arose.
class BaseStationDbException : public std::runtime_error {
  public:
    explicit BaseStationDbException(const std::string& message) : std::runtime_error(message) {}
};
