/*
 * Keeps the latest known values of each aircraft and turns them into "fatsv" report lines. Decoded
 * messages arrive through update under the mutex. Each call drops records that have been silent
 * too long, then merges the message into the record keyed by its ICAO address. A steady timer
 * re-arms itself each second and calls tick with wall-clock time. For every record that isDue
 * accepts, tick moves the record's last-sent baselines forward, builds one tab-separated line and
 * gives its own copy of that line to each FORMAT_FATSV output registered in the hub.
 */
#include "feeds/output/FatsvTracker.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>

#include "core/Configuration.h"
#include "core/Logger.h"
#include "core/aircraft/Stats.h"
#include "core/model/ModesData.h"
#include "feeds/BaseOutputServer.h"
#include "feeds/ServerManager.h"
#include "feeds/net/SocketOptions.h"

namespace {

constexpr std::chrono::seconds kTickInterval(1);
// A silent aircraft's record is dropped once its last message is this old.
constexpr uint32_t kRecordLifetimeSeconds = 59;
// No report in the first seconds after the last one; a report at the latest after 30 s.
constexpr uint32_t kMinReportAge = 5;
constexpr uint32_t kMaxReportAge = 30;
// Below kLowAltitude a record with a position is reported after 10 s even if nothing changed.
constexpr uint32_t kLowReportAge = 10;
constexpr int kLowAltitude = 10000;
// Altitude must differ from the last sent value by at least this much, in the same units as the
// message field.
constexpr int kAltitudeChange = 50;
// Heading change in degrees, measured the short way round the circle.
constexpr double kHeadingChange = 2;

// The difference wraps past 180, so 359 against 1 gives 2 rather than 358, and counts as a change.
bool headingChanged(const FatsvRecord& r) {
    double d = std::fabs(r.lastSentHeading - r.heading);
    if (d > 180) d = 360 - d;
    return d >= kHeadingChange;
}

bool altitudeChanged(const FatsvRecord& r) { return std::abs(r.altitude - r.lastSentAltitude) >= kAltitudeChange; }

}  // namespace

FatsvTracker::FatsvTracker(boost::asio::io_service& ioService, ServerManager* hub)
    : timer(ioService), hub(hub) {}

// Purging uses message time, not wall-clock time, and runs only once for each distinct second. At
// t=100 a record last seen at 40 is erased (60 > 59), while one last seen at 41 is kept.
void FatsvTracker::update(const ModesData& data) {
    boost::mutex::scoped_lock lock(mutex);
    const uint32_t t = data.TIMESTAMP;
    if (t != lastPurgeSecond) {
        lastPurgeSecond = t;
        for (auto it = records.begin(); it != records.end();) {
            it = (t - it->second.lastSeen > kRecordLifetimeSeconds) ? records.erase(it) : std::next(it);
        }
    }
    auto found = records.find(data.ICAO);
    if (found == records.end()) {
        // lastSent starts at first sight, so a new aircraft's first line waits at least
        // kMinReportAge seconds.
        FatsvRecord fresh;
        fresh.icao = data.ICAO;
        fresh.lastSeen = t;
        fresh.lastSent = t;
        found = records.emplace(data.ICAO, fresh).first;
    }
    mergeFields(found->second, data);
    // lastSeen is set after the merge; isDue measures age as lastSeen minus lastSent.
    found->second.lastSeen = t;
}

// The first altitude or heading a record receives also seeds its last-sent baseline, so change
// tests compare against that value rather than zero. Position is taken only when latitude and
// longitude arrive together. No field is ever cleared.
void FatsvTracker::mergeFields(FatsvRecord& r, const ModesData& d) {
    if (d.has(ModesField::ALTITUDE)) {
        if (!r.has(FatsvRecord::ALTITUDE)) r.lastSentAltitude = d.ALTITUDE;
        r.altitude = d.ALTITUDE;
        r.presence |= FatsvRecord::ALTITUDE;
    }
    if (d.has(ModesField::CALLSIGN)) {
        r.ident = d.CALLSIGN;
        r.presence |= FatsvRecord::IDENT;
    }
    if (d.has(ModesField::SQUAWK)) {
        r.squawk = static_cast<uint32_t>(d.SQUAWK);
        r.presence |= FatsvRecord::SQUAWK;
    }
    if (d.has(ModesField::GS)) {
        r.speed = d.GS;
        r.presence |= FatsvRecord::SPEED;
    }
    if (d.has(ModesField::TT)) {
        if (!r.has(FatsvRecord::HEADING)) r.lastSentHeading = d.TT;
        r.heading = d.TT;
        r.presence |= FatsvRecord::HEADING;
    }
    if (d.has(ModesField::GR)) {
        r.onGround = d.GR != 0;
        r.presence |= FatsvRecord::AIR_GROUND;
    }
    if (d.has(ModesField::LAT) && d.has(ModesField::LON)) {
        r.lat = d.LAT;
        r.lon = d.LON;
        r.presence |= FatsvRecord::POSITION;
    }
}

// Example: age 12 with a position and altitude 8000 is due through the low-altitude rule. At
// altitude 12000 it waits until age 30. At exactly 10000 it needs both an altitude change and a
// heading change. Without an altitude, only a heading change counts.
bool FatsvTracker::isDue(const FatsvRecord& r) {
    if (r.lastSent > r.lastSeen) return false;  // nothing heard since the last line
    const uint32_t age = r.lastSeen - r.lastSent;
    if (age < kMinReportAge) return false;
    if (age >= kMaxReportAge) return true;
    if (!r.has(FatsvRecord::POSITION)) return false;
    const bool headingMoved = !r.has(FatsvRecord::HEADING) || headingChanged(r);
    if (!r.has(FatsvRecord::ALTITUDE)) return headingMoved;
    if (r.altitude > kLowAltitude) return false;
    if (r.altitude < kLowAltitude && age >= kLowReportAge) return true;
    return altitudeChanged(r) && headingMoved;
}

// Fields are written in a fixed order and only when present. hexid and squawk are unpadded
// uppercase hex. Speed and heading are truncated to whole numbers by the cast.
std::string FatsvTracker::formatLine(const FatsvRecord& r) {
    char buffer[64];
    std::string line = "clock\t" + std::to_string(r.lastSeen);
    std::snprintf(buffer, sizeof buffer, "\thexid\t%X", r.icao);
    line += buffer;
    if (r.has(FatsvRecord::IDENT)) line += "\tident\t" + r.ident;
    if (r.has(FatsvRecord::SQUAWK)) {
        std::snprintf(buffer, sizeof buffer, "\tsquawk\t%X", r.squawk);
        line += buffer;
    }
    if (r.has(FatsvRecord::ALTITUDE)) line += "\talt\t" + std::to_string(r.altitude);
    if (r.has(FatsvRecord::SPEED)) line += "\tspeed\t" + std::to_string(static_cast<long>(r.speed));
    if (r.has(FatsvRecord::AIR_GROUND)) line += r.onGround ? "\tairGround\tG" : "\tairGround\tA";
    if (r.has(FatsvRecord::POSITION)) {
        std::snprintf(buffer, sizeof buffer, "\tlat\t%.5f\tlon\t%.5f", r.lat, r.lon);
        line += buffer;
    }
    if (r.has(FatsvRecord::HEADING)) line += "\theading\t" + std::to_string(static_cast<long>(r.heading));
    line += "\n";
    return line;
}

// lastSent and the baselines move before sending, so a due record counts as reported even when
// there is no hub or no fatsv output.
void FatsvTracker::tick(uint32_t now) {
    for (auto& entry : records) {
        FatsvRecord& r = entry.second;
        if (!isDue(r)) continue;
        r.lastSent = now;
        if (r.has(FatsvRecord::HEADING)) r.lastSentHeading = r.heading;
        if (r.has(FatsvRecord::ALTITUDE)) r.lastSentAltitude = r.altitude;
        const std::string line = formatLine(r);
        if (!hub) continue;
        auto range = hub->outputs.equal_range(FORMAT_FATSV);
        for (auto it = range.first; it != range.second; ++it) {
            // Each output gets its own buffer built from the same line, and its size is added to
            // the output byte statistics.
            auto buffer = std::make_shared<const EncodedBuffer>(line.begin(), line.end());
            if (hub->stages.stats) hub->stages.stats->add(OUTPUT_BYTES, buffer->size());
            it->second->send(buffer);
        }
    }
}

// Each arming takes a new generation number. A callback from an earlier arming sees a different
// number and does nothing, so only the newest wait can tick.
void FatsvTracker::startTimer() {
    const uint64_t generation = ++timerGeneration;
    timer.expires_after(kTickInterval);
    timer.async_wait([this, generation](const boost::system::error_code& error) {
        if (generation == timerGeneration) onTimer(error);
    });
}

void FatsvTracker::cancelTimer() {
    boost::system::error_code ignored;
    timer.cancel(ignored);
}

// After an abort or any other error the timer is not re-armed; ticking resumes only when
// startTimer is called again.
void FatsvTracker::onTimer(const boost::system::error_code& error) {
    if (isAborted(error)) {
        Logger::debug("FATSV Timer stop");
        return;
    }
    if (error) {
        Logger::error("FATSV Timer fail " + error.message());
        return;
    }
    tick(static_cast<uint32_t>(std::time(nullptr)));
    startTimer();
}
