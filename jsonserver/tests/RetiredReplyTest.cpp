#include <gtest/gtest.h>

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
    EXPECT_FALSE(retiredreply::holding());
}
