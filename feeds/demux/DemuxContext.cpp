#include "feeds/demux/DemuxContext.h"

#include <utility>

DemuxContext::DemuxContext(ModesMessageSink sink, DemuxSource source, CoverageEstimator* coverage)
    : sink(std::move(sink)), source(std::move(source)), coverage(coverage) {}

ModesMessage& DemuxContext::nextMessage() {
    // A record still held downstream belongs to its holders now; start a new one.
    if (!message || message.use_count() != 1) {
        message = std::make_shared<ModesMessage>();
    }
    ModesMessage& m = *message;
    m.format = FORMAT_NONE;
    m.mlat = false;
    m.timestamp.fill(0);
    m.signal = 0;
    // The bytes stay for the caller's parse() to overwrite in place (it clears them when it fails).
    m.length = 0;
    m.fromSbsText = false;
    m.estimator = coverage;
    m.time = 0;
    m.millis = kMillisUnknown;
    m.hasId = false;
    m.id.clear();
    return m;
}

void DemuxContext::send(bool withId) {
    if (withId && source.hasId) {
        message->hasId = true;
        message->id = source.id;
    }
    if (sink) sink(message);
}
