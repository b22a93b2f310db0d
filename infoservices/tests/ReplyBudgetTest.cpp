#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "infoservices/client/HttpClient.h"
#include "infoservices/client/ReplyBudget.h"
#include "infoservices/tests/ClientTestSupport.h"
#include "infoservices/tests/support/StandInServer.h"

using clienttest::gzipped;
using clienttest::Recorder;
using clienttest::runAll;
using standin::okReply;
using standin::StandInServer;

namespace {

constexpr std::size_t kKiB = 1024;

struct Fetch {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<HttpClient> client;
};

Fetch fetchWithin(ReplyBudget& budget, boost::asio::io_service& io, const StandInServer& server) {
    Fetch result;
    result.client = std::make_shared<HttpClient>(io);
    result.client->replyBudget = &budget;
    result.client->handler = result.recorder;
    result.client->get("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    runAll(io);
    return result;
}

}  // namespace

TEST(ReplyBudgetTest, HoldsTakeAndGiveBackWithinTheLimit) {
    ReplyBudget budget(100);
    ReplyBudget::Hold a = budget.hold();
    ReplyBudget::Hold b = budget.hold();
    EXPECT_TRUE(a.resize(60));
    // Refused: b keeps what it held, nothing is taken.
    EXPECT_FALSE(b.resize(41));
    EXPECT_EQ(b.bytes(), 0u);
    EXPECT_TRUE(b.resize(40));
    EXPECT_EQ(budget.used(), 100u);
    EXPECT_EQ(budget.available(), 0u);
    EXPECT_FALSE(a.resize(61));
    EXPECT_EQ(a.bytes(), 60u);
    EXPECT_TRUE(a.resize(10));
    EXPECT_EQ(budget.used(), 50u);
    {
        // A hold moves with what it holds, and gives it back when it goes.
        ReplyBudget::Hold moved = std::move(b);
        EXPECT_EQ(b.bytes(), 0u);
        EXPECT_EQ(moved.bytes(), 40u);
        EXPECT_EQ(budget.used(), 50u);
    }
    EXPECT_EQ(budget.used(), 10u);
    // Assigned over, a hold first gives back its own.
    ReplyBudget::Hold c = budget.hold();
    ASSERT_TRUE(c.resize(30));
    a = std::move(c);
    EXPECT_EQ(budget.used(), 30u);
    a.release();
    EXPECT_EQ(budget.used(), 0u);
    // A hold tied to no budget takes nothing.
    ReplyBudget::Hold untied;
    EXPECT_FALSE(untied.resize(1));
    EXPECT_TRUE(untied.resize(0));
    EXPECT_FALSE(budget.hold().resize(101));
}

TEST(ReplyBudgetTest, HoldsOnManyThreadsNeverPassTheLimit) {
    constexpr std::size_t kLimit = 1000;
    ReplyBudget budget(kLimit);
    // Held throughout, so that a hold beyond 300 is refused however the threads happen to run.
    ReplyBudget::Hold standing = budget.hold();
    ASSERT_TRUE(standing.resize(700));
    std::atomic<bool> passed{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            ReplyBudget::Hold hold = budget.hold();
            for (std::size_t i = 0; i < 20000; ++i) {
                if (!hold.resize((i * 37 + static_cast<std::size_t>(t) * 101) % 400)) ++refused;
                if (budget.used() > kLimit) passed = true;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(passed);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(budget.used(), 700u);
    standing.release();
    EXPECT_EQ(budget.used(), 0u);
}

TEST(ReplyBudgetTest, AReplyThatWouldPassTheBudgetFailsAndGivesBackItsShare) {
    ReplyBudget budget(1024 * kKiB);
    // Other replies in flight hold three quarters of it.
    ReplyBudget::Hold others = budget.hold();
    ASSERT_TRUE(others.resize(768 * kKiB));
    const std::string body(512 * kKiB, 'b');
    boost::asio::io_service io;
    StandInServer server(0, [&](const std::string&) { return okReply(body); });
    {
        const Fetch refused = fetchWithin(budget, io, server);
        EXPECT_EQ(refused.recorder->responses, 0);
        EXPECT_EQ(refused.recorder->lastError, kReplyBudgetExceeded);
        EXPECT_TRUE(refused.client->content.empty());
        EXPECT_EQ(budget.used(), 768 * kKiB);
    }
    // Once they are gone the same reply fits; it is counted while its body is held.
    others.release();
    const Fetch delivered = fetchWithin(budget, io, server);
    EXPECT_EQ(delivered.recorder->responses, 1);
    EXPECT_EQ(delivered.recorder->content, body);
    EXPECT_EQ(budget.used(), body.size());
    // Whoever keeps the body takes its share along.
    ReplyBudget::Hold kept = std::move(delivered.client->contentHold);
    EXPECT_EQ(kept.bytes(), body.size());
    kept.release();
    EXPECT_EQ(budget.used(), 0u);
}

TEST(ReplyBudgetTest, AnUnpackedBodyCountsInPlaceOfThePackedOne) {
    ReplyBudget budget(1024 * kKiB);
    boost::asio::io_service io;
    // Packed into a few KiB, unpacked beyond the budget though well within a reply's cap.
    StandInServer large(0, [](const std::string&) {
        return okReply(gzipped(std::string(2048 * kKiB, '\0')), "Content-Encoding: gzip\r\n");
    });
    const Fetch refused = fetchWithin(budget, io, large);
    EXPECT_EQ(refused.recorder->lastError, kReplyBudgetExceeded);
    EXPECT_EQ(budget.used(), 0u);
    StandInServer small(0, [](const std::string&) {
        return okReply(gzipped(std::string(600 * kKiB, 'z')), "Content-Encoding: gzip\r\n");
    });
    const Fetch delivered = fetchWithin(budget, io, small);
    EXPECT_EQ(delivered.recorder->content, std::string(600 * kKiB, 'z'));
    EXPECT_EQ(budget.used(), 600 * kKiB);
}
