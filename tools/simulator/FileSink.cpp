/*
 * Writes byte chunks to a file, or to standard output for "-", flushing after each write. The
 * first failed write or flush is reported once on standard error and sets failed_, after which
 * writes are dropped and readyForMore turns false. close flushes and closes, leaving standard
 * output open, and runs from both finish and the destructor.
 */
#include "tools/simulator/FileSink.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace sim {

FileSink::~FileSink() {
    close();
}

bool FileSink::start(std::string& error) {
    if (path_ == "-") {
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void FileSink::write(std::shared_ptr<const std::string> bytes) {
    if (failed_ || file_ == nullptr) {
        return;
    }
    // Flushed at once: a reader at the other end of a pipe wants the frames when they are due.
    if (std::fwrite(bytes->data(), 1, bytes->size(), file_) != bytes->size() || std::fflush(file_) != 0) {
        std::cerr << "skyloom-sim: write to " << (path_ == "-" ? "standard output" : path_)
                  << " failed: " << std::strerror(errno) << "\n";
        failed_ = true;
    }
}

void FileSink::finish(std::function<void()> done) {
    close();
    done();
}

void FileSink::close() {
    // A second close, as when finish ran before the destructor, does nothing.
    if (file_ == nullptr) {
        return;
    }
    if (std::fflush(file_) != 0 && !failed_) {
        std::cerr << "skyloom-sim: write to " << path_ << " failed: " << std::strerror(errno) << "\n";
        failed_ = true;
    }
    if (file_ != stdout) {
        std::fclose(file_);
    }
    file_ = nullptr;
}

}  // namespace sim
