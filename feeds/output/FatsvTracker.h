#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/mutex.hpp>

class ServerManager;
struct ModesData;

// The latest values of one aircraft for the "fatsv" output.
struct FatsvRecord {
    enum Presence : uint32_t {
        IDENT = 0x01,
        SQUAWK = 0x02,
        ALTITUDE = 0x04,
        SPEED = 0x08,
        HEADING = 0x10,
        AIR_GROUND = 0x20,
        POSITION = 0x40,
    };

    uint32_t icao = 0;
    std::string ident;
    uint32_t squawk = 0;
    int altitude = 0;
    double speed = 0;
    double heading = 0;
    double lat = 0;
    double lon = 0;
    bool onGround = false;
    uint32_t presence = 0;  // a bit, once set, stays set
    int lastSentAltitude = 0;
    double lastSentHeading = 0;
    uint32_t lastSeen = 0;
    uint32_t lastSent = 0;

    bool has(uint32_t bit) const { return (presence & bit) != 0; }
};

// Keeps one record per aircraft from the decoded messages and, once a second, sends a
// tab-separated line for every aircraft whose report is due to every "fatsv" output.
class FatsvTracker {
  public:
    FatsvTracker(boost::asio::io_service& ioService, ServerManager* hub);

    // Merges one decoded message (one that passed both filters).
    void update(const ModesData& data);
    void startTimer();
    void cancelTimer();
    // One tick at `now` (seconds since the epoch): sends every due line.
    void tick(uint32_t now);

    static bool isDue(const FatsvRecord& record);
    static std::string formatLine(const FatsvRecord& record);

    std::size_t recordCount() const { return records.size(); }

private:
    void onTimer(const boost::system::error_code& error);
    static void mergeFields(FatsvRecord& record, const ModesData& data);

    std::map<uint32_t, FatsvRecord> records;
    uint32_t lastPurgeSecond = 0;
    boost::mutex mutex;
    boost::asio::steady_timer timer;
    ServerManager* hub;
    uint64_t timerGeneration = 0;  // a cancelled tick that still fires is recognised as stale
};
