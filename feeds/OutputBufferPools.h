#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "feeds/encode/EncodedBuffer.h"

// Buffers of one output format, reused once every session has let go of them, so that a steady
// stream encodes without allocating.
class EncodedBufferPool {
  public:
    // A slot no session holds any more, emptied of nothing: the encoder overwrites it.
    // The writable view stays valid until the slot is handed out and taken again.
    const EncodedBufferPtr& take(EncodedBuffer*& writable);

  private:
    static constexpr std::size_t kSlots = 8;  // messages whose writes may still be in flight cheaply
    std::array<EncodedBufferPtr, kSlots> slots;
    std::size_t next = 0;
};

// Buffers of the batches of one format, reused once every session has let go of them: they
// keep their room, so a steady stream gathers its batches without allocating or growing.
class BatchBufferPool {
  public:
    // An empty buffer nobody else holds.
    std::shared_ptr<EncodedBuffer> take();

  private:
    static constexpr std::size_t kSlots = 4;  // batches whose writes may still be in flight
    std::array<std::shared_ptr<EncodedBuffer>, kSlots> slots;
    std::size_t next = 0;
};

// Both are taken once per message or batch: defined here, so that the hub's encoding and
// batching inline them.
inline const EncodedBufferPtr& EncodedBufferPool::take(EncodedBuffer*& writable) {
    EncodedBufferPtr& slot = slots[next];
    next = (next + 1) % kSlots;
    if (!slot || slot.use_count() > 1) {
        // Still held by a session whose write has not completed: leave it to them, take a new one.
        auto fresh = std::make_shared<EncodedBuffer>();
        writable = fresh.get();
        slot = std::move(fresh);
    } else {
        // Nobody else holds it: the buffer was created writable, only handed out as const.
        writable = const_cast<EncodedBuffer*>(slot.get());
    }
    return slot;
}

inline std::shared_ptr<EncodedBuffer> BatchBufferPool::take() {
    for (const auto& slot : slots) {
        if (slot && slot.use_count() == 1) {
            slot->clear();
            return slot;
        }
    }
    // Every slot's buffer is still on its way to some client: a new one takes the next slot.
    auto fresh = std::make_shared<EncodedBuffer>();
    slots[next] = fresh;
    next = (next + 1) % kSlots;
    return fresh;
}
