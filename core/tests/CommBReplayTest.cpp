#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/decode/ModesDecoder.h"
#include "core/model/ModesData.h"
#include "core/tests/FrameTestSupport.h"

namespace {

using frametest::decodeBytes;
using frametest::Decoded;
using frametest::fromHex;

struct RecordedReply {
    uint32_t time;
    uint32_t address;
    std::string hex;
};

// Lines of "seconds,address,frame"; '#' starts a comment line.
std::vector<RecordedReply> readReplies(const std::string& path) {
    std::vector<RecordedReply> replies;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t first = line.find(',');
        const std::size_t second = line.find(',', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            ADD_FAILURE() << "malformed line: " << line;
            continue;
        }
        replies.push_back(
            {static_cast<uint32_t>(std::stoul(line.substr(0, first))),
             static_cast<uint32_t>(std::stoul(line.substr(first + 1, second - first - 1), nullptr, 16)),
             line.substr(second + 1)});
    }
    return replies;
}

const char* registerOf(const ModesData& d) {
    if (d.has(ModesField::BDS20)) return "BDS20";
    if (d.has(ModesField::BDS40)) return "BDS40";
    if (d.has(ModesField::BDS44)) return "BDS44";
    if (d.has(ModesField::BDS50)) return "BDS50";
    if (d.has(ModesField::BDS60)) return "BDS60";
    return "none";
}

TEST(CommBReplayTest, RecordedRepliesReadAsTheirRegisters) {
    const std::string path = SKYLOOM_SOURCE_DIR "/core/tests/data/commb_replies.csv";
    const std::vector<RecordedReply> replies = readReplies(path);
    ASSERT_EQ(replies.size(), 44u) << path;

    ModesDecoder decoder;
    std::map<std::string, int> counts;
    for (const RecordedReply& r : replies) {
        const Decoded d = decodeBytes(decoder, fromHex(r.hex), r.time);
        ASSERT_TRUE(d.ok) << r.hex;
        EXPECT_EQ(d->ICAO, r.address) << r.hex << ": the parity is overlaid with the address";
        ++counts[registerOf(*d)];
    }
    // With track and turn taken on its status bits alone, 24 of these replies read as BDS50
    // and only 6 as BDS60: 14 of the 24 are heading and speed reports whose true airspeed and
    // ground speed would be more than 200 kt apart (8) or whose roll would pass 50 degrees (6).
    const std::map<std::string, int> expected = {
        {"BDS20", 4}, {"BDS40", 6}, {"BDS50", 10}, {"BDS60", 20}, {"none", 4}};
    EXPECT_EQ(counts, expected);
}

}  // namespace
