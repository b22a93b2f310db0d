#pragma once

// A gzip compressor driving zlib directly: the whole text goes through deflate in one call into
// an output sized beforehand, instead of through a stream's small buffers. It may be reused.

#include <zlib.h>

#include <cstddef>
#include <string>

class GzipWriter {
  public:
    GzipWriter();
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    // Replaces `out` with the gzip stream of the text: default level, no name or comment,
    // modification time 0, the same header bytes as the streams sent so far. Throws
    // std::runtime_error when zlib fails (out is then unusable).
    void compress(const char* text, std::size_t size, std::string& out);

  private:
    z_stream stream{};
    gz_header header{};
    bool ready = false;
};
