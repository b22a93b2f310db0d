#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "feeds/demux/ModesDemultiplexor.h"

class ServerManager;
class BaseInputServer;

// Builds the demultiplexer of an input session: its messages go to the ServerManager. The
// server's source id goes with them only when `withId` (TCP inputs).
std::unique_ptr<ModesDemultiplexor> makeDemultiplexor(ServerManager* hub, const std::string& sessionName,
                                                      const BaseInputServer* server, bool withId);

// Hands one received chunk to a session's demultiplexer, its messages batched for the outputs.
// Returns the number of lines, frames or packets it completed.
int feedChunk(ServerManager* hub, ModesDemultiplexor& demultiplexer, const uint8_t* bytes,
              std::size_t count);
