#include "jsonserver/stats/FlightsCapture.h"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <ctime>
#include <mutex>

#include "core/AllocatorTuning.h"
#include "core/JsonText.h"
#include "core/JsonTree.h"
#include "core/aircraft/Aircraft.h"
#include "core/aircraft/Stats.h"
#include "jsonserver/ReplyWorkers.h"

using boost::property_tree::ptree;

namespace {

constexpr std::size_t kGroup = 64;         // aircraft per task
constexpr std::size_t kGroupedFrom = 512;  // fewer are captured and built by the caller alone
// Groups whose storage stays from one reply to the next: 8,192 aircraft, far beyond a receiver's
// view. A larger table's capture is made anew for each reply rather than held for good, so a
// table of a hundred thousand forged aircraft leaves no capture of them behind once it empties.
constexpr std::size_t kKeptGroups = 128;
// Groups whose texts one task joins at most: 4,096 aircraft, a few MiB of a large list's text,
// large enough to be given back to the system as soon as the reply has taken it. A small list is
// spread over every thread.
constexpr std::size_t kMaxGroupsPerText = 64;
// A thread's text of one group stays for the next only up to this size: a group of many tracks
// does not stay pinned.
constexpr std::size_t kKeptScratchBytes = 1 << 20;

// The text of one group, written where the thread's kept storage takes it without growing.
std::string& groupScratch() {
    thread_local std::string scratch;
    return scratch;
}

void releaseIfLarge(std::string& text) {
    if (text.capacity() > kKeptScratchBytes) std::string().swap(text);
}

}  // namespace

FlightsCapture& FlightsCapture::ofThisThread() {
    thread_local FlightsCapture capture;
    return capture;
}

std::size_t FlightsCapture::groupsFor(std::size_t count) const {
    if (count < kGroupedFrom || ReplyWorkers::shared().threads() == 1) return 1;
    return (count + kGroup - 1) / kGroup;
}

void FlightsCapture::prepare(AircraftTable& table, std::size_t trackPoints) {
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        count = table.aircraft.size();
    }
    // Room for a few newcomers between the two looks at the table.
    const std::size_t room = count + count / 8 + 16;
    const std::size_t groups = groupsFor(room);
    if (batches.size() < groups) batches.resize(groups);
    aircraft.reserve(room);
    const std::size_t perGroup = groups == 1 ? room : kGroup;
    if (built.size() < batches.size()) built.resize(batches.size());
    // The last reply's emptied group arrays are freed here too, off the path of its reply.
    ReplyWorkers::shared().run(std::max(groups, used), [this, perGroup, trackPoints](std::size_t g) {
        batches[g].clear();
        batches[g].reserve(perGroup, trackPoints);
        built[g].clear();
    });
    used = 0;
}

uint32_t FlightsCapture::collect(AircraftTable& table, uint32_t clientEpoch, uint32_t selected,
                                 uint32_t trackSince, bool allTracks) {
    std::lock_guard<std::mutex> guard(table.lock);
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    table.removeExpired(now);
    const uint32_t n = table.changeCounter;
    aircraft.clear();
    for (const auto& entry : table.aircraft) aircraft.push_back(entry.second.get());

    const std::size_t groups = groupsFor(aircraft.size());
    if (batches.size() < groups) batches.resize(groups);
    used = groups;
    const std::size_t perGroup = groups == 1 ? aircraft.size() : kGroup;
    // Each task marks stale values of its own aircraft only.
    ReplyWorkers::shared().run(groups, [&, perGroup](std::size_t g) {
        const std::size_t end = std::min(aircraft.size(), (g + 1) * perGroup);
        for (std::size_t i = g * perGroup; i < end; ++i) {
            Aircraft& a = *aircraft[i];
            const bool withTrack = allTracks || (selected != 0 && a.icao == selected);
            batches[g].collect(a, withTrack, clientEpoch, n, now, trackSince);
        }
    });
    return n;
}

void FlightsCapture::appendTo(ptree& array) {
    if (used == 1) {
        batches[0].appendTo(array);
        return;
    }
    // Each group is built into an array of its own, then its elements are moved over in order:
    // the same tree as one thread builds.
    if (built.size() < used) built.resize(used);
    ReplyWorkers::shared().run(used, [this](std::size_t g) { batches[g].appendTo(built[g]); });
    for (std::size_t g = 0; g < used; ++g)
        for (auto& element : built[g]) jsontree::appendElement(array).swap(element.second);
    releaseBeyondKept();
}

namespace {

// Replaces `out` with `head`, the pieces as one array (or "" for none, as the writer sends every
// empty node) and `tail`, at its exact size. With `release` each piece goes as soon as it is
// joined: a large one goes back to the system at once, so the text is not held twice.
void join(const std::string& head, std::string* pieces, std::size_t count, bool release,
          const std::string& tail, std::string& out) {
    std::size_t size = head.size() + tail.size() + 2;  // the brackets, or the empty value's quotes
    std::size_t joined = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (pieces[i].empty()) continue;
        size += pieces[i].size() + (joined != 0 ? 1 : 0);
        ++joined;
    }
    out.clear();
    out.reserve(size);
    out.append(head);
    if (joined == 0) {
        out.append("\"\"");
    } else {
        out.push_back('[');
        bool first = true;
        for (std::size_t i = 0; i < count; ++i) {
            if (pieces[i].empty()) continue;
            if (!first) out.push_back(',');
            first = false;
            out.append(pieces[i]);
            if (release) std::string().swap(pieces[i]);
        }
        out.push_back(']');
    }
    out.append(tail);
}

}  // namespace

void FlightsCapture::writeText(const std::string& head, const std::string& tail, std::string& out) {
    // A group's text, written where the thread's kept storage takes it without growing.
    const auto write = [this](std::size_t g) -> std::string& {
        std::string& scratch = groupScratch();
        scratch.clear();
        jsontext::TextWriter writer(scratch);
        batches[g].writeText(writer);
        writer.finish();
        return scratch;
    };
    if (used == 1) {
        join(head, &write(0), 1, false, tail, out);
    } else {
        // Each task joins the texts of a run of groups. A group beyond those kept for the next
        // reply lets go of its capture as soon as its text is made.
        const std::size_t perTask =
            std::clamp<std::size_t>(used / (2 * ReplyWorkers::shared().threads()), 1, kMaxGroupsPerText);
        std::vector<std::string> texts((used + perTask - 1) / perTask);
        ReplyWorkers::shared().run(texts.size(), [&](std::size_t t) {
            std::string& piece = texts[t];
            const std::size_t end = std::min(used, (t + 1) * perTask);
            // A large piece takes its room straight from the system, where room it does not
            // use costs nothing, and goes back there once joined.
            std::size_t guess = 0;
            for (std::size_t g = t * perTask; g < end; ++g) guess += batches[g].textSizeGuess();
            if (guess >= allocatortuning::kMmapThreshold) piece.reserve(guess);
            for (std::size_t g = t * perTask; g < end; ++g) {
                const std::string& text = write(g);
                if (g >= kKeptGroups) batches[g] = AircraftJsonBatch();
                if (text.empty()) continue;
                if (!piece.empty()) piece.push_back(',');
                piece.append(text);
            }
            releaseIfLarge(groupScratch());
        });
        join(head, texts.data(), texts.size(), true, tail, out);
    }
    releaseIfLarge(groupScratch());
    releaseBeyondKept();
}

void FlightsCapture::releaseBeyondKept() {
    if (aircraft.capacity() > kKeptGroups * kGroup) std::vector<Aircraft*>().swap(aircraft);
    if (batches.size() <= kKeptGroups) return;
    ReplyWorkers::shared().run(batches.size() - kKeptGroups,
                               [this](std::size_t g) { batches[kKeptGroups + g] = AircraftJsonBatch(); });
    batches.resize(kKeptGroups);
    built.resize(kKeptGroups);
    used = std::min(used, kKeptGroups);
}

std::size_t FlightsCapture::size() const {
    std::size_t count = 0;
    for (std::size_t g = 0; g < used; ++g) count += batches[g].size();
    return count;
}
