#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "jsonserver/SharedReplies.h"

namespace {

constexpr int64_t kFresh = SharedReplies::kFreshMilliseconds;
constexpr int64_t kHeld = SharedReplies::kHeldMilliseconds;

class SharedRepliesTest : public ::testing::Test {
  protected:
    // What a build makes, counted by the store; every build makes new bytes.
    SharedBytes ask(const std::string& key, uint64_t state, bool shareable = true) {
        return replies.obtain(key, state, [&] {
            return SharedReplies::Built{std::make_shared<const std::string>(key + " built"), shareable};
        });
    }

    int64_t now = 1000;
    SharedReplies replies{[this] { return now; }};
};

}  // namespace

TEST_F(SharedRepliesTest, OneBuildAnswersEveryIdenticalRequestWhileItIsFresh) {
    // Each step asks for "list" (or the key given) some time after the one build, at a table state.
    struct Step {
        const char* what;
        int64_t after;  // milliseconds since "list" was last built
        uint64_t state;
        const char* key;
        bool built;  // a new build, else the kept reply
    };
    const Step steps[] = {
        {"first request", 0, 7, "list", true},
        {"same request, same state", 0, 7, "list", false},
        {"another key", 0, 7, "list gzip", true},
        {"table moved on, within the window", kFresh - 1, 9, "list", false},
        {"table moved on, window over", kFresh, 9, "list", true},
        {"table at rest, window over", kFresh + 100, 9, "list", false},
        {"table at rest, held too long", kHeld, 9, "list", true},
    };
    uint64_t builds = 0;
    SharedBytes last;
    int64_t builtAt = now;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        now = builtAt + step.after;
        const SharedBytes reply = ask(step.key, step.state);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, std::string(step.key) + " built");
        builds += step.built;
        EXPECT_EQ(replies.builds(), builds);
        if (std::string(step.key) != "list") continue;
        // The very same bytes, not a copy, answer the identical request.
        if (step.built) {
            EXPECT_NE(reply, last);
            builtAt = now;
        } else {
            EXPECT_EQ(reply, last);
        }
        last = reply;
    }
}

TEST_F(SharedRepliesTest, WithoutAFreshnessWindowAReplyAnswersOnlyItsOwnTableState) {
    SharedReplies exact{[this] { return now; }, 0};
    auto ask = [&](uint64_t state) {
        return exact.obtain("table", state, [] {
            return SharedReplies::Built{std::make_shared<const std::string>("table built")};
        });
    };
    const SharedBytes first = ask(1);
    EXPECT_EQ(ask(1), first);
    EXPECT_NE(ask(2), first);
    EXPECT_EQ(exact.builds(), 2u);
    // Even a table at rest is built again once the reply has been held its longest.
    const SharedBytes rest = ask(2);
    now += kHeld;
    EXPECT_NE(ask(2), rest);
    EXPECT_EQ(exact.builds(), 3u);
}

TEST_F(SharedRepliesTest, AReplyThatMayNotBeSharedIsBuiltForEachRequest) {
    for (int i = 0; i < 3; ++i) ask("failed", 1, false);
    EXPECT_EQ(replies.builds(), 3u);
    EXPECT_EQ(replies.size(), 0u);
}

TEST_F(SharedRepliesTest, KeepsWithinItsEntriesAndBytesTheOldestGoingFirst) {
    for (std::size_t i = 0; i <= SharedReplies::kMaxEntries; ++i) ask("k" + std::to_string(i), 1);
    EXPECT_EQ(replies.size(), SharedReplies::kMaxEntries);
    EXPECT_FALSE(replies.find("k0", 1));
    EXPECT_TRUE(replies.find("k1", 1));
    EXPECT_TRUE(replies.find("k" + std::to_string(SharedReplies::kMaxEntries), 1));

    replies.clear();
    const std::size_t quarter = SharedReplies::kMaxBytes / 4;
    for (int i = 0; i < 5; ++i)
        replies.keep("big" + std::to_string(i), 1, std::make_shared<const std::string>(quarter, 'x'));
    EXPECT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies.bytes(), 4 * quarter);
    EXPECT_FALSE(replies.find("big0", 1));
    // One larger than the whole bound is sent, but not kept, and pushes nothing out.
    const SharedBytes huge = replies.obtain("huge", 1, [&] {
        return SharedReplies::Built{std::make_shared<const std::string>(SharedReplies::kMaxBytes + 1, 'x')};
    });
    EXPECT_EQ(huge->size(), SharedReplies::kMaxBytes + 1);
    EXPECT_FALSE(replies.find("huge", 1));
    EXPECT_EQ(replies.size(), 4u);
    EXPECT_LE(replies.bytes(), SharedReplies::kMaxBytes);
}

TEST_F(SharedRepliesTest, LetsGoOfStaleRepliesWhileTheirSendersKeepThem) {
    const SharedBytes sending = ask("list", 1);
    std::weak_ptr<const std::string> kept = ask("tracks", 1);
    now += kHeld - 1;
    replies.releaseStale();
    EXPECT_EQ(replies.size(), 2u);
    now += 1;
    replies.releaseStale();
    EXPECT_EQ(replies.size(), 0u);
    EXPECT_EQ(replies.bytes(), 0u);
    // Held by nobody else, the reply is freed; one still being sent stays whole.
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(*sending, "list built");
}

// A kept reply that no longer answers goes before its replacement is built, so that a large list
// is not held twice while the next is made; other keys' replies stay.
TEST_F(SharedRepliesTest, LetsGoOfAReplyThatNoLongerAnswersBeforeBuildingItsReplacement) {
    const std::weak_ptr<const std::string> first = ask("list", 7);
    ask("list gzip", 7);
    now += kFresh;
    std::size_t keptDuringBuild = 0;
    bool firstHeldDuringBuild = true;
    replies.obtain("list", 9, [&] {
        keptDuringBuild = replies.size();
        firstHeldDuringBuild = !first.expired();
        return SharedReplies::Built{std::make_shared<const std::string>("list built again")};
    });
    EXPECT_FALSE(firstHeldDuringBuild);
    EXPECT_EQ(keptDuringBuild, 1u);
    EXPECT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies.bytes(),
              std::string("list gzip built").size() + std::string("list built again").size());
}
