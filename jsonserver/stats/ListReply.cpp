// The reply to a settled "flights" or "tracks" request, written straight to its text: a list of
// many aircraft made as a tree first would cost many times its text in memory.
#include <cstdint>
#include <exception>
#include <string>

#include "core/Configuration.h"
#include "core/JsonText.h"
#include "core/aircraft/AircraftTrack.h"
#include "core/aircraft/Stats.h"
#include "jsonserver/stats/FlightsCapture.h"
#include "jsonserver/stats/StatsReports.h"

namespace statsreport {
namespace {

void writeBool(jsontext::TextWriter& out, bool value) {
    if (value) {
        out.value("true", 4);
    } else {
        out.value("false", 5);
    }
}

}  // namespace

bool writeListReply(const StatsSources& sources, const ListRequest& list, std::string& json) {
    try {
        AircraftTable& table = *sources.stats->aircraftTable;
        FlightsCapture& capture = FlightsCapture::ofThisThread();
        capture.prepare(table, list.selected != 0 ? kMaxTrackPoints : 0);
        const uint32_t epoch =
            capture.collect(table, list.epoch, list.selected, list.trackSince, list.tracks);
        // The members in the order the tree of the same reply holds them.
        std::string head;
        jsontext::TextWriter before(head);
        before.put('{');
        before.key("status");
        before.value("OK", 2);
        before.put(',');
        before.key("stats");
        before.put('{');
        before.key("M");
        writeBool(before, sources.configuration->metric);
        before.put(',');
        before.key("epoch");
        before.value(std::to_string(epoch));
        before.put(',');
        before.key("flights");
        before.finish();
        std::string tail;
        jsontext::TextWriter after(tail);
        if (!list.tracks) {
            after.put(',');
            after.key("s");
            after.value(std::to_string(sources.stats->startupTime));
        }
        after.put('}');
        after.put('}');
        after.put('\n');
        after.finish();
        capture.writeText(head, tail, json);
        return true;
    } catch (const std::exception&) {
        std::string().swap(json);
        jsontext::TextWriter out(json);
        out.put('{');
        out.key("status");
        out.value("ERROR", 5);
        out.put(',');
        out.key("message");
        out.value("Can't get stats", 15);
        out.put('}');
        out.put('\n');
        out.finish();
        return false;
    }
}

}  // namespace statsreport
