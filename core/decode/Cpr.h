#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/model/ReceiveTime.h"

// Number of longitude zones at a latitude (15 latitude zones per quarter).
int32_t cprNL(double lat);

// The compact position reports of one aircraft and what has been decoded from them.
struct CprState {
    enum : uint8_t {
        NO_POSITION = 0,   // nothing decoded yet
        FIRST_GLOBAL = 1,  // one global position held, not yet reported
        TRACKED = 2,       // confirmed, followed by local decodes
    };

    // The small members first: one state per aircraft heard, so padding counts.
    uint8_t state = NO_POSITION;
    bool evenSurface : 1;
    bool oddSurface : 1;
    uint16_t positionMillis = kMillisUnknown;  // milliseconds into positionTime, where known
    uint32_t icao = 0;
    uint32_t lastUpdate = 0;    // second of the last report of any kind
    uint32_t positionTime = 0;  // 0 = none
    int32_t evenLat = 0;
    int32_t evenLon = 0;
    int32_t oddLat = 0;
    int32_t oddLon = 0;
    uint32_t evenTime = 0;  // 0 = none
    uint32_t oddTime = 0;
    double lat = 0;
    double lon = 0;

    // Keeps a report in its even or odd slot.
    void store(bool odd, int32_t lat17, int32_t lon17, uint32_t time, bool surface);
    // Forgets every report and the position (state 0).
    void reset();

    // Position from the latest even/odd pair. A surface decode needs a reference: the
    // state's own position, else (refLat, refLon) when refValid.
    bool decodeGlobal(bool odd, int32_t lat17, int32_t lon17, uint32_t time, bool surface, double refLat,
                      double refLon, bool refValid, double& outLat, double& outLon);
    // Position of one report relative to the state's own position.
    bool decodeLocal(bool odd, int32_t lat17, int32_t lon17, bool surface, double& outLat,
                     double& outLon) const;
    CprState() : evenSurface(false), oddSurface(false) {}

    // Whether the aircraft could have moved from the state's position to (lat, lon) by time
    // (and millis into it, where the input knows them).
    bool isPlausible(uint32_t time, bool surface, double lat, double lon,
                     uint16_t millis = kMillisUnknown) const;
};

class AddressBook;

// Per-aircraft CPR states, keyed by address; owned by the decoder. The states live in an
// AddressBook, the cache's own or one shared with the other per-address tables.
class CprCache {
  public:
    // States in a book of the cache's own.
    CprCache();
    // States in a shared book.
    explicit CprCache(std::shared_ptr<AddressBook> book);
    // A copy would share the book: not to be copied.
    CprCache(const CprCache&) = delete;
    CprCache& operator=(const CprCache&) = delete;
    ~CprCache();

    // Turns one report into a position; true when a position is reported in lat and lon.
    bool decodePosition(uint32_t icao, bool odd, int32_t lat17, int32_t lon17, uint32_t time, double refLat,
                        double refLon, bool refValid, bool surface, double& lat, double& lon,
                        uint16_t millis = kMillisUnknown);

    const CprState* find(uint32_t icao) const;
    std::size_t size() const;

    // The purge a report of this second would run: when reports stop, the states still go.
    // Once a second at most: kept out of line, so that the per-frame path stays small.
    [[gnu::noinline]] void purge(uint32_t time);

  private:
    std::shared_ptr<AddressBook> book;
    uint32_t lastPurge = 0;
};
