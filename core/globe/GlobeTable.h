#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/globe/GlobeIndex.h"
#include "core/globe/GlobeRecord.h"

struct ModesData;

// One GlobeRecord per ICAO address for the Vadez-E table: fed on the main thread by every
// decoded message that passed the filters, read by the table server's thread. An aircraft is
// forgotten a minute after its last message.
class GlobeTable {
  public:
    GlobeTable() = default;
    ~GlobeTable();
    GlobeTable(const GlobeTable&) = delete;
    GlobeTable& operator=(const GlobeTable&) = delete;

    // Takes `lock` for the whole update.
    void update(const ModesData& data);
    // One pruning pass at most per distinct second; the caller holds `lock`.
    void removeStale(uint32_t now);

    // Reading side; the caller holds `lock`.
    const GlobeRecord* find(uint32_t icao) const { return records.find(icao); }
    std::size_t size() const { return records.size(); }
    // Ascending address order is the order of the printed table.
    std::vector<const GlobeRecord*> recordsInOrder() const;

    static constexpr uint32_t kMaxSilenceSeconds =
        GlobeRecord::kLifetimeSeconds - 1;  // unheard longer: erased

    GlobeIndex records;
    uint32_t lastPruneSecond = 0;
    // Counts every change of the records, so that a reader can tell the table has not moved.
    uint32_t changes = 0;
    std::mutex lock;

  private:
    std::vector<uint32_t> stale;  // addresses found by the pruning pass, kept to reuse its memory
};
