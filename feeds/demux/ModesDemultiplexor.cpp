#include "feeds/demux/ModesDemultiplexor.h"

#include <utility>

#include "core/Logger.h"
#include "core/model/ReceiveTime.h"

ModesDemultiplexor::ModesDemultiplexor(ModesMessageSink sink, DemuxSource source, ThrottledError::Now clock)
    : context(std::move(sink), std::move(source), &coverageEstimator),
      ascii(context, clock),
      beast(context),
      sbs(context, clock) {}

int ModesDemultiplexor::feed(const uint8_t* bytes, std::size_t count) {
    // Every unit of these bytes was received at the same instant.
    const ReceiveClockHold sameInstant;
    // What overlong input left out goes out with the next chunk once its interval is over.
    ascii.flushLines();
    sbs.flushLines();
    int units = 0;
    std::size_t i = 0;
    while (i < count) {
        switch (currentState) {
            case BEAST:
                return units + beast.feed(bytes + i, count - i);
            case SBS_BINARY:
                return units + sbs.feed(bytes + i, count - i);
            case TEXT:
                i += ascii.feedText(bytes + i, count - i, units);
                // Only a byte that cannot be text leads away from text.
                if (i < count) startDetecting();
                break;
            case DETECTING:
                units += detect(bytes[i]);
                ++i;
                break;
        }
    }
    return units;
}

void ModesDemultiplexor::startDetecting() {
    currentState = DETECTING;
    // The line that held this byte is broken; the binary parts saw none of the text before it.
    ascii.dropLine();
    beast.reset();
    sbs.reset();
}

int ModesDemultiplexor::detect(uint8_t byte) {
    // The first complete unit decides; until then every byte goes to each part, the text
    // part included, so a stray byte in a text feed costs only the line it fell into.
    if (beast.put(byte)) {
        lockTo(BEAST, " BEAST data stream detected");
        return 1;
    }
    if (sbsDetection && sbs.put(byte)) {
        lockTo(SBS_BINARY, " SBS data stream detected");
        return 1;
    }
    if (!ModesAsciiDemultiplexor::isTextByte(byte)) {
        ascii.dropLine();
        return 0;
    }
    int messages = 0;
    if (!ascii.put(byte, messages)) return 0;
    if (messages > 0) currentState = TEXT;
    return 1;
}

void ModesDemultiplexor::lockTo(State state, const char* what) {
    // The format of an input is fixed from here until its session ends.
    currentState = state;
    if (detectionLine != nullptr) {
        detectionLine->report(context.name() + what);
    } else {
        Logger::info(context.name() + what);
    }
}
