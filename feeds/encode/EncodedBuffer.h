#pragma once

#include <memory>
#include <vector>

// One message encoded for one output format. Built once, never changed afterwards: every
// server and session of the format shares it until its write has completed.
using EncodedBuffer = std::vector<char>;
using EncodedBufferPtr = std::shared_ptr<const EncodedBuffer>;
