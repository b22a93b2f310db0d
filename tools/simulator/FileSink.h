/*
 * Declares an OutputSink over a file or standard output; start must succeed before write has any
 * effect, and failed_ latches the first write or flush error.
 */
#pragma once

#include <cstdio>
#include <string>

#include "tools/simulator/OutputSink.h"

namespace sim {

// A file, or standard output for "-".
class FileSink : public OutputSink {
  public:
    explicit FileSink(std::string path) : path_(std::move(path)) {}
    ~FileSink() override;

    bool start(std::string& error) override;
    bool readyForMore() const override { return !failed_; }
    void write(std::shared_ptr<const std::string> bytes) override;
    bool failed() const override { return failed_; }
    void finish(std::function<void()> done) override;

  private:
    void close();

    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace sim
