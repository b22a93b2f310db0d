#pragma once

// The aircraft of one "flights" or "tracks" reply: captured under the aircraft table's lock in
// groups, then written as the reply's text (or built into a tree) after the lock is released.
// With many aircraft the reply workers take the groups side by side, which also shortens the time
// the relay waits for the lock. The web thread keeps one from one reply to the next for its
// storage.

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/aircraft/AircraftJson.h"

class Aircraft;
class AircraftTable;

class FlightsCapture {
  public:
    // The calling thread's, kept from one reply to the next: a large allocation can make the
    // allocator tidy up everything the previous reply freed, which must not happen while the
    // table's lock is held.
    static FlightsCapture& ofThisThread();

    // Empties the groups and makes room for the table's aircraft and, with `trackPoints`, for a
    // track in each group; called before the lock is taken, so that capturing allocates nothing.
    void prepare(AircraftTable& table, std::size_t trackPoints);

    // Takes the table's lock: the expiry pass of this second, then what every aircraft sends to
    // a client at `clientEpoch` (0: everything), settled beforehand (settleEpoch), with its
    // track from `trackSince` on for the `selected` address (0: none) or for all with
    // `allTracks`. Returns the change counter the reply stands for.
    uint32_t collect(AircraftTable& table, uint32_t clientEpoch, uint32_t selected, uint32_t trackSince,
                     bool allTracks);

    // Every captured aircraft as one element of the array node `array`, in the table's order.
    void appendTo(boost::property_tree::ptree& array);
    // Replaces `out` with `head`, the text the JSON writer makes of the array appendTo fills
    // (the captured aircraft's objects in the table's order, or "" for none), and `tail`. The
    // text is made group by group and `out` takes exactly its size.
    void writeText(const std::string& head, const std::string& tail, std::string& out);

    // Captured aircraft.
    std::size_t size() const;

  private:
    std::size_t groupsFor(std::size_t aircraft) const;
    // Lets go of the storage of the groups beyond those kept for the next reply.
    void releaseBeyondKept();

    std::vector<AircraftJsonBatch> batches;  // one per group of the table's aircraft
    std::vector<boost::property_tree::ptree> built;
    std::vector<Aircraft*> aircraft;
    std::size_t used = 0;
};
