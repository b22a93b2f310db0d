#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/model/ModesMessage.h"

class CoverageEstimator;

// Where the demultiplexer hands every message it builds: in the running system the
// ServerManager's passMessageToOutputs, in tests anything that records them.
using ModesMessageSink = std::function<void(const std::shared_ptr<ModesMessage>&)>;

// Who feeds a demultiplexer: the session's name starts every log line written for it,
// and the input server's source id goes with every text and Beast message.
struct DemuxSource {
    std::string name;
    bool hasId = false;
    std::string id;
};

// What the parts of one demultiplexer share: the sink, the session's name and id, the
// input's coverage estimator and one message record that is reused while no one else
// keeps it, so that a steady stream costs no allocation per frame.
class DemuxContext {
  public:
    DemuxContext(ModesMessageSink sink, DemuxSource source, CoverageEstimator* coverage);

    // A clean record to fill: every field at its start value, estimator set.
    ModesMessage& nextMessage();
    // Hands the record filled last to the sink, with the source id when asked for.
    void send(bool withId);

    const std::string& name() const { return source.name; }

  private:
    ModesMessageSink sink;
    DemuxSource source;
    CoverageEstimator* coverage;
    std::shared_ptr<ModesMessage> message;
};
