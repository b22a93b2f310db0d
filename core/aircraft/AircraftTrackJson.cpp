/*
 * Turns an aircraft's stored points into JSON in two ways. The first is a "TRACK" array of [lat,
 * lon, altitude] entries, where "U" marks a point after a gap; it is built either as a property
 * tree or streamed as text. The second is the altitude and speed chart, with an optional take-off.
 * Chart samples are first gathered into a TrackChart and only then rendered, so the tree can be
 * built separately from the gathering. chartSamples updates the aircraft's groundChart, which
 * thins slow ground samples across calls, so the chart depends on what earlier requests already
 * wrote.
 */
#include <boost/property_tree/ptree.hpp>
#include <cmath>

#include "core/JsonText.h"
#include "core/JsonTree.h"
#include "core/aircraft/AircraftJson.h"
#include "core/aircraft/AircraftTrack.h"

using boost::property_tree::ptree;

namespace {
// A ground point slower than this is standing or taxiing; the chart thins such points out.
constexpr double kSlowGroundKnots = 20.0;
// Slow ground samples closer than this in track time add nothing to the chart.
constexpr uint32_t kGroundSampleSeconds = 5;
// Ground speeds of a take-off run just before lifting off, bounds excluded.
constexpr double kTakeOffMinKnots = 115.0;
constexpr double kTakeOffMaxKnots = 185.0;
// Significant digits: track altitudes, chart altitudes and speeds.
constexpr int kTrackAltitudeDigits = 9;
constexpr int kChartDigits = 17;
}  // namespace

void putTrackPoints(ptree& object, const TrackPoint* begin, const TrackPoint* end) {
    using namespace jsontree;
    ptree& track = appendNode(object, "TRACK");
    for (const TrackPoint* p = begin; p != end; ++p) {
        ptree& element = appendElement(track);
        appendElement(element, fixed5Text(p->lat));
        appendElement(element, fixed5Text(p->lon));
        appendElement(element, generalText(p->altitude, kTrackAltitudeDigits));
        // The segment leading here is drawn as a gap.
        if (p->afterGap) appendElement(element, "U");
    }
}

// Writes the same nested arrays as putTrackPoints directly as text. Each number is formatted into
// one reused buffer and passed on with the length up to the end pointer that the formatter
// returns.
void writeTrackPoints(jsontext::TextWriter& out, const TrackPoint* begin, const TrackPoint* end) {
    using namespace jsontree;
    if (begin == end) {
        out.value("", 0);  // as the writer sends an empty node
        return;
    }
    char number[kNumberChars];
    const auto value = [&](const char* textEnd) {
        out.value(number, static_cast<std::size_t>(textEnd - number));
    };
    out.put('[');
    for (const TrackPoint* p = begin; p != end; ++p) {
        if (p != begin) out.put(',');
        out.put('[');
        value(fixed5Chars(number, p->lat));
        out.put(',');
        value(fixed5Chars(number, p->lon));
        out.put(',');
        value(generalChars(number, p->altitude, kTrackAltitudeDigits));
        if (p->afterGap) {
            out.put(',');
            out.value("U", 1);
        }
        out.put(']');
    }
    out.put(']');
}

// The points are copied into a vector because the ring is no longer contiguous once it has
// wrapped. When no point has a version at or after trackSince, the object gets no "TRACK" key at
// all.
void AircraftTrack::toJson(ptree& object, uint32_t trackSince) const {
    std::vector<TrackPoint> chosen;
    forEachPoint([&](const TrackPoint& p) {
        if (trackSince == 0 || p.version >= trackSince) chosen.push_back(p);
    });
    if (!chosen.empty()) putTrackPoints(object, chosen.data(), chosen.data() + chosen.size());
}

// Times are converted to milliseconds, and ground points (negative altitude) are charted at 0. A
// slow ground point is skipped when it lies within kGroundSampleSeconds of the last ground sample
// written. For example, with samples at 100 and 103 s the second is dropped, while one at 106 s is
// written and becomes the new reference. The difference is unsigned, so a point older than the
// reference wraps to a large value and is written.
void AircraftTrack::chartSamples(uint32_t since, TrackChart& chart) {
    bool groundSeen = false;
    forEachPoint([&](const TrackPoint& p) {
        if (since != 0 && p.version < since) return;
        const uint32_t t = p.time;
        const uint64_t ms = static_cast<uint64_t>(t) * 1000;
        if (p.altitude >= 0) {
            chart.altPoints.emplace_back(ms, p.altitude);
        } else {
            const bool slow = p.hasSpeed && p.groundSpeed < kSlowGroundKnots;
            if (!(groundChart.set && slow && t - groundChart.time <= kGroundSampleSeconds)) {
                chart.altPoints.emplace_back(ms, 0.0);
                groundChart.set = true;
                groundChart.time = t;
                groundSeen = true;
            }
        }
        // Speeds are charted truncated toward zero, but the take-off keeps the exact speed.
        // groundSeen counts only ground samples written during this call, so skipped slow points
        // do not enable a take-off.
        if (p.hasSpeed) {
            chart.speedPoints.emplace_back(ms, std::trunc(p.groundSpeed));
            // The take-off is the last fast airborne point after a ground sample.
            if (groundSeen && p.altitude > 0 && p.groundSpeed > kTakeOffMinKnots &&
                p.groundSpeed < kTakeOffMaxKnots) {
                chart.hasTakeOff = true;
                chart.takeOffTime = ms;
                chart.takeOffSpeed = p.groundSpeed;
            }
        }
    });
}

// Not const because chartSamples advances groundChart.
void AircraftTrack::chartToJson(uint32_t since, ptree& report) {
    TrackChart chart;
    chartSamples(since, chart);
    chart.toTree(report);
}

// Each sample becomes a two-element array of the millisecond time and the value. An empty series
// or a missing take-off adds no key.
void TrackChart::toTree(ptree& report) const {
    using namespace jsontree;
    if (!altPoints.empty()) {
        ptree& series = appendNode(report, "altPoints");
        for (const auto& sample : altPoints) {
            ptree& element = appendElement(series);
            appendElement(element, std::to_string(sample.first));
            appendElement(element, generalText(sample.second, kChartDigits));
        }
    }
    if (!speedPoints.empty()) {
        ptree& series = appendNode(report, "speedPoints");
        for (const auto& sample : speedPoints) {
            ptree& element = appendElement(series);
            appendElement(element, std::to_string(sample.first));
            appendElement(element, generalText(sample.second, kChartDigits));
        }
    }
    if (hasTakeOff) {
        ptree& takeOff = appendNode(report, "takeOff");
        appendLeaf(takeOff, "timestamp", std::to_string(takeOffTime));
        appendLeaf(takeOff, "speed", doubleText(takeOffSpeed));
    }
}
