#pragma once

// Gzip for large replies: the text is cut into pieces that the reply workers deflate side by
// side, each primed with the 32 KiB before it, so matches reach across the cuts as in one
// stream. Same level, memory level, window and header as GzipWriter, and one gzip member that
// any inflater reads as one stream; only the block layout differs (each piece ends on a byte
// boundary with an empty stored block), which costs a few bytes per piece.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ReplyWorkers;

class ParallelGzip {
  public:
    // Replaces `out` with the gzip stream of the text, deflated on `workers` and the calling
    // thread. Throws std::runtime_error when zlib fails (out is then unusable).
    void compress(ReplyWorkers& workers, const char* text, std::size_t size, std::string& out);

    // One piece's deflated bytes, in storage that is touched only where they are written.
    struct Piece {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t size = 0;
    };

  private:
    std::vector<Piece> pieces;  // kept: the storage of small ones serves the next reply
    std::vector<unsigned long> checksums;
};
