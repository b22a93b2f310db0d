#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// An ERROR line that a peer can cause at will (one per overlong line, say) is written at most
// once a second. The occurrences left out meanwhile are counted and the next line written
// carries their number after the unchanged text, so a search for the text still finds it.
class ThrottledError {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{1};
    // Where report() reads the time: the steady clock, or a test's own.
    using Now = Clock::time_point (*)();

    explicit ThrottledError(std::string message, Now clock = &Clock::now);
    // Writes the last occurrence left out, so that no count is lost when the source goes.
    ~ThrottledError();
    ThrottledError(const ThrottledError&) = delete;
    ThrottledError& operator=(const ThrottledError&) = delete;

    // One occurrence: written now, or counted for the next line. The clock is read only here,
    // so paths without errors pay nothing.
    void report() { report(clock()); }
    void report(Clock::time_point now);

    // The text of a line that stands for one occurrence and `leftOut` earlier ones.
    static std::string lineText(const std::string& message, std::uint64_t leftOut);

  private:
    std::string message;
    Now clock;
    Clock::time_point nextLine = Clock::time_point::min();
    std::uint64_t leftOut = 0;
};
