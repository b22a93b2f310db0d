#pragma once

// Slows password guessing on the web port. An address that gave more than a few wrong passwords
// within a minute has its further tries answered a few a second at most, in turn, however many
// connections it uses; each answer that has to wait is handed a second to go out in, so the web
// thread never waits and other addresses are not touched. While it is slowed every try of that
// address waits its turn, the right password too, so the time of an answer tells nothing. Each
// address with wrong passwords gets one log line a minute with their count. It counts in seconds
// of the steady clock, which nobody steps: on a wall clock set back, a slowed address would be
// refused outright, and its lines held back, until the clock caught up.

#include <cstddef>
#include <ctime>
#include <map>
#include <string>

#include "core/ThrottledError.h"

class PasswordGuard {
  public:
    // Wrong passwords a minute answered at once: room for a user's typing mistakes.
    static constexpr int kFreeFailures = 5;
    static constexpr time_t kWindowSeconds = 60;
    // Tries of a slowed address answered in one second: with the free ones, no second sees more
    // than ten answers to one address.
    static constexpr int kAnswersPerSecond = 2;
    // A try that would have to wait longer than this is not answered at all (its connection
    // closes): a guesser with many connections cannot queue them up for ever.
    static constexpr time_t kMaxWaitSeconds = 10;
    // Addresses told apart; beyond them the others are counted and slowed together, so a guesser
    // with many addresses neither grows memory nor escapes the slow-down.
    static constexpr std::size_t kMaxAddresses = 4096;
    static constexpr time_t kNotAnswered = -1;

    PasswordGuard();

    // A try carrying credentials from `address` at `now` (see seconds()): the second its answer may
    // go out in (now for at once), or kNotAnswered.
    time_t admit(const std::string& address, bool rightPassword, time_t now);
    // Forgets the addresses that have gone quiet, writing the counts they still owe.
    void tidy(time_t now);

    std::size_t addresses() const { return records.size(); }

    // The guard's seconds at a time of the steady clock.
    static time_t seconds(ThrottledLine::Clock::time_point now);

  private:
    struct Record {
        explicit Record(const std::string& text);
        time_t windowStart = 0;
        int failures = 0;       // within the window
        time_t slotSecond = 0;  // the latest second an answer was handed
        int slotAnswers = 0;    // answers handed that second
        time_t lastTry = 0;
        ThrottledError line;  // "Wrong web password from <address>", once a minute with the count
    };

    Record& recordFor(const std::string& address, time_t now);
    bool quiet(const Record& record, time_t now) const;

    std::map<std::string, Record> records;
    Record others;  // the addresses beyond kMaxAddresses
    time_t lastTidy = 0;
};
