#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "jsonserver/RetiredReply.h"

namespace {

boost::property_tree::ptree replyTree(const char* value) {
    boost::property_tree::ptree tree;
    tree.put("status", value);
    return tree;
}

// Each case runs on a thread of its own, as the web thread would, so no held tree leaks between them.
template <typename Body>
void onOwnThread(Body body) {
    std::thread thread(body);
    thread.join();
}

}  // namespace

TEST(RetiredReplyTest, TakesTheTreeAndFreesItAfterTheStepThatSendsIt) {
    onOwnThread([] {
        boost::property_tree::ptree reply = replyTree("OK");
        retiredreply::retire(reply);
        EXPECT_TRUE(reply.empty());
        EXPECT_TRUE(retiredreply::holding());
        retiredreply::afterStep();  // the step that handled the request and queued the reply
        EXPECT_TRUE(retiredreply::holding());
        retiredreply::afterStep();  // the step that sent it
        EXPECT_FALSE(retiredreply::holding());
        retiredreply::afterStep();
        EXPECT_FALSE(retiredreply::holding());
    });
}

TEST(RetiredReplyTest, HoldsOneTreeAtATimeAndCountsStepsFromTheNewest) {
    onOwnThread([] {
        boost::property_tree::ptree first = replyTree("first");
        retiredreply::retire(first);
        retiredreply::afterStep();
        boost::property_tree::ptree second = replyTree("second");
        retiredreply::retire(second);
        retiredreply::afterStep();
        EXPECT_TRUE(retiredreply::holding());
        retiredreply::afterStep();
        EXPECT_FALSE(retiredreply::holding());
    });
}

TEST(RetiredReplyTest, EachThreadHoldsItsOwn) {
    boost::property_tree::ptree reply = replyTree("OK");
    onOwnThread([&reply] { retiredreply::retire(reply); });
    // Another fresh thread: the test thread itself may hold a reply sent by an earlier test.
    onOwnThread([] { EXPECT_FALSE(retiredreply::holding()); });
}

// A full copy's aircraft are freed side by side on the reply workers; nothing of the tree stays.
TEST(RetiredReplyTest, FreesALargeReplyWhoseMembersAreFreedOnTheWorkers) {
    onOwnThread([] {
        boost::property_tree::ptree reply = replyTree("OK");
        boost::property_tree::ptree& flights = reply.put_child("stats.flights", boost::property_tree::ptree());
        for (int i = 0; i < 3000; ++i) {
            boost::property_tree::ptree object;
            object.put("I", std::to_string(i));
            object.put("CS", "a callsign longer than the short string buffer");
            flights.push_back({"", object});
        }
        retiredreply::retire(reply);
        EXPECT_TRUE(reply.empty());
        retiredreply::afterStep();
        retiredreply::afterStep();
        EXPECT_FALSE(retiredreply::holding());
    });
}
