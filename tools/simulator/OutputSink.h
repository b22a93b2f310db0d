#pragma once

#include <functional>
#include <memory>
#include <string>

namespace sim {

// Where the encoded stream goes: a file, standard output or TCP peers. Everything runs on
// the one I/O thread.
class OutputSink {
  public:
    virtual ~OutputSink() = default;

    // Opens files or sockets; false with a message when that fails.
    virtual bool start(std::string& error) = 0;
    // Whether an unpaced producer may hand over more now; a paced one writes regardless and
    // the sink drops what it cannot take.
    virtual bool readyForMore() const = 0;
    virtual void write(std::shared_ptr<const std::string> bytes) = 0;
    // A sink that can no longer deliver anything (a closed pipe, a full disk).
    virtual bool failed() const = 0;
    // Sends what is queued, closes, then calls done exactly once.
    virtual void finish(std::function<void()> done) = 0;
};

}  // namespace sim
