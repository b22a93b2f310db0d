#pragma once

#include <string>

class Application;

// Gives the photograph look-up the configured pictures directory.
class PhotoLocator {
  public:
    explicit PhotoLocator(Application* application) : application(application) {}

    // The pictures directory, "" when none is configured.
    const std::string& picturesDir() const;

  private:
    Application* application;
};
