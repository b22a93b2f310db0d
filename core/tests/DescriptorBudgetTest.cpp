#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "core/DescriptorBudget.h"

namespace {

using Kind = DescriptorBudget::Kind;

// What a port takes when it keeps asking until it is told to make room among its own.
int takeAll(DescriptorBudget& budget, int port) {
    int taken = 0;
    while (taken < 100000 && budget.take(port)) ++taken;
    return taken;
}

// The four listening ports of a full set-up, in the order the web server, the Vadez-E server and
// the feed ports join.
struct FourPorts {
    explicit FourPorts(int limit) : budget(limit) {
        web = budget.addPort(Kind::Web);
        vadezE = budget.addPort(Kind::VadezE);
        input = budget.addPort(Kind::FeedInput, [this] { ++inputAsked; });
        output = budget.addPort(Kind::FeedOutput, [this] { ++outputAsked; });
    }

    DescriptorBudget budget;
    int web, vadezE, input, output;
    int inputAsked = 0;
    int outputAsked = 0;
};

}  // namespace

TEST(DescriptorBudgetTest, KeepsTheTopOfTheTableAndSharesOutReservesByKind) {
    struct Case {
        int limit;
        int capacity;
        int web, vadezE, input, output;
        int shared;
    };
    const std::vector<Case> cases = {
        // The common limit: every reserve whole.
        {1024, 896, 64, 16, 64, 64, 688},
        // A low limit: the reserves shrink to half the capacity together.
        {256, 192, 29, 7, 29, 29, 98},
        // A raised limit: the top eighth stays for the rest of the program.
        {20000, 17500, 64, 16, 64, 64, 17292},
        // Below twice the least kept for the rest, half the table stays.
        {100, 50, 7, 1, 7, 7, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        FourPorts ports(c.limit);
        EXPECT_EQ(ports.budget.limit(), c.limit);
        EXPECT_EQ(ports.budget.capacity(), c.capacity);
        EXPECT_EQ(ports.budget.reserveOf(ports.web), c.web);
        EXPECT_EQ(ports.budget.reserveOf(ports.vadezE), c.vadezE);
        EXPECT_EQ(ports.budget.reserveOf(ports.input), c.input);
        EXPECT_EQ(ports.budget.reserveOf(ports.output), c.output);
        EXPECT_EQ(ports.budget.sharedPart(), c.shared);
    }
}

TEST(DescriptorBudgetTest, AFloodedPortTakesTheSharedPartButNoOtherPortsReserve) {
    for (Kind flooded : {Kind::Web, Kind::VadezE, Kind::FeedInput, Kind::FeedOutput}) {
        SCOPED_TRACE(static_cast<int>(flooded));
        FourPorts ports(256);
        const int attacked = flooded == Kind::Web         ? ports.web
                             : flooded == Kind::VadezE    ? ports.vadezE
                             : flooded == Kind::FeedInput ? ports.input
                                                          : ports.output;
        EXPECT_EQ(takeAll(ports.budget, attacked),
                  ports.budget.reserveOf(attacked) + ports.budget.sharedPart());
        // It holds the most: its further connections must take the places of its own.
        EXPECT_FALSE(ports.budget.take(attacked));
        for (int other : {ports.web, ports.vadezE, ports.input, ports.output}) {
            if (other == attacked) continue;
            for (int i = 0; i < ports.budget.reserveOf(other); ++i) EXPECT_TRUE(ports.budget.take(other));
        }
        EXPECT_EQ(ports.inputAsked + ports.outputAsked, 0);
    }
}

TEST(DescriptorBudgetTest, APortBeyondItsReserveIsLetInWhileTheLargestHolderIsAskedForRoom) {
    FourPorts ports(256);
    DescriptorBudget& budget = ports.budget;
    takeAll(budget, ports.input);
    for (int i = 0; i < budget.reserveOf(ports.web); ++i) ASSERT_TRUE(budget.take(ports.web));

    // A few are let in ahead of the room; each asks the input once, and then no more.
    int borrowed = 0;
    while (borrowed < 100 && budget.take(ports.web)) ++borrowed;
    EXPECT_EQ(borrowed, 8);
    EXPECT_EQ(ports.inputAsked, 8);
    EXPECT_EQ(budget.takeRoomRequests(ports.input), 8);
    EXPECT_EQ(budget.takeRoomRequests(ports.input), 0);
    EXPECT_EQ(budget.takeRoomRequests(ports.web), 0);

    // The input closes what it was asked to; the web port may borrow again.
    for (int i = 0; i < 8; ++i) budget.release(ports.input);
    EXPECT_TRUE(budget.take(ports.web));
    EXPECT_EQ(budget.takeRoomRequests(ports.input), 1);
    EXPECT_EQ(budget.heldBy(ports.web), budget.reserveOf(ports.web) + 9);
}

TEST(DescriptorBudgetTest, AsksOnlyAPortThatHoldsMoreOfTheSharedPartAndWhoseClientsMayGiveWay) {
    FourPorts ports(256);
    DescriptorBudget& budget = ports.budget;
    // A feed output's clients only read: a flood of them is never asked to give way.
    takeAll(budget, ports.output);
    for (int i = 0; i < budget.reserveOf(ports.web); ++i) ASSERT_TRUE(budget.take(ports.web));
    EXPECT_FALSE(budget.take(ports.web));
    EXPECT_EQ(ports.outputAsked, 0);

    // The output gives half its shared part back; the Vadez-E port takes it, and more than the web
    // port holds: the web port is let in, the Vadez-E port asked.
    const int shared = budget.sharedPart();
    for (int i = 0; i < shared / 2; ++i) budget.release(ports.output);
    takeAll(budget, ports.vadezE);
    EXPECT_GT(budget.heldBy(ports.vadezE) - budget.reserveOf(ports.vadezE), 0);
    EXPECT_TRUE(budget.take(ports.web));
    EXPECT_EQ(budget.takeRoomRequests(ports.vadezE), 1);
    EXPECT_EQ(budget.takeRoomRequests(ports.output), 0);
}

TEST(DescriptorBudgetTest, ASlotGivesItsPlaceBackOnceWhereverItWasHandedOn) {
    auto budget = std::make_shared<DescriptorBudget>(1024);
    const int port = budget->addPort(Kind::FeedInput);
    {
        ASSERT_TRUE(budget->take(port));
        DescriptorSlot first(budget, port);
        ASSERT_TRUE(budget->take(port));
        DescriptorSlot second(budget, port);
        EXPECT_EQ(budget->heldBy(port), 2);
        // The connection that takes another's place takes its slot over; the one it had goes back.
        second = std::move(first);
        EXPECT_FALSE(first.held());
        EXPECT_EQ(budget->heldBy(port), 1);
        DescriptorSlot third(std::move(second));
        third.release();
        third.release();
        EXPECT_EQ(budget->heldBy(port), 0);
        ASSERT_TRUE(budget->take(port));
        DescriptorSlot last(budget, port);
    }
    EXPECT_EQ(budget->heldBy(port), 0);
}

TEST(DescriptorBudgetTest, RaisesTheSoftLimitToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 128) GTEST_SKIP() << "hard limit too low to lower the soft one";
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int limit = raiseDescriptorLimit();
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    EXPECT_EQ(static_cast<rlim_t>(limit), saved.rlim_max);
}
