#pragma once

#include <stdexcept>
#include <string>

// A failure of the BaseStation database; the text was logged where it arose.
class BaseStationDbException : public std::runtime_error {
  public:
    explicit BaseStationDbException(const std::string& message) : std::runtime_error(message) {}
};

// The file stayed locked by another program through the whole busy wait. Nothing of the
// failed work was kept: it can be done again, whole, once the file is free.
class BaseStationDbLockedException : public BaseStationDbException {
  public:
    using BaseStationDbException::BaseStationDbException;
};
